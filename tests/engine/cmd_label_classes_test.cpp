// Label classes, their placement, ranges and expressions, the map-wide label
// switches, tables and field lists, through the session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

// Rivers of Bavaria as lines, with a name and a length.
Session river_session() {
  Session s(Project::create("Untitled"));
  data::Dataset ds("Rivers", data::GeometryKind::Polyline,
                   {{"name", data::FieldType::Text, std::nullopt}, {"km", data::FieldType::Double, "Länge (km)"}});
  ds.push_feature(data::Geometry{data::MultiLineString{{{{10.0, 48.7}, {11.4, 48.75}, {13.0, 48.6}}}}},
                  {data::Value("Donau"), data::Value(2857.0)});
  ds.push_feature(data::Geometry{data::MultiLineString{{{{11.3, 47.5}, {11.6, 48.1}, {12.0, 48.5}}}}},
                  {data::Value("Isar"), data::Value(292.3)});
  cmd::layer::add_layer(s, std::move(ds));
  return s;
}

const tolvane::map::Labeling& labeling(const Session& s) { return s.active_map().layers[0].labels; }

std::vector<std::string> class_names(const Session& s) {
  std::vector<std::string> out;
  for (const auto& c : labeling(s).classes) out.push_back(c.name);
  return out;
}

TEST(CmdLabelClasses, AddRenameMoveAndRemove) {
  Session s = river_session();
  ASSERT_TRUE(s.run("labels.style", {{"size", 14}}));
  ASSERT_TRUE(s.run("labels.class.update", {{"visible", false}}));
  auto big = s.run("labels.class.add", {{"name", "  Große Flüsse "}, {"where", "km > 1000"}});
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)["class"], "Große Flüsse");
  const auto& added = labeling(s).classes[0];
  EXPECT_EQ(added.size, 14) << "starts from the Default class's text symbol";
  EXPECT_TRUE(added.visible) << "a new class is visible even when its source is hidden";
  EXPECT_EQ(added.where, "km > 1000");

  ASSERT_TRUE(s.run("labels.class.add", {{"name", std::string(150, 'r')}, {"from", "große flüsse"}}));
  EXPECT_EQ(labeling(s).classes[1].name, std::string(100, 'r'));
  EXPECT_FALSE(labeling(s).classes[1].where) << "the source's clause is not copied";
  ASSERT_TRUE(s.run("labels.class.add", {{"name", "Small"}}));

  struct Bad {
    const char* id;
    json params;
    const char* error;
  };
  const std::vector<Bad> bad = {
      {"labels.class.add", {{"name", "default"}}, "there is already a label class named 'default'"},
      {"labels.class.add", {{"name", "   "}}, "a label class needs a name"},
      {"labels.class.add", {{"name", "X"}, {"from", "nope"}}, "no label class named 'nope'"},
      {"labels.class.add", {{"name", "X"}, {"where", 3}}, "where must be a SQL clause"},
      {"labels.class.add", json::object(), "name is required"},
      {"labels.class.remove", {{"class", "DEFAULT"}}, "DEFAULT is the Default class: it stays last in the list"},
      {"labels.class.move", {{"class", "Default"}, {"to", 0}}, "Default is the Default class: it stays last in the list"},
      {"labels.class.move", {{"class", "Small"}, {"to", true}}, "to is required: the class's place in the list, 0 first"},
      {"labels.class.rename", {{"class", "Small"}, {"name", "große flüsse"}},
       "there is already a label class named 'große flüsse'"},
      {"labels.class.update", {{"class", "Small"}, {"where", "km >"}}, nullptr},
  };
  for (const auto& b : bad) {
    const auto before = labeling(s);
    auto r = s.run(b.id, b.params);
    if (b.error) {
      ASSERT_FALSE(r) << b.id << " " << b.params.dump();
      EXPECT_EQ(r.error(), b.error);
    } else {
      ASSERT_FALSE(r) << b.id << " " << b.params.dump();
      EXPECT_EQ(r.error().rfind("the class's clause doesn't read: ", 0) == 0 || r.error().find("already") != std::string::npos, true)
          << r.error();
    }
    EXPECT_EQ(labeling(s), before) << "a refused command leaves the labels as they were";
  }

  ASSERT_TRUE(s.run("labels.class.rename", {{"class", "small"}, {"name", "SMALL"}}));
  ASSERT_TRUE(s.run("labels.class.move", {{"class", "SMALL"}, {"to", -3}}));
  EXPECT_EQ(class_names(s)[0], "SMALL");
  ASSERT_TRUE(s.run("labels.class.move", {{"class", "SMALL"}, {"to", "1000"}}));
  EXPECT_EQ(class_names(s)[2], "SMALL");
  ASSERT_TRUE(s.run("labels.class.move", {{"class", "SMALL"}, {"to", 1.9}}));
  EXPECT_EQ(class_names(s)[1], "SMALL");
  ASSERT_TRUE(s.run("labels.class.update", {{"class", "große flüsse"}, {"where", "  "}}));
  EXPECT_FALSE(labeling(s).classes[0].where);
  ASSERT_TRUE(s.run("labels.class.remove", {{"class", "small"}}));
  EXPECT_EQ(class_names(s).size(), 2u);

  auto cleared = s.run("labels.class.clear", json::object());
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["removed"], 2);
  EXPECT_EQ((*s.run("labels.class.clear", json::object()))["removed"], 0);
  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(class_names(s).size(), 2u);

  for (int i = 0; i < 62; ++i) ASSERT_TRUE(s.run("labels.class.add", {{"name", "c" + std::to_string(i)}}));
  EXPECT_EQ(s.run("labels.class.add", {{"name", "c0"}}).error(), "a layer keeps at most 64 label classes besides Default");
}

TEST(CmdLabelClasses, PlacementRangesAndExpressions) {
  Session s = river_session();
  ASSERT_TRUE(s.run("labels.placement", {{"position", " ABOVERIGHT "}}));
  EXPECT_EQ(labeling(s).base.placement, 6);
  ASSERT_TRUE(s.run("labels.placement", {{"offset", json::array({250, "-300"})}, {"repeat", 5}}));
  EXPECT_EQ(labeling(s).base.offset, (std::array<float, 2>{200, -200}));
  EXPECT_EQ(labeling(s).base.repeat, 10.0f);
  ASSERT_TRUE(s.run("labels.placement", {{"repeat", 20000}}));
  EXPECT_EQ(labeling(s).base.repeat, 10000.0f);

  const std::vector<std::pair<json, std::string>> bad = {
      {{{"position", "north"}}, "unknown placement 'north'"},
      {{{"position", 3}}, "position must be a placement name"},
      {json::object(), "position is required (or an offset, a repeat or otherPositions)"},
      {{{"otherPositions", nullptr}}, "otherPositions must be true or false"},
      {{{"offset", json::array({1, 2, 3})}}, "offset must be [right, down] in points"},
      {{{"offset", json::array({1, "x"})}}, "offset must be [right, down] in points"},
      {{{"repeat", -1}}, "repeat must be a number of points, or 0 or null for none"},
      // Lines try other places only along the line without a repeat.
      {{{"otherPositions", true}}, "otherPositions is for points, and for lines placed parallel or curved without a repeat"},
      {{{"position", "curved"}, {"otherPositions", true}},
       "otherPositions is for points, and for lines placed parallel or curved without a repeat"},
  };
  for (const auto& [params, error] : bad) EXPECT_EQ(s.run("labels.placement", params).error(), error) << params.dump();
  ASSERT_TRUE(s.run("labels.placement", {{"position", "curved"}, {"repeat", 0}, {"otherPositions", true}}));
  EXPECT_FALSE(labeling(s).base.repeat);
  EXPECT_TRUE(labeling(s).base.other_positions);

  ASSERT_TRUE(s.run("labels.scaleRange", {{"min", 5e12}, {"max", "1000"}}));
  ASSERT_TRUE(s.run("labels.distanceRange", {{"closest", 10}, {"farthest", 5000}}));
  EXPECT_EQ(labeling(s).base.min_scale, 1e12);
  EXPECT_EQ(labeling(s).base.max_scale, 1000);
  ASSERT_TRUE(s.run("labels.distanceRange", {{"clear", true}}));
  EXPECT_FALSE(labeling(s).base.closest);
  EXPECT_EQ(labeling(s).base.max_scale, 1000) << "clearing distances leaves the scale limits";
  ASSERT_TRUE(s.run("labels.scaleRange", {{"clear", true}, {"min", 0}}));
  EXPECT_FALSE(labeling(s).base.min_scale);
  EXPECT_FALSE(labeling(s).base.max_scale);
  EXPECT_EQ(s.run("labels.scaleRange", {{"min", -1}}).error(), "min must be a positive number");

  EXPECT_FALSE(labeling(s).enabled);
  auto r = s.run("labels.by", {{"text", "upper(name)"}, {"size", "8 + km / 500"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(labeling(s).enabled) << "a text expression turns the labels on";
  r = s.run("labels.by", {{"size", nullptr}, {"color", "'#1f78b4'"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (json{{"text", "upper(name)"}, {"size", nullptr}, {"color", "'#1f78b4'"}, {"angle", nullptr}}));
  EXPECT_EQ(s.run("labels.by", json::object()).error(), "give text, size, color or angle: an expression, or null for none");
  EXPECT_EQ(s.run("labels.by", {{"angle", 5}}).error(), "angle is an expression's text, or null for none");
  EXPECT_EQ(s.run("labels.by", {{"text", "name +"}}).error().rfind("text: ", 0), 0u);
}

TEST(CmdLabelClasses, MapSwitchesFontsTablesAndFields) {
  Session s(Project::create("Untitled"));
  s.project.maps.clear();
  auto r = s.run("labels.lock", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (json{{"locked", true}}));
  EXPECT_EQ(s.project.maps.size(), 1u);
  EXPECT_EQ(*s.run("labels.lock", json::object()), (json{{"locked", false}}));
  EXPECT_EQ(*s.run("labels.pause", {{"on", "yes"}}), (json{{"paused", true}}));
  EXPECT_EQ(*s.run("labels.pause", {{"on", "no"}}), (json{{"paused", false}}));
  EXPECT_EQ(*s.run("labels.viewUnplaced", {{"on", 1}}), (json{{"showUnplaced", true}}));
  EXPECT_FALSE(s.active_map().label_display.locked);
  EXPECT_TRUE(s.undo_stack.empty());

  auto all = s.run("labels.fonts", json::object());
  auto some = s.run("labels.fonts", {{"search", "DEJAVU"}});
  ASSERT_TRUE(all && some);
  EXPECT_LE((*some)["fonts"].size(), (*all)["fonts"].size());
  for (const auto& f : (*some)["fonts"]) EXPECT_NE(f.get<std::string>().find("DejaVu"), std::string::npos);

  Session t = river_session();
  auto fields = t.run("layer.fields", json::object());
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, json::parse(R"~([{"name":"name","type":"Text","alias":null},{"name":"km","type":"Double","alias":"Länge (km)"}])~"));
  ASSERT_TRUE(t.run("table.open", {{"layer", "rivers"}}));
  EXPECT_EQ(t.open_table_layer, t.active_map().layers[0].id);
  ASSERT_TRUE(t.run("table.close", json::object()));
  EXPECT_FALSE(t.open_table_layer);

  for (const char* name : {"Sites", "sites", "7"}) {
    TableFile tf;
    tf.name = name;
    tf.dataset = data::Dataset(name, data::GeometryKind::Table, {});
    t.project.add_table(std::move(tf));
  }
  const uint32_t first = t.project.tables[0].id;
  EXPECT_EQ(t.run("table.remove", {{"table", first}, {"at", 0}}).error(),
            R"("at" is no longer read: give the table's id as "table" (info.project lists the ids))");
  ASSERT_TRUE(t.run("table.remove", {{"table", "SITES"}, {"at", nullptr}}));
  ASSERT_EQ(t.project.tables.size(), 2u);
  EXPECT_EQ(t.project.tables[0].name, "sites");
  ASSERT_TRUE(t.run("table.remove", {{"table", "7"}}));
  EXPECT_EQ(t.project.tables[0].name, "sites");
  EXPECT_EQ(t.run("table.remove", {{"table", 999}}).error(), "no standalone table with id 999");
  EXPECT_EQ(t.run("table.remove", json::object()).error(), R"(give the table's name or id ("table"))");
}

}  // namespace

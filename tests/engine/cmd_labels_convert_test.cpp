// labels.convert: one annotation point per label a visible class makes, the
// fields that carry what the classes read from expressions, the annotation
// layer's own labeling, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/map.hpp"

namespace cmd_labels_convert_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

// Towns in Ireland: a point, a polygon with a hole (its label sits inside the
// ring, off the hole), one with no geometry and one outside the query.
constexpr const char* kTowns = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"ainm":"Gaillimh","pop":85910,"county":"Galway"},"geometry":{"type":"Point","coordinates":[-9.05,53.27]}},
 {"type":"Feature","properties":{"ainm":"Corcaigh","pop":222333,"county":"Cork"},"geometry":{"type":"Point","coordinates":[-8.47,51.9]}},
 {"type":"Feature","properties":{"ainm":null,"pop":5,"county":"Cork"},"geometry":{"type":"Point","coordinates":[-8.5,51.8]}},
 {"type":"Feature","properties":{"ainm":"Gan áit","pop":10,"county":"Mayo"},"geometry":null}]})";

struct Fixture {
  Session s{Project::create("Untitled")};
  Fixture() {
    auto r = s.run("layer.addDataText", {{"fileName", "bailte.geojson"}, {"text", kTowns}});
    EXPECT_TRUE(r) << r.error();
    ok("labels.field", {{"field", "ainm"}});
    ok("labels.enable", {{"on", true}});
  }
  void ok(std::string_view id, const json& p) {
    auto r = s.run(id, p);
    EXPECT_TRUE(r) << id << ": " << r.error();
  }
  map::Layer* named(std::string_view name) {
    for (auto& l : s.active_map_mut().layers)
      if (l.name == name) return &l;
    return nullptr;
  }
};

TEST(LabelsConvert, OnePointPerLabelWithTheClassFields) {
  Fixture f;
  f.ok("labels.class.add", {{"name", "O'Brien"}, {"where", "county = 'Cork'"}});
  f.ok("labels.by", {{"class", "O'Brien"}, {"size", "pop / 10000"}, {"color", "'#ff000080'"}});
  auto r = f.s.run("labels.convert", json::object());
  ASSERT_TRUE(r) << r.error();
  // Default labels Gaillimh and Corcaigh; O'Brien labels Corcaigh again (the
  // row whose name is null makes nothing, the row without geometry neither).
  EXPECT_EQ((*r)["annotations"], 3);
  map::Layer* a = f.named("bailte Annotation");
  ASSERT_TRUE(a);
  EXPECT_EQ(f.s.active_layer, a->id);
  EXPECT_EQ(f.s.active_map().layers.front().id, a->id);
  std::vector<std::string> names;
  for (const auto& fld : a->dataset.fields) names.push_back(fld.name);
  EXPECT_EQ(names, (std::vector<std::string>{"TEXT", "CLASS", "SIZE", "COLOR"}));
  const auto& rows = a->dataset.features();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].attrs[0].fmt(), "Gaillimh");
  EXPECT_EQ(rows[0].attrs[1].fmt(), "Default");
  EXPECT_TRUE(rows[0].attrs[2].is_null());
  EXPECT_EQ(rows[1].attrs[1].fmt(), "O'Brien");
  EXPECT_EQ(rows[1].attrs[0].fmt(), "Corcaigh");
  EXPECT_NEAR(std::get<double>(rows[1].attrs[2].v), 22.2333, 1e-3);
  EXPECT_EQ(rows[1].attrs[3].fmt(), "255,0,0,128");
  EXPECT_EQ(rows[2].attrs[1].fmt(), "Default");
  EXPECT_EQ(std::get<data::Point>(*rows[1].geometry), std::get<data::Point>(*rows[2].geometry));

  const map::Labeling& lab = a->labels;
  EXPECT_TRUE(lab.enabled);
  ASSERT_EQ(lab.classes.size(), 1u);
  EXPECT_EQ(lab.classes[0].where, R"("CLASS" = 'O''Brien')");
  EXPECT_EQ(lab.classes[0].by.size, R"("SIZE")");
  EXPECT_EQ(lab.classes[0].by.color, R"("COLOR")");
  EXPECT_EQ(lab.classes[0].field, "TEXT");
  EXPECT_EQ(lab.base.where, R"("CLASS" = 'Default')");
  EXPECT_FALSE(lab.base.by.size);
  EXPECT_FALSE(f.named("bailte")->labels.enabled);
  ASSERT_TRUE(f.s.run("edit.undo", json::object()));
  EXPECT_FALSE(f.named("bailte Annotation"));
  EXPECT_TRUE(f.named("bailte")->labels.enabled);
}

TEST(LabelsConvert, Refusals) {
  Fixture f;
  f.ok("layer.definitionQuery", {{"where", "pop > 1000000"}});
  auto r = f.s.run("labels.convert", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the layer has no labels to convert");
  f.ok("layer.definitionQuery", {{"where", ""}});
  f.named("bailte")->labels.base.field = "gone";
  r = f.s.run("labels.convert", {{"name", "  "}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the layer has no label field");
  f.named("bailte")->labels.base.field = "county";
  r = f.s.run("labels.convert", {{"name", " Contaetha "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["annotations"], 3);
  ASSERT_TRUE(f.named("Contaetha"));
  EXPECT_EQ(f.named("Contaetha")->dataset.fields.size(), 1u);  // no classes: TEXT alone
}

}  // namespace cmd_labels_convert_test

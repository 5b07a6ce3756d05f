// Layer groups through the session: making them, their settings, moving them
// and moving layers into and out of them, with the drawing order checked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace cmd_groups_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

Session session_with(const std::vector<std::string>& names) {
  Session s(Project::create("Untitled"));
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    data::Dataset ds(*it, data::GeometryKind::Point, {});
    ds.push_feature(data::Geometry{data::Point{8.54, 47.37}}, {});
    cmd::layer::add_layer(s, std::move(ds));
  }
  return s;
}

std::string order(const Session& s) {
  std::string out;
  for (const auto& l : s.active_map().layers) out += (out.empty() ? "" : " ") + l.name;
  return out;
}

uint32_t id_of(const Session& s, std::string_view name) {
  for (const auto& l : s.active_map().layers)
    if (l.name == name) return l.id;
  return 0;
}

const tolvane::map::LayerGroup& group(const Session& s, std::string_view name) {
  for (const auto& g : s.active_map().groups)
    if (g.name == name) return g;
  throw std::runtime_error("no group");
}

TEST(CmdGroups, MakeGroupsAndSetThem) {
  Session s = session_with({"A", "B", "C", "D"});
  auto r = s.run("group.add", {{"name", " Wasser "}, {"layers", json::array({"D", "b", "D"})}});
  ASSERT_TRUE(r) << r.error();
  const uint32_t water = (*r)["group"];
  EXPECT_EQ(order(s), "A B D C") << "the members come together at the topmost one's place, in list order";
  EXPECT_EQ(group(s, "Wasser").children, (std::vector<uint32_t>{id_of(s, "B"), id_of(s, "D")}));

  EXPECT_EQ(*s.run("group.set", {{"group", " WASSER "}}), (json{{"group", water}, {"visible", false}}));
  EXPECT_EQ(*s.run("group.set", {{"group", water}, {"transparency", 150}}), (json{{"group", water}, {"visible", false}}));
  EXPECT_EQ(group(s, "Wasser").transparency, 100);
  EXPECT_EQ(s.run("group.set", {{"group", "wasser"}, {"transparency", "40"}}).error(),
            "transparency must be a number from 0 to 100");
  EXPECT_EQ(s.run("group.set", {{"group", "wasser"}, {"visible", 1}}).error(), "visible must be true or false");
  EXPECT_EQ(s.run("group.set", {{"group", "wasser"}, {"name", "  "}}).error(), "name is required");
  EXPECT_TRUE(s.run("group.set", {{"group", "+" + std::to_string(water)}, {"name", "Flüsse"}}));
  EXPECT_EQ(group(s, "Flüsse").id, water);

  const size_t steps = s.undo_stack.size();
  EXPECT_EQ(*s.run("group.expand", {{"group", water}}), (json{{"group", water}, {"expanded", false}}));
  EXPECT_EQ(s.undo_stack.size(), steps) << "expanding takes no undo step";

  ASSERT_TRUE(s.run("group.scaleRange", {{"group", water}, {"min", 500000}, {"max", 1000}}));
  ASSERT_TRUE(s.run("group.scaleRange", {{"group", water}, {"min", 250000}}));
  EXPECT_EQ(group(s, "Flüsse").min_scale, 250000);
  EXPECT_FALSE(group(s, "Flüsse").max_scale);
  EXPECT_EQ(s.run("group.scaleRange", {{"group", water}, {"min", -5}}).error(), "min must be a scale greater than 0");

  for (const auto& [params, error] : std::vector<std::pair<json, std::string>>{
           {{{"group", 999}}, "no group with id 999"},
           {{{"group", "Seen"}}, "no group named 'Seen'"},
           {{{"group", true}}, R"(give the group's name or id ("group"))"}})
    EXPECT_EQ(s.run("group.set", params).error(), error);
  EXPECT_EQ(s.run("group.add", {{"parent", "nowhere"}}).error(), R"(no such group to go in ("parent"))");
  EXPECT_EQ(s.run("group.add", {{"layers", "A"}}).error(), "layers must be a list of layer names or ids");
}

TEST(CmdGroups, NestingIsLimitedToEightLevels) {
  Session s = session_with({"A"});
  std::optional<uint32_t> parent;
  for (int depth = 1; depth <= 8; ++depth) {
    json p = {{"name", "G" + std::to_string(depth)}};
    if (parent) p["parent"] = *parent;
    auto r = s.run("group.add", p);
    ASSERT_TRUE(r) << depth << r.error();
    parent = (*r)["group"].get<uint32_t>();
  }
  EXPECT_EQ(s.run("group.add", {{"parent", *parent}}).error(), "groups nest at most 8 levels deep");
}

TEST(CmdGroups, LayersMoveInAndOutAndGroupsMoveAsBlocks) {
  Session s = session_with({"A", "B", "C", "D", "E"});
  const uint32_t g = (*s.run("group.add", {{"name", "G"}, {"layers", json::array({"B", "C"})}}))["group"];

  // Into a group below its layers: the layer ends as its last item.
  ASSERT_TRUE(s.run("layer.group", {{"layer", "E"}, {"group", "G"}}));
  EXPECT_EQ(order(s), "A B C E D");
  // Out of the group where it stands at the bottom edge: it stays.
  ASSERT_TRUE(s.run("layer.group", {{"layer", "E"}, {"group", nullptr}}));
  EXPECT_EQ(order(s), "A B C E D");
  EXPECT_EQ(group(s, "G").children.size(), 2u);
  // A layer placed just above one of the group's layers.
  ASSERT_TRUE(s.run("layer.group", {{"layer", "A"}, {"group", "G"}, {"before", "C"}}));
  EXPECT_EQ(order(s), "B A C E D");
  EXPECT_EQ(s.run("layer.group", {{"layer", json::array({"D", "E"})}, {"group", "G"}, {"before", "C"}}).error(),
            R"("before" places one layer: give a single layer with it)");
  EXPECT_EQ(s.run("layer.group", {{"layer", "D"}, {"group", "G"}, {"before", "E"}}).error(),
            "the layer to go before isn't in the group");
  EXPECT_EQ(s.run("layer.group", {{"layer", "D"}}).error(),
            R"(give the group's name or id ("group"), or null to take the layer out of its group)");

  // The whole block moves; a plain layer never lands inside it.
  ASSERT_TRUE(s.run("group.move", {{"group", g}, {"to", 99}}));
  EXPECT_EQ(order(s), "E D B A C");
  ASSERT_TRUE(s.run("layer.move", {{"layer", "E"}, {"to", 3}}));
  EXPECT_EQ(order(s), "D B A C E");

  // Indenting a group into the group above it, then out again.
  const uint32_t h = (*s.run("group.add", {{"name", "H"}, {"layers", json::array({"E"})}}))["group"];
  auto in = s.run("group.indent", {{"group", "H"}});
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(*in, (json{{"group", h}, {"parent", g}}));
  EXPECT_EQ(group(s, "H").parent, g);
  auto out = s.run("group.outdent", {{"group", "H"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (json{{"group", h}, {"parent", nullptr}}));
  EXPECT_EQ(order(s), "D B A C E");
  EXPECT_EQ(s.run("group.outdent", {{"group", "H"}}).error(), "the group isn't in another group");
  EXPECT_EQ(s.run("group.indent", {{"group", "G"}}).error(), "'D' above it is a layer, not a group");
  EXPECT_EQ(s.run("layer.indent", {{"layer", "D"}}).error(), "nothing above it to go into: it is first at its level");
  EXPECT_EQ(s.run("layer.outdent", {{"layer", "D"}}).error(), "the layer isn't in a group");
  ASSERT_TRUE(s.run("layer.outdent", {{"layer", "C"}}));
  EXPECT_EQ(s.active_map().group_of_layer(id_of(s, "C")), std::nullopt);

  // Removing a group takes its layers; the active layer falls back to the first.
  ASSERT_TRUE(s.run("layer.select", {{"layer", "A"}}));
  ASSERT_TRUE(s.run("group.remove", {{"group", "G"}}));
  EXPECT_EQ(order(s), "D C E");
  EXPECT_EQ(s.active_layer, id_of(s, "D"));
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(order(s), "D B A C E");
  ASSERT_TRUE(s.run("group.ungroup", {{"group", "G"}}));
  EXPECT_EQ(s.active_map().groups.size(), 1u);
}

}  // namespace cmd_groups_test

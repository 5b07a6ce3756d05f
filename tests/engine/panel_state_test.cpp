// A plugin panel's state as the JSON "plugin.panel" answers with, checked
// against hand-written text.
#include <gtest/gtest.h>

#include "engine/cmd/plugins/panel_state.hpp"

namespace {

using namespace tolvane::engine::cmd::plugins;
using nlohmann::json;

TEST(PanelState, JsonFormSortsItemsAndLeavesOutEmptyNodes) {
  EXPECT_EQ(panel_state_json({}).dump(), R"({"items":{},"values":{}})");

  PanelState s;
  s.values["zoom"] = 12;
  s.values["tree"] = nullptr;
  s.values["labels"] = true;
  PanelItemState zoom;
  zoom.text = "Zoom";
  zoom.min = -3;
  zoom.max = 9'007'199'254'740'993;
  PanelItemState tree;
  tree.label = "Gewässer";
  tree.enabled = false;
  tree.labels = {"a", "b"};
  tree.nodes = {{"elbe", "Elbe", 3, {{"moldau", "Moldau", std::nullopt, {}}}}, {"oder", "Oder", std::nullopt, {}}};
  s.items["zoom"] = zoom;
  s.items["tree"] = tree;
  EXPECT_EQ(panel_state_json(s).dump(),
            R"({"items":{"tree":{"enabled":false,"label":"Gewässer","labels":["a","b"],"max":0,"min":0,)"
            R"("nodes":[{"children":[{"id":"moldau","label":"Moldau"}],"count":3,"id":"elbe","label":"Elbe"},)"
            R"({"id":"oder","label":"Oder"}],"text":"","visible":true},)"
            R"("zoom":{"enabled":true,"label":null,"labels":[],"max":9007199254740993,"min":-3,"text":"Zoom",)"
            R"("visible":true}},"values":{"labels":true,"tree":null,"zoom":12}})");
}

}  // namespace

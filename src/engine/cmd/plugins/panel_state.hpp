// The state of one plugin's side panel as the engine keeps it: each item's
// current value and what the plugin last said about each item, and its JSON
// form (members sorted by key, item ids included).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::engine::cmd::plugins {

struct PanelNode {
  std::string id;
  std::string label;
  std::optional<uint64_t> count;
  std::vector<PanelNode> children;
};

struct PanelItemState {
  std::optional<std::string> label;
  std::string text;
  bool enabled = true;
  bool visible = true;
  int64_t min = 0;
  int64_t max = 0;
  std::vector<std::string> labels;
  std::vector<PanelNode> nodes;  // a tree item's nodes
};

struct PanelState {
  // A boolean, a whole number, a tree node's id, or null for no node.
  std::map<std::string, nlohmann::json> values;
  std::map<std::string, PanelItemState> items;
};

nlohmann::json panel_state_json(const PanelState& state);

}  // namespace tolvane::engine::cmd::plugins

#include "engine/cmd/plugins/panel_state.hpp"

namespace tolvane::engine::cmd::plugins {
namespace {

using nlohmann::json;

json node_json(const PanelNode& n) {
  json out = {{"id", n.id}, {"label", n.label}};
  if (n.count) out["count"] = *n.count;
  if (!n.children.empty()) {
    json children = json::array();
    for (const auto& c : n.children) children.push_back(node_json(c));
    out["children"] = std::move(children);
  }
  return out;
}

}  // namespace

json panel_state_json(const PanelState& state) {
  json values = json::object();
  for (const auto& [id, v] : state.values) values[id] = v;
  json items = json::object();
  for (const auto& [id, item] : state.items) {
    json o = {{"label", item.label ? json(*item.label) : json(nullptr)},
              {"text", item.text},
              {"enabled", item.enabled},
              {"visible", item.visible},
              {"min", item.min},
              {"max", item.max},
              {"labels", item.labels}};
    if (!item.nodes.empty()) {
      json nodes = json::array();
      for (const auto& n : item.nodes) nodes.push_back(node_json(n));
      o["nodes"] = std::move(nodes);
    }
    items[id] = std::move(o);
  }
  return json{{"values", std::move(values)}, {"items", std::move(items)}};
}

}  // namespace tolvane::engine::cmd::plugins

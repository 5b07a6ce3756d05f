// Layer targets ("layer": one name or id, a list, or the Layers-pane
// selection), layer.select, the flag commands, layer.zoomTo,
// layer.definitionQuery and this module's enabled checks.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;
constexpr size_t kMaxTargets = 10000;
constexpr const char* kSelectFirst = "select a layer in the Layers pane first";

const Layer* active_layer_of(const Session& s) {
  if (!s.active_layer) return nullptr;
  return s.active_map().layer_by_id(*s.active_layer);
}

bool holds_polygon(const Layer& l) {
  for (const auto& f : l.dataset.features())
    if (f.geometry && std::holds_alternative<data::MultiPolygon>(*f.geometry)) return true;
  return false;
}

std::optional<std::string> kind_check(const Session& s, data::GeometryKind want, const char* reason) {
  const Layer* l = active_layer_of(s);
  if (!l) return kSelectFirst;
  if (l->dataset.geometry_type != want || l->graphics) return reason;
  return std::nullopt;
}

// Sets one flag on the targets, or toggles them together from a reference layer.
CommandResult set_flag(Session& s, const json& params, std::string_view key, bool Layer::*flag) {
  auto targets = resolve_layers(s, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<bool> state = params::get_bool(params, key);
  if (!state) {
    uint32_t ref = targets->front();
    if (s.active_layer && std::ranges::find(*targets, *s.active_layer) != targets->end()) ref = *s.active_layer;
    const Layer* l = s.active_map().layer_by_id(ref);
    state = l ? !(l->*flag) : true;
  }
  Map& m = s.active_map_mut();
  for (uint32_t id : *targets)
    if (Layer* l = m.layer_by_id(id)) l->*flag = *state;
  return json(nullptr);
}

}  // namespace

std::optional<std::string> needs_streamed_source(const Session& s) {
  const Layer* l = active_layer_of(s);
  if (!l) return kSelectFirst;
  if (!model::is_read_in_place(*l)) return "this layer's features are already in memory";
  return std::nullopt;
}

std::optional<std::string> needs_line_layer(const Session& s) {
  return kind_check(s, data::GeometryKind::Polyline, "this works on line layers");
}

std::optional<std::string> needs_point_layer(const Session& s) {
  return kind_check(s, data::GeometryKind::Point, "this works on point layers");
}

std::optional<std::string> needs_line_or_point_layer(const Session& s) {
  const Layer* l = active_layer_of(s);
  if (!l) return kSelectFirst;
  auto k = l->dataset.geometry_type;
  if (k == data::GeometryKind::Polygon || k == data::GeometryKind::Table || l->graphics)
    return "this works on line and point layers";
  return std::nullopt;
}

std::optional<std::string> needs_polygons(const Session& s) {
  const Layer* l = active_layer_of(s);
  if (!l) return "select a layer containing polygons in the Layers pane first";
  constexpr const char* kReason = "this works on layers containing polygons";
  if (model::is_raster(*l)) return kReason;
  if (l->dataset.geometry_type != data::GeometryKind::Polygon && !holds_polygon(*l)) return kReason;
  if (l->graphics) return kReason;
  return std::nullopt;
}

std::vector<uint32_t> current_selection(const Session& s) {
  const bool current = s.selection_anchor == s.active_layer;
  std::vector<uint32_t> out;
  for (const auto& l : s.active_map().layers) {
    bool picked = current && std::ranges::find(s.selected_layers, l.id) != s.selected_layers.end();
    if (picked || (s.active_layer && *s.active_layer == l.id)) out.push_back(l.id);
  }
  return out;
}

std::expected<std::vector<uint32_t>, std::string> resolve_layers(const Session& s, const json& params) {
  if (!params.is_object() || !params.contains("layer")) {
    auto sel = current_selection(s);
    if (sel.empty()) return std::unexpected(std::string(kSelectFirst));
    return sel;
  }
  const json& v = params["layer"];
  if (!v.is_array()) {
    auto id = s.resolve_layer(params);
    if (!id) return std::unexpected(id.error());
    return std::vector<uint32_t>{*id};
  }
  if (v.empty()) return std::unexpected(std::string("name at least one layer (\"layer\")"));
  if (v.size() > kMaxTargets) return std::unexpected(fmt::format("at most {} layers at a time", kMaxTargets));
  std::vector<uint32_t> out;
  for (const auto& e : v) {
    if (!e.is_string() && !e.is_number()) return std::unexpected(std::string("each layer is a name or an id"));
    auto id = s.resolve_layer(json{{"layer", e}});
    if (!id) return std::unexpected(id.error());
    if (std::ranges::find(out, *id) == out.end()) out.push_back(*id);
  }
  return out;
}

CommandResult select(Session& s, const json& params) {
  std::vector<uint32_t> targets;
  if (params.is_object() && params.contains("layer") && params["layer"].is_array()) {
    auto r = resolve_layers(s, params);
    if (!r) return std::unexpected(r.error());
    targets = std::move(*r);
  } else {
    auto id = s.resolve_layer(params);
    if (!id) return std::unexpected(id.error());
    targets = {*id};
  }
  std::string mode = "replace";
  if (params.is_object() && params.contains("mode") && params["mode"].is_string()) mode = params["mode"].get<std::string>();
  if (mode == "replace") {
    s.set_selected_layers(targets, std::nullopt);
  } else if (mode == "extend") {
    auto list = current_selection(s);
    list.insert(list.end(), targets.begin(), targets.end());
    s.set_selected_layers(std::move(list), targets.back());
  } else if (mode == "toggle") {
    auto list = current_selection(s);
    std::optional<uint32_t> running = s.active_layer;
    for (uint32_t t : targets) {
      auto it = std::ranges::find(list, t);
      if (it != list.end()) {
        list.erase(it);
        if (running == t) running = list.empty() ? std::nullopt : std::optional(list.back());
      } else {
        list.push_back(t);
        running = t;
      }
    }
    s.set_selected_layers(std::move(list), running);
  } else {
    return std::unexpected(fmt::format("unknown mode '{}' (replace, toggle or extend)", mode));
  }
  return json(nullptr);
}

CommandResult visibility(Session& s, const json& params) { return set_flag(s, params, "visible", &Layer::visible); }

CommandResult selectable(Session& s, const json& params) { return set_flag(s, params, "on", &Layer::selectable); }

CommandResult expand(Session& s, const json& params) {
  std::optional<bool> on = params::get_bool(params, "on");
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  l->expanded = on.value_or(!l->expanded);
  return json(nullptr);
}

CommandResult zoom_to(Session& s, const json& params) {
  auto targets = resolve_layers(s, params);
  if (!targets) return std::unexpected(targets.error());
  geom::Extent box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  auto empty = [](const geom::Extent& e) { return !(e.min_x <= e.max_x && e.min_y <= e.max_y); };
  for (uint32_t id : *targets) {
    const Layer* l = s.active_map().layer_by_id(id);
    if (!l) continue;
    geom::Extent e = l->query_extent();
    if (empty(box)) {
      box = e;
    } else if (!empty(e)) {
      box = {std::fmin(box.min_x, e.min_x), std::fmin(box.min_y, e.min_y), std::fmax(box.max_x, e.max_x),
             std::fmax(box.max_y, e.max_y)};
    }
  }
  if (empty(box))
    return std::unexpected(std::string(targets->size() == 1 ? "the layer has no features" : "the layers have no features"));
  nav::navigate_active_map(s, box);
  return json(nullptr);
}

CommandResult definition_query(Session& s, const json& params) {
  std::optional<std::string> where;
  if (auto w = params::get_str(params, "where")) {
    std::string t(data::text::trim(*w));
    if (!t.empty()) where = std::move(t);
  }
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  if (where) {
    if (const Layer* l = s.active_map().layer_by_id(*id)) {
      auto parsed = data::query::parse_expression(*where, l->dataset);
      if (!parsed) return std::unexpected(parsed.error());
    }
  }
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  l->definition_query = where;
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::layer

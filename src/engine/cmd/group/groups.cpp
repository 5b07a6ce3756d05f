// The runs of the group commands. Each resolves its groups and layers on the
// active map and checks every parameter before its first change.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/group/specs.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/group_moves.hpp"

namespace tolvane::engine::cmd::group {
namespace {

using nlohmann::json;

constexpr size_t kMaxGroups = 2000;
constexpr size_t kNameChars = 200;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

const json* member(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// None (absent or null), a name, or an error.
std::expected<std::optional<std::string>, std::string> read_name(const json& params) {
  const json* v = member(params, "name");
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(std::string("name must be text"));
  std::string name(data::utf8::first_chars(data::text::trim(v->get_ref<const std::string&>()), kNameChars));
  if (name.empty()) return std::unexpected(std::string("name is required"));
  return std::optional<std::string>{name};
}

std::expected<std::optional<bool>, std::string> read_flag(const json& params, const char* key) {
  const json* v = member(params, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return std::unexpected(fmt::format("{} must be true or false", key));
  return std::optional<bool>{v->get<bool>()};
}

std::optional<std::string> not_in_service_group(const Session& s, uint32_t layer) {
  const Map& m = s.active_map();
  for (const auto& sg : m.service_groups)
    for (const auto& c : sg.children)
      if (c.layer == layer) {
        const Layer* l = m.layer_by_id(layer);
        return fmt::format("'{}' belongs to a service group", l ? l->name : "");
      }
  return std::nullopt;
}

bool in_service_group(const Map& m, uint32_t layer) {
  for (const auto& sg : m.service_groups)
    for (const auto& c : sg.children)
      if (c.layer == layer) return true;
  return false;
}

// The group just above the item at its level, as its new parent.
std::expected<uint32_t, std::string> indent_target(const Map& m, map::TreeItem item, std::optional<uint32_t> level) {
  auto items = m.tree_children(level);
  auto it = std::ranges::find(items, item);
  if (it == items.end()) return std::unexpected(std::string("it isn't listed in the Layers pane"));
  if (it == items.begin()) return std::unexpected(std::string("nothing above it to go into: it is first at its level"));
  const auto above = *(it - 1);
  if (above.is_group) return above.id;
  const Layer* l = m.layer_by_id(above.id);
  const std::string name = l ? l->name : "";
  if (in_service_group(m, above.id))
    return std::unexpected(fmt::format("'{}' above it is in a service group, which keeps its own layers", name));
  return std::unexpected(fmt::format("'{}' above it is a layer, not a group", name));
}

// The layer the outdented item goes just above; none: the end of the new parent.
std::optional<uint32_t> outdent_before(const Map& m, uint32_t old_group, std::optional<uint32_t> new_parent,
                                       const std::vector<uint32_t>& moving) {
  auto inside = m.layers_in_group(old_group);
  if (inside.empty()) return std::nullopt;
  size_t last = *m.layer_index(inside.back());
  for (size_t i = last + 1; i < m.layers.size(); ++i) {
    uint32_t id = m.layers[i].id;
    if (std::ranges::find(moving, id) != moving.end()) continue;
    if (new_parent) {
      const auto around = m.enclosing_groups(id);
      if (std::ranges::find(around, *new_parent) == around.end()) return std::nullopt;
    }
    return id;
  }
  return std::nullopt;
}

std::expected<uint32_t, std::string> layer_param(const Session& s, const json& v) {
  return s.resolve_layer(json{{"layer", v}});
}

CommandResult done(std::expected<void, std::string> r, json result) {
  if (!r) return fail(r.error());
  return result;
}

json id_or_null(std::optional<uint32_t> id) { return id ? json(*id) : json(nullptr); }

}  // namespace

std::optional<uint32_t> find_group(const Map& m, const json& v) {
  auto exists = [&](uint64_t id) -> std::optional<uint32_t> {
    if (id <= 0xFFFFFFFFull && m.group_by_id(static_cast<uint32_t>(id))) return static_cast<uint32_t>(id);
    return std::nullopt;
  };
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) return exists(v.get<uint64_t>());
  if (!v.is_string()) return std::nullopt;
  std::string_view t = data::text::trim(v.get_ref<const std::string&>());
  for (const auto& g : m.groups)
    if (data::text::iequals_ascii(g.name, t)) return g.id;
  std::string_view digits = t.starts_with('+') ? t.substr(1) : t;
  if (digits.empty() || digits.size() > 10 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return exists(std::stoull(std::string(digits)));
}

std::expected<uint32_t, std::string> resolve_group(const Map& m, const json& params) {
  const json* v = member(params, "group");
  if (v)
    if (auto id = find_group(m, *v)) return *id;
  if (v && v->is_number()) return std::unexpected(fmt::format("no group with id {}", v->dump()));
  if (v && v->is_string()) return std::unexpected(fmt::format("no group named '{}'", v->get<std::string>()));
  return std::unexpected(std::string(R"(give the group's name or id ("group"))"));
}

CommandResult add(Session& s, const json& params) {
  const Map& m = s.active_map();
  if (m.groups.size() >= kMaxGroups) return fail(fmt::format("a map holds at most {} groups", kMaxGroups));
  auto name = read_name(params);
  if (!name) return fail(name.error());
  std::optional<uint32_t> parent;
  if (const json* p = member(params, "parent"); p && !p->is_null()) {
    parent = find_group(m, *p);
    if (!parent) return fail(R"(no such group to go in ("parent"))");
    if (m.group_depth(*parent) >= map::kMaxGroupDepth)
      return fail(fmt::format("groups nest at most {} levels deep", map::kMaxGroupDepth));
  }
  std::vector<uint32_t> members;
  if (const json* ls = member(params, "layers")) {
    if (!ls->is_array()) return fail("layers must be a list of layer names or ids");
    for (const auto& e : *ls) {
      auto id = layer_param(s, e);
      if (!id) return fail(id.error());
      if (auto err = not_in_service_group(s, *id)) return fail(*err);
      if (std::ranges::find(members, *id) == members.end()) members.push_back(*id);
    }
  }
  Map& w = s.active_map_mut();
  std::ranges::sort(members, {}, [&](uint32_t id) { return w.layer_index(id).value_or(SIZE_MAX); });
  map::LayerGroup g;
  g.name = name->value_or("New Group");
  g.parent = parent;
  g.children = std::move(members);
  uint32_t id = w.add_group(std::move(g));
  return json{{"group", id}};
}

CommandResult set(Session& s, const json& params) {
  auto id = resolve_group(s.active_map(), params);
  if (!id) return fail(id.error());
  auto name = read_name(params);
  if (!name) return fail(name.error());
  std::optional<float> transparency;
  if (const json* t = member(params, "transparency")) {
    if (!t->is_number()) return fail("transparency must be a number from 0 to 100");
    transparency = static_cast<float>(std::clamp(t->get<double>(), 0.0, 100.0));
  }
  auto visible = read_flag(params, "visible");
  if (!visible) return fail(visible.error());
  map::LayerGroup* g = s.active_map_mut().group_by_id(*id);
  if (!g) return fail("no such group");
  if (*name) g->name = **name;
  if (transparency) g->transparency = *transparency;
  if (*visible) g->visible = **visible;
  if (!*name && !transparency && !*visible) g->visible = !g->visible;
  return json{{"group", *id}, {"visible", g->visible}};
}

CommandResult expand(Session& s, const json& params) {
  auto id = resolve_group(s.active_map(), params);
  if (!id) return fail(id.error());
  auto on = read_flag(params, "on");
  if (!on) return fail(on.error());
  map::LayerGroup* g = s.active_map_mut().group_by_id(*id);
  if (!g) return fail("no such group");
  g->expanded = on->value_or(!g->expanded);
  return json{{"group", *id}, {"expanded", g->expanded}};
}

CommandResult scale_range(Session& s, const json& params) {
  auto id = resolve_group(s.active_map(), params);
  if (!id) return fail(id.error());
  std::optional<double> limits[2];
  const char* keys[2] = {"min", "max"};
  for (int i = 0; i < 2; ++i) {
    const json* v = member(params, keys[i]);
    if (!v || v->is_null()) continue;
    auto x = params::get_f64(params, keys[i]);
    if (!x || *x <= 0) return fail(fmt::format("{} must be a scale greater than 0", keys[i]));
    limits[i] = *x;
  }
  map::LayerGroup* g = s.active_map_mut().group_by_id(*id);
  if (!g) return fail("no such group");
  g->min_scale = limits[0];
  g->max_scale = limits[1];
  return json(nullptr);
}

CommandResult move(Session& s, const json& params) {
  auto id = resolve_group(s.active_map(), params);
  if (!id) return fail(id.error());
  std::optional<uint64_t> to = params::get_u64(params, "to");
  if (!to)
    if (auto x = params::get_f64(params, "to"); x && *x < 0) to = 0;
  if (!to) return fail("to is required: the position among the other layers, 0 at the top");
  const size_t position = *to > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(*to);
  return done(map::move_group_to(s.active_map_mut(), *id, position), json(nullptr));
}

CommandResult set_parent(Session& s, const json& params) {
  const Map& m = s.active_map();
  auto id = resolve_group(m, params);
  if (!id) return fail(id.error());
  const json* p = member(params, "parent");
  if (!p) return fail(R"(give the group to go in ("parent"), or null for the top level)");
  std::optional<uint32_t> parent;
  if (!p->is_null()) {
    parent = find_group(m, *p);
    if (!parent) return fail(R"(no such group to go in ("parent"))");
  }
  const json* before = member(params, "before");
  std::expected<void, std::string> r;
  if (!before) {
    r = map::set_group_parent(s.active_map_mut(), *id, parent);
  } else if (before->is_null()) {
    r = map::move_group_before(s.active_map_mut(), *id, parent, std::nullopt);
  } else {
    std::optional<uint32_t> layer;
    if (auto l = layer_param(s, *before)) layer = *l;
    if (!layer) {
      auto g = find_group(m, *before);
      if (!g) return fail("no layer or group to go before");
      auto inside = m.layers_in_group(*g);
      if (inside.empty()) return fail("the group to go before has no layers");
      layer = inside.front();
    }
    r = map::move_group_before(s.active_map_mut(), *id, parent, layer);
  }
  return done(r, json{{"group", *id}, {"parent", id_or_null(parent)}});
}

CommandResult indent(Session& s, const json& params) {
  const Map& m = s.active_map();
  auto id = resolve_group(m, params);
  if (!id) return fail(id.error());
  auto target = indent_target(m, {true, *id}, m.group_by_id(*id)->parent);
  if (!target) return fail(target.error());
  return done(map::move_group_before(s.active_map_mut(), *id, *target, std::nullopt),
              json{{"group", *id}, {"parent", *target}});
}

CommandResult outdent(Session& s, const json& params) {
  const Map& m = s.active_map();
  auto id = resolve_group(m, params);
  if (!id) return fail(id.error());
  auto old_parent = m.group_by_id(*id)->parent;
  if (!old_parent || !m.group_by_id(*old_parent)) return fail("the group isn't in another group");
  auto new_parent = m.group_by_id(*old_parent)->parent;
  auto before = outdent_before(m, *old_parent, new_parent, m.layers_in_group(*id));
  return done(map::move_group_before(s.active_map_mut(), *id, new_parent, before),
              json{{"group", *id}, {"parent", id_or_null(new_parent)}});
}

CommandResult ungroup(Session& s, const json& params) {
  auto id = resolve_group(s.active_map(), params);
  if (!id) return fail(id.error());
  if (auto err = s.active_map_mut().ungroup(*id)) return fail(*err);
  return json(nullptr);
}

CommandResult remove(Session& s, const json& params) {
  const Map& m = s.active_map();
  auto id = resolve_group(m, params);
  if (!id) return fail(id.error());
  auto layers = m.layers_in_group(*id);
  auto drop = m.nested_group_ids(*id);
  drop.push_back(*id);
  const bool active_gone = s.active_layer && std::ranges::find(layers, *s.active_layer) != layers.end();
  cmd::layer::remove_layers(s, layers);
  std::erase_if(s.active_map_mut().groups,
                [&](const map::LayerGroup& g) { return std::ranges::find(drop, g.id) != drop.end(); });
  if (active_gone) {
    const Map& after = s.active_map();
    if (after.layers.empty())
      s.active_layer.reset();
    else
      s.active_layer = after.layers.front().id;
  }
  return json(nullptr);
}

CommandResult layer_group(Session& s, const json& params) {
  const json* g = member(params, "group");
  if (!g) return fail(R"(give the group's name or id ("group"), or null to take the layer out of its group)");
  std::optional<uint32_t> group;
  if (!g->is_null()) {
    auto id = resolve_group(s.active_map(), params);
    if (!id) return fail(id.error());
    group = *id;
  }
  auto targets = cmd::layer::resolve_layers(s, params);
  if (!targets) return fail(targets.error());
  if (targets->empty()) return fail("no such layer");
  const json* before = member(params, "before");
  if (targets->size() == 1) {
    const uint32_t id = targets->front();
    if (group)
      if (auto err = not_in_service_group(s, id)) return fail(*err);
    std::expected<void, std::string> r;
    if (!before) {
      map::set_layer_group(s.active_map_mut(), id, group);
    } else if (before->is_null()) {
      r = map::move_layer_before(s.active_map_mut(), id, group, std::nullopt);
    } else {
      auto b = layer_param(s, *before);
      if (!b) return fail(b.error());
      r = map::move_layer_before(s.active_map_mut(), id, group, *b);
    }
    return done(r, json{{"layer", id}, {"group", id_or_null(group)}});
  }
  if (before) return fail(R"("before" places one layer: give a single layer with it)");
  if (group)
    for (uint32_t id : *targets)
      if (auto err = not_in_service_group(s, id)) return fail(*err);
  Map& m = s.active_map_mut();
  std::vector<uint32_t> ordered = *targets;
  std::ranges::sort(ordered, {}, [&](uint32_t id) { return m.layer_index(id).value_or(SIZE_MAX); });
  for (uint32_t id : ordered) map::set_layer_group(m, id, group);
  return json{{"layers", ordered}, {"group", id_or_null(group)}};
}

CommandResult layer_indent(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return fail(id.error());
  if (auto err = not_in_service_group(s, *id)) return fail(*err);
  const Map& m = s.active_map();
  auto target = indent_target(m, {false, *id}, m.group_of_layer(*id));
  if (!target) return fail(target.error());
  return done(map::move_layer_before(s.active_map_mut(), *id, *target, std::nullopt),
              json{{"layer", *id}, {"group", *target}});
}

CommandResult layer_outdent(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return fail(id.error());
  const Map& m = s.active_map();
  auto old_group = m.group_of_layer(*id);
  if (!old_group) return fail("the layer isn't in a group");
  auto new_group = m.group_by_id(*old_group)->parent;
  auto before = outdent_before(m, *old_group, new_group, {*id});
  return done(map::move_layer_before(s.active_map_mut(), *id, new_group, before),
              json{{"layer", *id}, {"group", id_or_null(new_group)}});
}

}  // namespace tolvane::engine::cmd::group

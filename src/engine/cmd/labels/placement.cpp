// One label class's placement, visibility and distance ranges, and its
// per-feature expressions; and the map-wide label switches and font list.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/labels/specs.hpp"
#include "engine/cmd/layer/labels.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "render/text/families.hpp"

namespace tolvane::engine::cmd::labels {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 12> kPlacements = {
    "auto", "center", "above", "below", "left", "right", "aboveRight", "aboveLeft", "belowRight", "belowLeft",
    "parallel", "curved"};
constexpr uint8_t kParallel = 10, kCurved = 11;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

const json* member(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<double> finite_number(const json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d)) return d;
    return std::nullopt;
  }
  if (v.is_string()) return params::get_f64(json{{"v", v}}, "v");
  return std::nullopt;
}

// Not given, cleared (an empty optional) or a positive number up to 1e12.
std::expected<std::optional<std::optional<double>>, std::string> positive_number_param(const json& params,
                                                                                      const char* key) {
  const json* v = member(params, key);
  if (!v) return std::optional<std::optional<double>>{};
  if (v->is_null() || (v->is_string() && data::text::trim(v->get_ref<const std::string&>()).empty()))
    return std::optional<std::optional<double>>{std::optional<double>{}};
  auto x = params::get_f64(params, key);
  if (x && *x == 0) return std::optional<std::optional<double>>{std::optional<double>{}};
  if (!x || *x < 0) return std::unexpected(fmt::format("{} must be a positive number", key));
  return std::optional<std::optional<double>>{std::min(*x, 1e12)};
}

bool has_geometry(const Layer& l, data::GeometryKind kind) {
  if (l.dataset.geometry_type == kind) return true;
  for (const auto& f : l.dataset.features()) {
    if (!f.geometry) continue;
    bool point = std::holds_alternative<data::Point>(*f.geometry) || std::holds_alternative<data::MultiPoint>(*f.geometry);
    bool line = std::holds_alternative<data::MultiLineString>(*f.geometry);
    if ((kind == data::GeometryKind::Point && point) || (kind == data::GeometryKind::Polyline && line)) return true;
  }
  return false;
}


template <typename Fn>
CommandResult edit_class(Session& s, const json& params, Fn&& edit) {
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  map::Labeling labeling = (*l)->labels;
  auto index = class_index_param(labeling, params);
  if (!index) return fail(index.error());
  map::LabelClass& c = *index ? labeling.classes[**index] : labeling.base;
  if (auto err = edit(labeling, c, **l)) return fail(*err);
  (*l)->labels = std::move(labeling);
  return json(nullptr);
}

CommandResult range(Session& s, const json& params, const char* low_key, const char* high_key, bool scales) {
  const bool clear = params::get_bool(params, "clear").value_or(false);
  auto low = positive_number_param(params, low_key);
  if (!low) return fail(low.error());
  auto high = positive_number_param(params, high_key);
  if (!high) return fail(high.error());
  return edit_class(s, params, [&](map::Labeling&, map::LabelClass& c, const Layer&) -> std::optional<std::string> {
    if (clear) {
      c.closest.reset();
      c.farthest.reset();
      if (scales) {
        c.min_scale.reset();
        c.max_scale.reset();
      }
    }
    auto& lo = scales ? c.min_scale : c.closest;
    auto& hi = scales ? c.max_scale : c.farthest;
    if (*low) lo = **low;
    if (*high) hi = **high;
    return std::nullopt;
  });
}

CommandResult display_switch(Session& s, const json& params, bool map::LabelDisplay::*flag, const char* key) {
  Map& m = s.active_map_mut();
  auto on = params::get_bool(params, "on");
  m.label_display.*flag = on ? *on : !(m.label_display.*flag);
  return json{{key, m.label_display.*flag}};
}

}  // namespace

CommandResult scale_range(Session& s, const json& params) { return range(s, params, "min", "max", true); }
CommandResult distance_range(Session& s, const json& params) {
  return range(s, params, "closest", "farthest", false);
}

CommandResult placement(Session& s, const json& params) {
  std::optional<uint8_t> position;
  const json* pos = member(params, "position");
  if (pos && pos->is_string()) {
    std::string_view t = data::text::trim(pos->get_ref<const std::string&>());
    for (size_t i = 0; i < kPlacements.size(); ++i)
      if (data::text::iequals_ascii(t, kPlacements[i])) position = static_cast<uint8_t>(i);
    if (!position) return fail(fmt::format("unknown placement '{}'", pos->get_ref<const std::string&>()));
  } else if (pos && !pos->is_null()) {
    return fail("position must be a placement name");
  } else if (!member(params, "offset") && !member(params, "repeat") && !member(params, "otherPositions")) {
    return fail("position is required (or an offset, a repeat or otherPositions)");
  }
  std::optional<std::array<float, 2>> offset;
  if (const json* v = member(params, "offset")) {
    std::optional<double> right, down;
    if (v->is_array() && v->size() == 2) right = finite_number((*v)[0]), down = finite_number((*v)[1]);
    if (!right || !down) return fail("offset must be [right, down] in points");
    offset = std::array{static_cast<float>(std::clamp(*right, -200.0, 200.0)),
                        static_cast<float>(std::clamp(*down, -200.0, 200.0))};
  }
  std::optional<std::optional<float>> repeat;
  if (const json* v = member(params, "repeat")) {
    if (v->is_null()) {
      repeat = std::optional<float>{};
    } else {
      auto x = finite_number(*v);
      if (!x || *x < 0) return fail("repeat must be a number of points, or 0 or null for none");
      repeat = *x == 0 ? std::optional<float>{} : std::optional<float>{static_cast<float>(std::clamp(*x, 10.0, 10000.0))};
    }
  }
  std::optional<bool> other;
  if (const json* v = member(params, "otherPositions")) {
    if (!v->is_boolean()) return fail("otherPositions must be true or false");
    other = v->get<bool>();
  }
  return edit_class(s, params, [&](map::Labeling&, map::LabelClass& c, const Layer& l) -> std::optional<std::string> {
    if (position) c.placement = *position;
    if (other) c.other_positions = *other;
    if (offset) c.offset = *offset;
    if (repeat) c.repeat = *repeat;
    if (other && *other && !has_geometry(l, data::GeometryKind::Point)) {
      const bool along = c.placement == kParallel || c.placement == kCurved;
      if (!has_geometry(l, data::GeometryKind::Polyline) || !along || c.repeat)
        return "otherPositions is for points, and for lines placed parallel or curved without a repeat";
    }
    return std::nullopt;
  });
}

CommandResult by(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return fail(l.error());
  constexpr std::array<const char*, 4> kKeys = {"text", "size", "color", "angle"};
  std::array<std::optional<std::optional<std::string>>, 4> changes;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const json* v = member(params, kKeys[i]);
    if (!v) continue;
    if (v->is_null()) {
      changes[i] = std::optional<std::string>{};
      continue;
    }
    if (!v->is_string()) return fail(fmt::format("{} is an expression's text, or null for none", kKeys[i]));
    const auto& text = v->get_ref<const std::string&>();
    if (data::text::trim(text).empty()) {
      changes[i] = std::optional<std::string>{};
      continue;
    }
    auto parsed = data::query::parse_expression(text, (*l)->dataset);
    if (!parsed) return fail(fmt::format("{}: {}", kKeys[i], parsed.error()));
    changes[i] = text;
  }
  if (std::ranges::none_of(changes, [](const auto& c) { return c.has_value(); }))
    return fail("give text, size, color or angle: an expression, or null for none");
  map::LabelBy result;
  auto r = edit_class(s, params, [&](map::Labeling& labeling, map::LabelClass& c, const Layer&) -> std::optional<std::string> {
    std::array<std::optional<std::string>*, 4> fields = {&c.by.text, &c.by.size, &c.by.color, &c.by.angle};
    for (size_t i = 0; i < fields.size(); ++i)
      if (changes[i]) *fields[i] = *changes[i];
    if (c.by.text) labeling.enabled = true;
    result = c.by;
    return std::nullopt;
  });
  if (!r) return r;
  auto out = [](const std::optional<std::string>& e) { return e ? json(*e) : json(nullptr); };
  return json{{"text", out(result.text)}, {"size", out(result.size)}, {"color", out(result.color)},
              {"angle", out(result.angle)}};
}

CommandResult lock(Session& s, const json& params) {
  return display_switch(s, params, &map::LabelDisplay::locked, "locked");
}
CommandResult pause(Session& s, const json& params) {
  return display_switch(s, params, &map::LabelDisplay::paused, "paused");
}
CommandResult view_unplaced(Session& s, const json& params) {
  return display_switch(s, params, &map::LabelDisplay::show_unplaced, "showUnplaced");
}

CommandResult fonts(Session&, const json& params) {
  std::string search;
  if (const json* v = member(params, "search"); v && v->is_string()) search = data::utf8::to_lower(v->get<std::string>());
  json names = json::array();
  for (const auto& f : render::text::discover_fonts())
    if (search.empty() || data::utf8::to_lower(f.name).find(search) != std::string::npos) names.push_back(f.name);
  return json{{"fonts", names}};
}

}  // namespace tolvane::engine::cmd::labels

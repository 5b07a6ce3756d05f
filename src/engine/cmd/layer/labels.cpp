// labels.enable, labels.field and labels.style: switching a layer's labels,
// choosing the field a label class shows and setting its text symbol. Every
// parameter is checked before the layer is touched, so a bad one changes
// nothing.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/layer/labels.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/font_names.hpp"

namespace tolvane::engine::cmd::labels {

using nlohmann::json;

namespace {

const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// A JSON number or a trimmed numeric text, finite.
std::optional<double> finite_number(const json& v) {
  std::optional<double> x;
  if (v.is_number()) x = v.get<double>();
  else if (v.is_string()) x = data::text::parse_number(data::text::trim(v.get_ref<const std::string&>()));
  if (x && std::isfinite(*x)) return x;
  return std::nullopt;
}

float clamp_points(float v, float lo, float hi) { return std::isnan(v) ? 0.0f : std::clamp(v, lo, hi); }

// The layer's labeling, changed by `edit` on a copy and stored back only when
// the edit succeeds.
template <class Edit>
CommandResult edit_labeling(Session& s, const json& params, Edit edit) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  map::Labeling labeling = l->labels;
  auto cls = class_index_param(labeling, params);
  if (!cls) return std::unexpected(cls.error());
  edit(*cls ? labeling.classes[**cls] : labeling.base);
  l->labels = std::move(labeling);
  return json(nullptr);
}

}  // namespace

std::expected<std::optional<size_t>, std::string> class_index_param(const map::Labeling& labeling,
                                                                    const json& params) {
  const json* v = member(params, "class");
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string() || data::text::trim(v->get_ref<const std::string&>()).empty())
    return std::unexpected(std::string("class must be a label class's name"));
  const std::string& name = v->get_ref<const std::string&>();
  const map::LabelClass* c = labeling.class_by_name(name);
  if (!c) return std::unexpected(fmt::format("no label class named '{}'", name));
  if (c == &labeling.base) return std::nullopt;
  return static_cast<size_t>(c - labeling.classes.data());
}

map::LabelBackground default_background() {
  map::LabelBackground b;
  b.fill = map::rgb(0xffffff);
  b.stroke = map::rgb(0x262626);
  b.stroke_width = 0.3f;
  b.padding = {1.0f, 0.5f};
  return b;
}

std::expected<BackgroundEdit, std::string> parse_background(const json& v) {
  BackgroundEdit e;
  if (v.is_null() || (v.is_boolean() && !v.get<bool>())) {
    e.kind = BackgroundEdit::Kind::Remove;
    return e;
  }
  if (v.is_boolean()) {
    e.kind = BackgroundEdit::Kind::Default;
    return e;
  }
  if (!v.is_object())
    return std::unexpected(std::string("background must be true, false, null or {fill, stroke, strokeWidth, padding, radius}"));
  e.kind = BackgroundEdit::Kind::Patch;
  for (const char* key : {"fill", "stroke"}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    std::optional<map::Rgba> c;
    if (it->is_null() || (it->is_string() && data::text::trim(it->get_ref<const std::string&>()).empty())) {
      c = std::nullopt;
    } else {
      if (it->is_string()) c = map::color::parse_hex(it->get_ref<const std::string&>());
      if (!c) return std::unexpected(fmt::format("background.{} must be #RRGGBB or #RRGGBBAA, or \"\"", key));
    }
    (std::string_view(key) == "fill" ? e.fill : e.stroke).emplace(c);
  }
  for (const char* key : {"strokeWidth", "radius"}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    auto x = finite_number(*it);
    if (!x) return std::unexpected(fmt::format("background.{} must be a number of points", key));
    (std::string_view(key) == "radius" ? e.radius : e.stroke_width) = static_cast<float>(*x);
  }
  if (auto it = v.find("padding"); it != v.end()) {
    std::optional<double> a, b;
    if (it->is_array() && it->size() == 2) {
      a = finite_number((*it)[0]);
      b = finite_number((*it)[1]);
    }
    if (!a || !b) return std::unexpected(std::string("background.padding must be [across, up and down] in points"));
    e.padding = std::array<float, 2>{static_cast<float>(*a), static_cast<float>(*b)};
  }
  return e;
}

std::optional<map::LabelBackground> apply_background(const BackgroundEdit& e,
                                                     const std::optional<map::LabelBackground>& current) {
  switch (e.kind) {
    case BackgroundEdit::Kind::Remove:
      return std::nullopt;
    case BackgroundEdit::Kind::Default:
      return current ? current : default_background();
    case BackgroundEdit::Kind::Patch:
      break;
  }
  map::LabelBackground b = current.value_or(default_background());
  if (e.fill) b.fill = *e.fill;
  if (e.stroke) b.stroke = *e.stroke;
  if (e.stroke_width) b.stroke_width = *e.stroke_width;
  if (e.padding) b.padding = *e.padding;
  if (e.radius) b.radius = *e.radius;
  b.stroke_width = clamp_points(b.stroke_width, 0, 10);
  b.padding = {clamp_points(b.padding[0], 0, 50), clamp_points(b.padding[1], 0, 50)};
  b.radius = clamp_points(b.radius, 0, 50);
  return b;
}

std::expected<TextSymbolChanges, std::string> parse_text_symbol(const json& params) {
  TextSymbolChanges c;
  if (auto size = params::get_f64(params, "size")) c.size = static_cast<float>(std::clamp(*size, 4.0, 72.0));
  if (const json* v = member(params, "color"); v && v->is_string()) {
    c.color = map::color::parse_hex(v->get_ref<const std::string&>());
    if (!c.color) return std::unexpected(std::string("color must be #RRGGBB or #RRGGBBAA"));
  }
  c.halo = params::get_bool(params, "halo");
  c.bold = params::get_bool(params, "bold");
  c.italic = params::get_bool(params, "italic");
  if (!params.is_object() || params.empty()) return c;

  if (const json* v = member(params, "font"); v && v->is_string())
    c.font.emplace(map::symbology::clean_font_name(v->get_ref<const std::string&>()));
  if (const json* v = member(params, "haloColor")) {
    if (v->is_null() || (v->is_string() && data::text::trim(v->get_ref<const std::string&>()).empty())) {
      c.halo_color.emplace(std::nullopt);
    } else {
      std::optional<map::Rgba> col;
      if (v->is_string()) col = map::color::parse_hex(v->get_ref<const std::string&>());
      if (!col) return std::unexpected(std::string("haloColor must be #RRGGBB or #RRGGBBAA"));
      c.halo_color.emplace(col);
    }
  }
  if (const json* v = member(params, "haloWidth")) {
    if (v->is_null()) {
      c.halo_width.emplace(std::nullopt);
    } else {
      auto w = params::get_f64(params, "haloWidth");
      if (!w) return std::unexpected(std::string("haloWidth must be a number of points, or null"));
      c.halo_width.emplace(static_cast<float>(std::clamp(*w, 0.0, 10.0)));
    }
  }
  if (member(params, "spacing")) {
    auto sp = params::get_f64(params, "spacing");
    if (!sp) return std::unexpected(std::string("spacing must be a number of points"));
    c.spacing = static_cast<float>(std::clamp(*sp, -5.0, 50.0));
  }
  if (const json* v = member(params, "background")) {
    auto bg = parse_background(*v);
    if (!bg) return std::unexpected(bg.error());
    c.background = *bg;
  }
  if (const json* v = member(params, "wrapChar")) {
    if (v->is_null()) c.wrap_char.emplace(std::nullopt);
    else if (v->is_string()) c.wrap_char.emplace(map::labels::clean_wrap_char(v->get_ref<const std::string&>()));
    else return std::unexpected(std::string("wrapChar must be text (\"\" for none)"));
  }
  if (const json* v = member(params, "wrapLength")) {
    if (v->is_null()) {
      c.wrap_length = 0;
    } else {
      auto n = params::get_f64(params, "wrapLength");
      if (!n || *n < 0) return std::unexpected(std::string("wrapLength must be a number of characters (0 for none)"));
      c.wrap_length = static_cast<uint32_t>(std::min(*n, 500.0));
    }
  }
  if (const json* v = member(params, "lineAlign")) {
    if (!v->is_string()) return std::unexpected(std::string("lineAlign must be left, center or right"));
    const std::string& text = v->get_ref<const std::string&>();
    std::string_view t = data::text::trim(text);
    if (data::text::iequals_ascii(t, "left")) c.line_align = map::TextAlign::Left;
    else if (data::text::iequals_ascii(t, "center")) c.line_align = map::TextAlign::Center;
    else if (data::text::iequals_ascii(t, "right")) c.line_align = map::TextAlign::Right;
    else return std::unexpected(fmt::format("unknown lineAlign '{}' (left, center or right)", text));
  }
  return c;
}

void apply_changes(const TextSymbolChanges& c, map::LabelClass& cls) {
  if (c.background) cls.background = apply_background(*c.background, cls.background);
  if (c.wrap_char) cls.wrap_char = *c.wrap_char;
  if (c.wrap_length) cls.wrap_length = *c.wrap_length;
  if (c.line_align) cls.line_align = *c.line_align;
  if (c.halo_color) cls.halo_color = *c.halo_color;
  if (c.halo_width) cls.halo_width = *c.halo_width;
  if (c.spacing) cls.spacing = *c.spacing;
  if (c.font) cls.font = *c.font;
  if (c.size) cls.size = *c.size;
  if (c.color) cls.color = *c.color;
  if (c.halo) cls.halo = *c.halo;
  if (c.bold) cls.bold = *c.bold;
  if (c.italic) cls.italic = *c.italic;
}

CommandResult apply_label_field(Session& s, const json& params, const std::string& field) {
  return edit_labeling(s, params, [&](map::LabelClass& c) { c.field = field; });
}

CommandResult apply_text_symbol(Session& s, const json& params, const TextSymbolChanges& changes) {
  return edit_labeling(s, params, [&](map::LabelClass& c) { apply_changes(changes, c); });
}

CommandResult enable(Session& s, const json& params) {
  std::optional<bool> on = params::get_bool(params, "on");
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  l->labels.enabled = on.value_or(!l->labels.enabled);
  return json(nullptr);
}

CommandResult field(Session& s, const json& params) {
  const json* v = member(params, "field");
  if (!v || !v->is_string()) return std::unexpected(std::string("field is required"));
  const std::string& name = v->get_ref<const std::string&>();
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  std::optional<std::string> found;
  if (const Layer* l = s.active_map().layer_by_id(*id))
    for (const auto& f : l->dataset.fields)
      if (data::text::iequals_ascii(f.name, name)) {
        found = f.name;
        break;
      }
  if (!found) return std::unexpected(fmt::format("no field named '{}'", name));
  return apply_label_field(s, params, *found);
}

CommandResult style(Session& s, const json& params) {
  auto changes = parse_text_symbol(params);
  if (!changes) return std::unexpected(changes.error());
  return apply_text_symbol(s, params, *changes);
}

}  // namespace tolvane::engine::cmd::labels

// layer.lineStrokes: the stack of strokes a line symbol draws (or the marks a
// point symbol draws), for the layer or for one class of its renderer. Every
// stroke is read and checked before the layer is looked at, so a refused list
// changes nothing.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/layer/class_params.hpp"
#include "engine/session.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/font_names.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

namespace {

constexpr size_t kMaxStrokes = 16;
constexpr size_t kMaxDash = 8;
constexpr int kDashLimit = 500;
constexpr size_t kMaxPlacements = 16;
constexpr double kLimit = 1'000'000;

using Fail = std::unexpected<std::string>;

const json* key_of(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

std::optional<float> finite_f32(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return static_cast<float>(std::clamp(d, -kLimit, kLimit));
}

// A number key of a markers object; none when absent or null.
std::expected<std::optional<float>, std::string> marker_number(const json& obj, std::string_view key) {
  const json* v = key_of(obj, key);
  if (!v) return std::optional<float>{};
  if (auto f = finite_f32(*v)) return std::optional<float>(*f);
  return Fail(fmt::format("{} is a number", key));
}

bool is_not_character(std::string_view text) {
  return !data::text::iequals_ascii(data::text::trim(text), "character");
}

std::string dash_error(size_t n) {
  return fmt::format("stroke {}: dash is a list of 1 to {} lengths in points (dash, gap, …), each 0 to {}, not all 0",
                     n, kMaxDash, kDashLimit);
}

std::string placement_error() {
  return "at is a placement or a list of them: " + map::marker_placement::choices_text();
}

std::optional<uint8_t> read_placement(const json& v) {
  if (v.is_string()) return map::marker_placement::parse(v.get_ref<const std::string&>());
  if (!v.is_array() || v.empty() || v.size() > kMaxPlacements) return std::nullopt;
  uint8_t bits = 0;
  for (const json& e : v) {
    auto b = e.is_string() ? map::marker_placement::parse(e.get_ref<const std::string&>()) : std::nullopt;
    if (!b) return std::nullopt;
    bits |= *b;
  }
  return bits;
}

std::expected<map::LineMarkers, std::string> read_markers(const json& obj) {
  if (!obj.is_object()) return Fail(R"(an object, such as {"mark": "circle", "interval": 12})");
  using K = map::MarkerShape::Kind;
  map::LineMarkers m;
  const json* mark = key_of(obj, "mark");
  bool character = false, hash = false;
  if (mark) {
    constexpr std::pair<std::string_view, K> kShapes[] = {
        {"circle", K::Circle}, {"square", K::Square}, {"triangle", K::Triangle}, {"diamond", K::Diamond}, {"star", K::Star}};
    if (!mark->is_string())
      return Fail(R"(mark is "circle", "square", "triangle", "diamond", "star", "character" or "hash")");
    const std::string& text = mark->get_ref<const std::string&>();
    auto t = data::text::trim(text);
    bool known = false;
    for (auto [name, kind] : kShapes)
      if (data::text::iequals_ascii(t, name)) m.mark.kind = kind, known = true;
    character = data::text::iequals_ascii(t, "character");
    hash = data::text::iequals_ascii(t, "hash");
    if (!known && !character && !hash) return Fail(fmt::format("unknown mark '{}'", text));
  }
  auto ch = char_param(obj);
  if (!ch) return Fail(ch.error());
  if (character && !*ch) return Fail(std::string("a character mark needs its char"));
  if (*ch && hash) return Fail(std::string("hash marks take no char"));
  if (*ch && mark && is_not_character(mark->get_ref<const std::string&>()))
    return Fail(std::string("give a shape or a char, not both"));
  // The symbol model has no mark drawn across the line yet; refusing beats drawing circles instead.
  if (hash) return Fail(std::string("hash marks can't be drawn yet: use a shape or a char"));
  if (*ch) {
    const json* font = key_of(obj, "font");
    m.mark.kind = K::Char;
    m.mark.glyph.ch = **ch;
    m.mark.glyph.font =
        font && font->is_string() ? map::symbology::intern_font_name(font->get_ref<const std::string&>()) : std::string_view();
  }
  if (const json* at = key_of(obj, "at")) {
    auto bits = read_placement(*at);
    if (!bits) return Fail(placement_error());
    m.at = *bits;
  }
  if (const json* rotate = key_of(obj, "rotate")) {
    if (!rotate->is_boolean()) return Fail(std::string("rotate is true or false"));
    m.rotate = rotate->get<bool>();
  }
  if (const json* outline = key_of(obj, "outline")) {
    auto c = outline->is_string() ? map::color::parse_hex(outline->get_ref<const std::string&>()) : std::nullopt;
    if (!c) return Fail(std::string("outline must be #RRGGBB or #RRGGBBAA"));
    m.outline = *c;
  }
  for (auto [key, field] : {std::pair{"size", &map::LineMarkers::size}, std::pair{"interval", &map::LineMarkers::interval},
                            std::pair{"offsetAlong", &map::LineMarkers::offset_along},
                            std::pair{"averageAngle", &map::LineMarkers::average_angle},
                            std::pair{"angle", &map::LineMarkers::angle}}) {
    auto v = marker_number(obj, key);
    if (!v) return Fail(v.error());
    if (*v) m.*field = **v;
  }
  return m;
}

std::expected<map::LineStroke, std::string> read_stroke(const json& obj, size_t n) {
  if (!obj.is_object()) return Fail(fmt::format("stroke {} is not an object", n));
  auto fail = [n](std::string_view e) { return Fail(fmt::format("stroke {}: {}", n, e)); };
  map::LineStroke s;
  if (const json* c = key_of(obj, "color")) {
    auto col = c->is_string() ? map::color::parse_hex(c->get_ref<const std::string&>()) : std::nullopt;
    if (!col) return fail("color must be #RRGGBB or #RRGGBBAA");
    s.color = *col;
  }
  // Caps and joins are matched as written: a name with blanks round it is not one.
  if (const json* c = key_of(obj, "cap")) {
    if (!c->is_string()) return fail(R"(cap is "round", "flat" or "square")");
    const std::string& text = c->get_ref<const std::string&>();
    auto cap = data::text::trim(text).size() == text.size() ? map::parse_line_cap(text) : std::nullopt;
    if (!cap) return fail(fmt::format("unknown cap '{}'", text));
    s.cap = *cap;
  }
  if (const json* j = key_of(obj, "join")) {
    if (!j->is_string()) return fail(R"(join is "round", "miter" or "bevel")");
    const std::string& text = j->get_ref<const std::string&>();
    auto join = data::text::trim(text).size() == text.size() ? map::parse_line_join(text) : std::nullopt;
    if (!join) return fail(fmt::format("unknown join '{}'", text));
    s.join = *join;
  }
  if (const json* l = key_of(obj, "level")) {
    bool ok = (l->is_number_unsigned() && l->get<uint64_t>() <= 255) ||
              (l->is_number_integer() && !l->is_number_unsigned() && l->get<int64_t>() >= 0 && l->get<int64_t>() <= 255);
    if (!ok) return fail("level is a whole number from 0 to 255");
    s.level = static_cast<int32_t>(l->get<int64_t>());
  }
  if (const json* d = key_of(obj, "dash")) {
    std::vector<float> lengths;
    bool numbers = d->is_array() && d->size() <= kMaxDash;
    if (numbers)
      for (const json& e : *d) {
        if (!e.is_number()) {
          numbers = false;
          break;
        }
        lengths.push_back(static_cast<float>(e.get<double>()));
      }
    auto dash = numbers ? map::Dash::from_lengths(lengths) : std::nullopt;
    if (!dash) return Fail(dash_error(n));
    s.dash = *dash;
  }
  if (const json* m = key_of(obj, "markers")) {
    auto markers = read_markers(*m);
    if (!markers) return fail("markers: " + markers.error());
    s.markers = std::move(*markers);
  }
  if (const json* w = key_of(obj, "width")) {
    auto f = finite_f32(*w);
    if (!f) return fail("width is a number");
    s.width = *f;
  }
  if (const json* o = key_of(obj, "offset")) {
    auto f = finite_f32(*o);
    if (!f) return fail("offset is a number");
    s.offset = *f;
  }
  return map::LineStroke::clamp(std::move(s));
}

}  // namespace

CommandResult line_strokes(Session& s, const json& params) {
  auto selector = class_selector(params);
  if (!selector) return std::unexpected(selector.error());
  const json* list = params.is_object() && params.contains("strokes") ? &params["strokes"] : nullptr;
  if (!list || !list->is_array())
    return std::unexpected(std::string("strokes is a list of strokes ([] for the single stroke)"));
  if (list->size() > kMaxStrokes) return std::unexpected(fmt::format("at most {} strokes", kMaxStrokes));
  std::vector<map::LineStroke> strokes;
  for (size_t i = 0; i < list->size(); ++i) {
    auto st = read_stroke((*list)[i], i + 1);
    if (!st) return std::unexpected(st.error());
    strokes.push_back(std::move(*st));
  }

  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  const auto kind = l->dataset.geometry_type;
  if ((kind != data::GeometryKind::Point && kind != data::GeometryKind::Polyline) || l->graphics)
    return std::unexpected(std::string("this works on line and point layers"));
  if (kind == data::GeometryKind::Point)
    for (size_t i = 0; i < strokes.size(); ++i)
      if (!strokes[i].markers)
        return std::unexpected(fmt::format("stroke {}: a point layer's strokes are markers", i + 1));

  const size_t given = strokes.size();
  if (!*selector) {
    l->line_strokes = std::move(strokes);
  } else if (auto r = l->renderer.set_class_strokes(**selector, std::move(strokes)); !r) {
    return std::unexpected(r.error());
  }
  return json{{"strokes", given}};
}

}  // namespace tolvane::engine::cmd::layer

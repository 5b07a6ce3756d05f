// Symbols, line strokes, renderers and label classes as the project file
// stores them.
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/utf8.hpp"
#include "map/records/records.hpp"

namespace tolvane::map::records {
namespace {

// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto d = data::utf8::decode(s, b);
    if (!data::utf8::is_white_space(d.cp)) break;
    b += d.len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t p = data::utf8::prev_boundary(s, e);
    if (!data::utf8::is_white_space(data::utf8::decode(s, p).cp)) break;
    e = p;
  }
  return s.substr(b, e - b);
}

constexpr std::string_view kCaps[] = {"Round", "Butt", "Square"};
constexpr std::string_view kJoins[] = {"Round", "Miter", "Bevel"};
constexpr std::string_view kPlacementFlags[] = {"interval", "vertices", "innerVertices", "first",
                                                "last",     "middle",   "segmentMiddles"};
constexpr std::string_view kMarks[] = {"hash", "marker"};
constexpr bool kMarkContent[] = {false, true};
constexpr std::string_view kRendererForms[] = {"Single", "Unique", "Graduated", "Proportional"};
constexpr bool kRendererContent[] = {true, true, true, true};
constexpr std::string_view kMethods[] = {"NaturalBreaks",     "EqualInterval",         "Quantile",
                                         "GeometricInterval", "StandardDeviation",     "ArithmeticProgression",
                                         "HeadTailBreaks",    "Manual"};
constexpr std::string_view kPlacements[] = {"Auto",       "Center",    "Above",      "Below",
                                            "Left",       "Right",     "AboveRight", "AboveLeft",
                                            "BelowRight", "BelowLeft", "Parallel",   "Curved"};
constexpr std::string_view kAligns[] = {"Left", "Center", "Right"};

MarkerShape read_marker(Reader& r) {
  size_t at = r.pos();
  auto j = r.value();
  auto m = MarkerShape::from_json(j);
  if (!m) r.fail_at(at, m.error());
  return *m;
}

void write_marker(const MarkerShape& m, std::string& out) { write_json(m.to_json(), out); }

void write_markers(const LineMarkers& m, std::string& out) {
  Obj o(out);
  {
    std::string& s = o.key("mark");
    s += "{\"marker\":";
    write_marker(m.mark, s);
    s += '}';
  }
  o.f32("size", m.size);
  std::string& at = o.key("at");
  at += '[';
  bool first = true;
  for (size_t b = 0; b < 7; ++b)
    if (m.at & (1u << b)) {
      if (!first) at += ',';
      first = false;
      write_text(kPlacementFlags[b], at);
    }
  at += ']';
  o.f32("interval", m.interval);
  o.f32("offset_along", m.offset_along);
  o.boolean("rotate", m.rotate);
  o.f32("average_angle", m.average_angle);
  o.f32("angle", m.angle);
  if (m.outline) write_rgba(*m.outline, o.key("outline"));
  o.end();
}

LineMarkers read_markers(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"mark"}, {"size"}, {"at"}, {"interval"}, {"offset_along"},
                                          {"rotate"}, {"average_angle"}, {"angle"}, {"outline"}};
  LineMarkers m;
  r.record("struct LineMarkers", kFields, [&](size_t i) {
    switch (i) {
      case 0: {
        MarkerShape shape;
        // A hash mark has no shape of its own here: it is kept as the default marker.
        r.tagged_enum(kMarks, kMarkContent, [&](size_t) { shape = read_marker(r); });
        m.mark = shape;
        break;
      }
      case 1: m.size = r.f32(); break;
      case 2: {
        uint8_t bits = 0;
        r.list([&] { bits |= static_cast<uint8_t>(1u << r.unit_enum(kPlacementFlags)); });
        m.at = bits;
        break;
      }
      case 3: m.interval = r.f32(); break;
      case 4: m.offset_along = r.f32(); break;
      case 5: m.rotate = r.boolean(); break;
      case 6: m.average_angle = r.f32(); break;
      case 7: m.angle = r.f32(); break;
      case 8:
        if (!r.take_null()) m.outline = read_rgba(r);
        break;
    }
  });
  return m;
}

std::vector<LineStroke> read_stroke_list(Reader& r) {
  std::vector<LineStroke> out;
  r.list([&] {
    LineStroke s = read_line_stroke(r);
    if (out.size() < 16) out.push_back(LineStroke::clamp(std::move(s)));
  });
  return out;
}

void write_stroke_list(const std::vector<LineStroke>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_line_stroke(v[i], out);
  }
  out += ']';
}

void write_fill_list(const std::vector<FillLayer>& v, std::string& out) {
  write_json(FillLayer::write_list(v), out);
}

std::vector<FillLayer> read_fill_list_lenient(Reader& r) { return FillLayer::read_list(r.value()); }

Ramp read_ramp(Reader& r) {
  size_t at = r.pos();
  auto j = r.value();
  auto ramp = Ramp::from_json(j);
  if (!ramp) r.fail_at(at, ramp.error());
  return std::move(*ramp);
}

uint64_t index_key(Reader& r, const std::string& k) {
  uint64_t v = 0;
  auto res = std::from_chars(k.data(), k.data() + k.size(), v);
  if (k.empty() || res.ec != std::errc() || res.ptr != k.data() + k.size())
    r.fail(fmt::format("invalid value: string \"{}\", expected u64", k));
  return v;
}

std::optional<std::string> lenient_expression(Reader& r, size_t limit) {
  auto j = r.value();
  if (!j.is_string()) return std::nullopt;
  std::string s = j.get<std::string>();
  auto t = trim_space(s);
  if (t.empty() || data::utf8::char_count(s) > limit) return std::nullopt;
  return s;
}

void write_unique(const UniqueRenderer& u, std::string& out) {
  Obj o(out);
  o.text("field", u.field);
  std::string& c = o.key("classes");
  c += '[';
  for (size_t i = 0; i < u.classes.size(); ++i) {
    if (i) c += ',';
    c += '[';
    write_text(u.classes[i].first, c);
    c += ',';
    write_symbol(u.classes[i].second, c);
    c += ']';
  }
  c += ']';
  write_symbol(u.other, o.key("other"));
  write_json(u.ramp.to_json(), o.key("ramp"));
  if (!u.class_labels.empty()) {
    Obj m(o.key("class_labels"));
    for (const auto& [k, v] : u.class_labels) m.text(k, v);
    m.end();
  }
  if (u.other_label) o.text("other_label", *u.other_label);
  if (!u.class_strokes.empty()) {
    Obj m(o.key("class_strokes"));
    for (const auto& [k, v] : u.class_strokes) write_stroke_list(v, m.key(k));
    m.end();
  }
  if (!u.other_strokes.empty()) write_stroke_list(u.other_strokes, o.key("other_strokes"));
  if (!u.class_fills.empty()) {
    Obj m(o.key("class_fills"));
    for (const auto& [k, v] : u.class_fills) write_fill_list(v, m.key(k));
    m.end();
  }
  if (!u.other_fills.empty()) write_fill_list(u.other_fills, o.key("other_fills"));
  if (u.expression) o.text("expression", *u.expression);
  o.end();
}

UniqueRenderer read_unique(Reader& r) {
  static constexpr FieldSpec kFields[] = {
      {"field", FieldKind::Required},  {"classes", FieldKind::Required}, {"other", FieldKind::Required},
      {"ramp", FieldKind::Required},   {"class_labels"},                 {"other_label", FieldKind::Optional},
      {"class_strokes"},               {"other_strokes"},                {"class_fills"},
      {"other_fills"},                 {"expression", FieldKind::Optional}};
  UniqueRenderer u;
  r.record("struct variant Renderer::Unique", kFields, [&](size_t i) {
    switch (i) {
      case 0: u.field = r.text(); break;
      case 1:
        r.list([&] {
          static constexpr FieldSpec kPair[] = {{"0", FieldKind::Required}, {"1", FieldKind::Required}};
          std::pair<std::string, Symbol> p;
          if (r.peek() != '[') r.invalid_type("a tuple of size 2");
          r.record("a tuple of size 2", kPair, [&](size_t k) {
            if (k == 0) p.first = r.text();
            if (k == 1) p.second = read_symbol(r);
          });
          u.classes.push_back(std::move(p));
        });
        break;
      case 2: u.other = read_symbol(r); break;
      case 3: u.ramp = read_ramp(r); break;
      case 4: r.map([&](std::string k) { u.class_labels[std::move(k)] = r.text(); }); break;
      case 5: u.other_label = r.opt_text(); break;
      case 6: r.map([&](std::string k) { u.class_strokes[std::move(k)] = read_stroke_list(r); }); break;
      case 7: u.other_strokes = read_stroke_list(r); break;
      case 8: {
        auto j = r.value();
        if (!j.is_object()) break;
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (!it.value().is_array()) continue;
          auto fills = FillLayer::read_list(it.value());
          if (!fills.empty()) u.class_fills[it.key()] = std::move(fills);
        }
        break;
      }
      case 9: u.other_fills = read_fill_list_lenient(r); break;
      case 10: u.expression = lenient_expression(r, 10000); break;
    }
  });
  return u;
}

void write_graduated(const GraduatedRenderer& g, std::string& out) {
  Obj o(out);
  o.text("field", g.field);
  std::string& b = o.key("breaks");
  b += '[';
  for (size_t i = 0; i < g.breaks.size(); ++i) {
    if (i) b += ',';
    format_f64(g.breaks[i], b);
  }
  b += ']';
  std::string& s = o.key("symbols");
  s += '[';
  for (size_t i = 0; i < g.symbols.size(); ++i) {
    if (i) s += ',';
    write_symbol(g.symbols[i], s);
  }
  s += ']';
  write_json(g.ramp.to_json(), o.key("ramp"));
  write_text(class_method_name(g.method), o.key("method"));
  o.f64("min", g.min);
  o.u64("classes", g.classes);
  if (!g.class_labels.empty()) {
    Obj m(o.key("class_labels"));
    for (const auto& [k, v] : g.class_labels) m.text(std::to_string(k), v);
    m.end();
  }
  if (!g.class_strokes.empty()) {
    Obj m(o.key("class_strokes"));
    for (const auto& [k, v] : g.class_strokes) write_stroke_list(v, m.key(std::to_string(k)));
    m.end();
  }
  if (!g.class_fills.empty()) {
    Obj m(o.key("class_fills"));
    for (const auto& [k, v] : g.class_fills) write_fill_list(v, m.key(std::to_string(k)));
    m.end();
  }
  o.end();
}

GraduatedRenderer read_graduated(Reader& r) {
  static constexpr FieldSpec kFields[] = {
      {"field", FieldKind::Required}, {"breaks", FieldKind::Required}, {"symbols", FieldKind::Required},
      {"ramp", FieldKind::Required},  {"method", FieldKind::Required}, {"min", FieldKind::Required},
      {"classes"},                    {"class_labels"},                {"class_strokes"},
      {"class_fills"}};
  GraduatedRenderer g;
  r.record("struct variant Renderer::Graduated", kFields, [&](size_t i) {
    switch (i) {
      case 0: g.field = r.text(); break;
      case 1: r.list([&] { g.breaks.push_back(r.f64()); }); break;
      case 2: r.list([&] { g.symbols.push_back(read_symbol(r)); }); break;
      case 3: g.ramp = read_ramp(r); break;
      case 4: g.method = static_cast<ClassMethod>(r.unit_enum(kMethods)); break;
      case 5: g.min = r.f64(); break;
      case 6: g.classes = static_cast<uint32_t>(std::min<uint64_t>(r.u64(), UINT32_MAX)); break;
      case 7: r.map([&](std::string k) { g.class_labels[index_key(r, k)] = r.text(); }); break;
      case 8: r.map([&](std::string k) { g.class_strokes[index_key(r, k)] = read_stroke_list(r); }); break;
      case 9: {
        auto j = r.value();
        if (!j.is_object()) break;
        for (auto it = j.begin(); it != j.end(); ++it) {
          std::string_view k = trim_space(it.key());
          uint64_t idx = 0;
          auto res = std::from_chars(k.data(), k.data() + k.size(), idx);
          if (k.empty() || res.ec != std::errc() || res.ptr != k.data() + k.size()) continue;
          if (!it.value().is_array()) continue;
          auto fills = FillLayer::read_list(it.value());
          if (!fills.empty()) g.class_fills[idx] = std::move(fills);
        }
        break;
      }
    }
  });
  return g;
}

void write_label_class_members(const LabelClass& c, Obj& o) {
  if (c.name != "Default") o.text("name", c.name);
  if (!c.visible) o.boolean("visible", false);
  if (c.where) o.text("where", *c.where);
  o.text("field", c.field);
  o.f32("size", c.size);
  write_rgba(c.color, o.key("color"));
  o.boolean("halo", c.halo);
  o.boolean("bold", c.bold);
  o.opt_f64("min_scale", c.min_scale);
  o.opt_f64("max_scale", c.max_scale);
  o.opt_f64("closest", c.closest);
  o.opt_f64("farthest", c.farthest);
  o.text("placement", kPlacements[c.placement < 12 ? c.placement : 0]);
  if (c.other_positions) o.boolean("other_positions", true);
  if (c.italic) o.boolean("italic", true);
  if (c.font) o.text("font", *c.font);
  if (c.halo_color) write_rgba(*c.halo_color, o.key("halo_color"));
  if (c.halo_width) o.f32("halo_width", *c.halo_width);
  if (!(c.spacing == 0)) o.f32("spacing", c.spacing);
  if (!(c.offset[0] == 0) || !(c.offset[1] == 0)) {
    std::string& s = o.key("offset");
    s += '[';
    format_f32(c.offset[0], s);
    s += ',';
    format_f32(c.offset[1], s);
    s += ']';
  }
  if (c.background) {
    Obj b(o.key("background"));
    if (c.background->fill) {
      write_rgba(*c.background->fill, b.key("fill"));
    } else {
      b.null("fill");
    }
    if (c.background->stroke) {
      write_rgba(*c.background->stroke, b.key("stroke"));
    } else {
      b.null("stroke");
    }
    b.f32("stroke_width", c.background->stroke_width);
    std::string& s = b.key("padding");
    s += '[';
    format_f32(c.background->padding[0], s);
    s += ',';
    format_f32(c.background->padding[1], s);
    s += ']';
    b.f32("radius", c.background->radius);
    b.end();
  }
  if (c.wrap_char) o.text("wrap_char", *c.wrap_char);
  if (c.wrap_length != 0) o.u64("wrap_length", c.wrap_length);
  if (c.line_align != TextAlign::Left) o.text("line_align", kAligns[static_cast<size_t>(c.line_align)]);
  if (c.repeat) o.f32("repeat", *c.repeat);
  if (c.by.any()) {
    Obj b(o.key("by"));
    if (c.by.text) b.text("text", *c.by.text);
    if (c.by.size) b.text("size", *c.by.size);
    if (c.by.color) b.text("color", *c.by.color);
    if (c.by.angle) b.text("angle", *c.by.angle);
    b.end();
  }
}

constexpr FieldSpec kLabelClassFields[] = {
    {"name"},     {"visible"},     {"where", FieldKind::Optional},   {"field"},
    {"size"},     {"color"},       {"halo"},                         {"bold"},
    {"min_scale", FieldKind::Optional}, {"max_scale", FieldKind::Optional}, {"closest", FieldKind::Optional},
    {"farthest", FieldKind::Optional},  {"placement"},                {"other_positions"},
    {"italic"},   {"font", FieldKind::Optional}, {"halo_color", FieldKind::Optional},
    {"halo_width", FieldKind::Optional}, {"spacing"}, {"offset"},   {"background", FieldKind::Optional},
    {"wrap_char", FieldKind::Optional},  {"wrap_length"}, {"line_align"}, {"repeat", FieldKind::Optional},
    {"by"},       {"enabled"},     {"classes"}};

std::array<float, 2> read_pair_f32(Reader& r) {
  std::array<float, 2> v{0, 0};
  size_t n = 0;
  size_t at = r.pos();
  r.list(
      [&] {
        if (n >= 2) r.fail("invalid length 3, expected a tuple of size 2");
        v[n++] = r.f32();
      },
      "a tuple of size 2");
  if (n != 2) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 2", n));
  return v;
}

void read_label_class_field(Reader& r, size_t i, LabelClass& c) {
  switch (i) {
    case 0: c.name = r.text(); break;
    case 1: c.visible = r.boolean(); break;
    case 2: c.where = r.opt_text(); break;
    case 3: c.field = r.text(); break;
    case 4: c.size = r.f32(); break;
    case 5: c.color = read_rgba(r); break;
    case 6: c.halo = r.boolean(); break;
    case 7: c.bold = r.boolean(); break;
    case 8: c.min_scale = r.opt_f64(); break;
    case 9: c.max_scale = r.opt_f64(); break;
    case 10: c.closest = r.opt_f64(); break;
    case 11: c.farthest = r.opt_f64(); break;
    case 12: c.placement = static_cast<uint8_t>(r.unit_enum(kPlacements)); break;
    case 13: c.other_positions = r.boolean(); break;
    case 14: c.italic = r.boolean(); break;
    case 15: c.font = r.opt_text(); break;
    case 16:
      if (!r.take_null()) c.halo_color = read_rgba(r);
      break;
    case 17: c.halo_width = r.opt_f32(); break;
    case 18: c.spacing = r.f32(); break;
    case 19: c.offset = read_pair_f32(r); break;
    case 20: {
      if (r.take_null()) break;
      static constexpr FieldSpec kBg[] = {{"fill", FieldKind::Optional}, {"stroke", FieldKind::Optional},
                                          {"stroke_width"}, {"padding"}, {"radius"}};
      LabelBackground b;
      r.record("struct LabelBackground", kBg, [&](size_t k) {
        if (k == 0 && !r.take_null()) b.fill = read_rgba(r);
        if (k == 1 && !r.take_null()) b.stroke = read_rgba(r);
        if (k == 2) b.stroke_width = r.f32();
        if (k == 3) b.padding = read_pair_f32(r);
        if (k == 4) b.radius = r.f32();
      });
      c.background = LabelBackground::clamp(b);
      break;
    }
    case 21: c.wrap_char = r.opt_text(); break;
    case 22: c.wrap_length = r.u32(); break;
    case 23: c.line_align = static_cast<TextAlign>(r.unit_enum(kAligns)); break;
    case 24: c.repeat = r.opt_f32(); break;
    case 25: {
      static constexpr std::string_view kBy[] = {"text", "size", "color", "angle"};
      std::optional<std::string>* slots[] = {&c.by.text, &c.by.size, &c.by.color, &c.by.angle};
      read_lenient_expressions(r, kBy, ExpressionLimit::Bytes, slots);
      break;
    }
  }
}

}  // namespace

void read_lenient_expressions(Reader& r, std::span<const std::string_view> keys, ExpressionLimit limit,
                              std::span<std::optional<std::string>* const> slots) {
  auto j = r.value();
  for (auto* s : slots) s->reset();
  auto keep = [&](const nlohmann::json& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    const std::string& t = v.get_ref<const std::string&>();
    size_t length = limit == ExpressionLimit::Bytes ? t.size() : data::utf8::char_count(t);
    if (trim_space(t).empty() || length > 10000) return std::nullopt;
    return t;
  };
  if (j.is_object()) {
    for (const auto& [k, v] : j.items())
      for (size_t i = 0; i < keys.size() && i < slots.size(); ++i)
        if (keys[i] == k) *slots[i] = keep(v);
  } else if (j.is_array() && j.size() <= keys.size()) {
    for (size_t i = 0; i < j.size() && i < slots.size(); ++i) *slots[i] = keep(j[i]);
  }
}

void write_symbol(const Symbol& s, std::string& out) {
  Obj o(out);
  write_rgba(s.fill, o.key("fill"));
  write_rgba(s.stroke, o.key("stroke"));
  o.f32("stroke_width", s.stroke_width);
  o.f32("size", s.size);
  write_marker(s.marker, o.key("marker"));
  o.end();
}

Symbol read_symbol(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"fill", FieldKind::Required},
                                          {"stroke", FieldKind::Required},
                                          {"stroke_width", FieldKind::Required},
                                          {"size", FieldKind::Required},
                                          {"marker", FieldKind::Required}};
  Symbol s;
  r.record("struct Symbol", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.fill = read_rgba(r); break;
      case 1: s.stroke = read_rgba(r); break;
      case 2: s.stroke_width = r.f32(); break;
      case 3: s.size = r.f32(); break;
      case 4: s.marker = read_marker(r); break;
    }
  });
  return s;
}

void write_line_stroke(const LineStroke& s, std::string& out) {
  Obj o(out);
  if (s.color) {
    write_rgba(*s.color, o.key("color"));
  } else {
    o.null("color");
  }
  if (s.width) {
    o.f32("width", *s.width);
  } else {
    o.null("width");
  }
  o.f32("offset", s.offset);
  o.text("cap", kCaps[static_cast<size_t>(s.cap)]);
  o.text("join", kJoins[static_cast<size_t>(s.join)]);
  // A level of 0 means "its place in the list" and is the unset level.
  if (s.level > 0 && s.level <= 255) o.u64("level", static_cast<uint64_t>(s.level));
  if (s.dash) {
    std::string& d = o.key("dash");
    d += '[';
    for (size_t i = 0; i < s.dash->count && s.dash->count <= 8; ++i) {
      if (i) d += ',';
      format_f32(s.dash->lengths[i], d);
    }
    d += ']';
  }
  if (s.markers) write_markers(*s.markers, o.key("markers"));
  o.end();
}

LineStroke read_line_stroke(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"color", FieldKind::Optional}, {"width", FieldKind::Optional},
                                          {"offset"}, {"cap"}, {"join"}, {"level", FieldKind::Optional},
                                          {"dash", FieldKind::Optional}, {"markers", FieldKind::Optional}};
  LineStroke s;
  r.record("struct LineStroke", kFields, [&](size_t i) {
    switch (i) {
      case 0:
        if (!r.take_null()) s.color = read_rgba(r);
        break;
      case 1: s.width = r.opt_f32(); break;
      case 2: s.offset = r.f32(); break;
      case 3: s.cap = static_cast<LineCap>(r.unit_enum(kCaps)); break;
      case 4: s.join = static_cast<LineJoin>(r.unit_enum(kJoins)); break;
      case 5:
        if (!r.take_null()) s.level = r.u8();
        break;
      case 6: {
        if (r.take_null()) break;
        std::vector<float> v;
        r.list([&] {
          float x = r.f32();
          if (v.size() < 8) v.push_back(x);
        });
        s.dash = Dash::from_lengths(v);
        break;
      }
      case 7:
        if (!r.take_null()) s.markers = read_markers(r);
        break;
    }
  });
  return s;
}

void write_renderer(const Renderer& rr, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SingleRenderer>) {
          out += "{\"Single\":";
          write_symbol(v.symbol, out);
        } else if constexpr (std::is_same_v<T, UniqueRenderer>) {
          out += "{\"Unique\":";
          write_unique(v, out);
        } else if constexpr (std::is_same_v<T, GraduatedRenderer>) {
          out += "{\"Graduated\":";
          write_graduated(v, out);
        } else {
          out += "{\"Proportional\":";
          Obj o(out);
          o.text("field", v.field);
          write_symbol(v.base, o.key("base"));
          o.f32("min_size", v.min_size);
          o.f32("max_size", v.max_size);
          o.f64("min", v.min);
          o.f64("max", v.max);
          o.end();
        }
        out += '}';
      },
      rr.v);
}

Renderer read_renderer(Reader& r) {
  Renderer out;
  r.tagged_enum(kRendererForms, kRendererContent, [&](size_t i) {
    switch (i) {
      case 0: out.v = SingleRenderer{read_symbol(r)}; break;
      case 1: out.v = read_unique(r); break;
      case 2: out.v = read_graduated(r); break;
      case 3: {
        static constexpr FieldSpec kFields[] = {{"field", FieldKind::Required},    {"base", FieldKind::Required},
                                                {"min_size", FieldKind::Required}, {"max_size", FieldKind::Required},
                                                {"min", FieldKind::Required},      {"max", FieldKind::Required}};
        ProportionalRenderer p;
        r.record("struct variant Renderer::Proportional", kFields, [&](size_t k) {
          switch (k) {
            case 0: p.field = r.text(); break;
            case 1: p.base = read_symbol(r); break;
            case 2: p.min_size = r.f32(); break;
            case 3: p.max_size = r.f32(); break;
            case 4: p.min = r.f64(); break;
            case 5: p.max = r.f64(); break;
          }
        });
        out.v = std::move(p);
        break;
      }
    }
  });
  return out;
}

void write_labeling(const Labeling& l, std::string& out) {
  Obj o(out);
  o.boolean("enabled", l.enabled);
  write_label_class_members(l.base, o);
  if (!l.classes.empty()) {
    std::string& s = o.key("classes");
    s += '[';
    for (size_t i = 0; i < l.classes.size(); ++i) {
      if (i) s += ',';
      Obj c(s);
      write_label_class_members(l.classes[i], c);
      c.end();
    }
    s += ']';
  }
  o.end();
}

Labeling read_labeling(Reader& r) {
  Labeling l;
  r.record("struct LabelingFile", kLabelClassFields, [&](size_t i) {
    if (i == 26) {
      l.enabled = r.boolean();
    } else if (i == 27) {
      r.list([&] {
        LabelClass c;
        r.record("struct LabelClass", std::span(kLabelClassFields, 26),
                 [&](size_t k) { read_label_class_field(r, k, c); });
        l.classes.push_back(std::move(c));
      });
    } else {
      read_label_class_field(r, i, l.base);
    }
  });
  return labels::normalize_label_classes(std::move(l));
}

void write_style_item(const StyleItem& s, std::string& out) {
  static constexpr std::string_view kKinds[] = {"Point", "Polyline", "Polygon", "None"};
  Obj o(out);
  o.text("name", s.name);
  o.text("geometry", kKinds[static_cast<size_t>(s.geometry) < 4 ? static_cast<size_t>(s.geometry) : 3]);
  write_renderer(s.renderer, o.key("renderer"));
  write_labeling(s.labels, o.key("labels"));
  o.f32("transparency", s.transparency);
  o.end();
}

StyleItem read_style_item(Reader& r) {
  static constexpr std::string_view kKinds[] = {"Point", "Polyline", "Polygon", "None"};
  static constexpr FieldSpec kFields[] = {{"name", FieldKind::Required},
                                          {"geometry", FieldKind::Required},
                                          {"renderer", FieldKind::Required},
                                          {"labels", FieldKind::Required},
                                          {"transparency"}};
  StyleItem s;
  r.record("struct StyleItem", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.name = r.text(); break;
      case 1: s.geometry = static_cast<data::GeometryKind>(r.unit_enum(kKinds)); break;
      case 2: s.renderer = read_renderer(r); break;
      case 3: s.labels = read_labeling(r); break;
      case 4: s.transparency = r.f32(); break;
    }
  });
  return s;
}

}  // namespace tolvane::map::records

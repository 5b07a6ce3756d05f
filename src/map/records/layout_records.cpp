// Print layouts as stored: compact writers that leave out the keys their
// rules skip, and readers on the shared record reader.
#include "map/records/layout_records.hpp"

#include <fmt/format.h>

#include "map/records/records.hpp"
#include "map/symbology/font_names.hpp"

namespace tolvane::map::records {
namespace {

constexpr std::string_view kKinds[] = {"MapFrame", "NorthArrow", "ScaleBar", "Legend",    "Colorbar", "Text",
                                       "Picture",  "Table",      "Chart",    "Rectangle", "Ellipse",  "Line"};
constexpr bool kAllContent[] = {true, true, true, true, true, true, true, true, true, true, true, true};
constexpr std::string_view kShapes[] = {"Rectangle", "Circle", "Ellipse", "Polygon"};
constexpr bool kShapeContent[] = {false, false, false, true};
constexpr std::string_view kArrowStyles[] = {"Classic", "Compass", "Triangle", "Star"};
constexpr std::string_view kScaleUnits[] = {"Auto", "Kilometers", "Meters", "Miles", "Feet"};
constexpr std::string_view kScaleBarStyles[] = {"Alternating", "Stepped", "Line"};
constexpr std::string_view kOrientations[] = {"Horizontal", "Vertical"};
constexpr std::string_view kTickSides[] = {"End", "Start"};
constexpr std::string_view kAligns[] = {"Left", "Center", "Right"};
constexpr std::string_view kFontFamilies[] = {"Sans", "Serif"};
// Read spellings of the font family and the member each stands for.
constexpr std::string_view kFontSpellings[] = {"Sans", "sans", "sans-serif", "Serif", "serif"};
constexpr uint8_t kFontSpellingMember[] = {0, 0, 0, 1, 1};
constexpr std::string_view kLineDirs[] = {"Horizontal", "Vertical", "Falling", "Rising"};
constexpr std::string_view kLineEnds[] = {"None", "End", "Start", "Both"};
constexpr std::string_view kGridKinds[] = {"graticule", "measured"};
constexpr std::string_view kGridStyles[] = {"Lines", "Ticks", "LinesAndTicks"};
constexpr std::string_view kGridFormats[] = {"Decimal", "Dms"};

constexpr Rgba kExtentRed{208, 28, 28, 255};

template <size_t N>
std::string_view name_of(const std::string_view (&names)[N], uint8_t i) {
  return names[i < N ? i : 0];
}

template <size_t N>
uint8_t read_unit(Reader& r, const std::string_view (&names)[N]) {
  return static_cast<uint8_t>(r.unit_enum(names));
}

uint32_t element_id(Reader& r) { return r.u32(); }
uint64_t count(Reader& r) { return r.unsigned_int(UINT64_MAX, "usize"); }

// A text element's family name: any value that is not text reads as none.
std::optional<std::string> lenient_font_name(Reader& r) {
  if (r.peek() != '"') {
    r.raw();
    return std::nullopt;
  }
  return symbology::clean_font_name(r.text());
}

std::array<double, 2> read_pair(Reader& r) {
  std::array<double, 2> p{0, 0};
  size_t n = 0;
  size_t at = r.pos();
  r.list(
      [&] {
        if (n >= 2) r.fail("trailing characters");
        p[n++] = r.f64();
      },
      "a tuple of size 2");
  if (n != 2) r.fail_at(at, fmt::format("invalid length {}, expected a tuple of size 2", n));
  return p;
}

void write_f64_list(const std::vector<double>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    format_f64(v[i], out);
  }
  out += ']';
}

std::vector<double> read_f64_list(Reader& r) {
  std::vector<double> v;
  r.list([&] { v.push_back(r.f64()); });
  return v;
}

void write_shape(const FrameShape& s, std::string& out) {
  if (s.kind != FrameShape::Kind::Polygon) {
    write_text(kShapes[static_cast<size_t>(s.kind)], out);
    return;
  }
  out += "{\"Polygon\":[";
  for (size_t i = 0; i < s.points.size(); ++i) {
    if (i) out += ',';
    out += '[';
    format_f64(s.points[i][0], out);
    out += ',';
    format_f64(s.points[i][1], out);
    out += ']';
  }
  out += "]}";
}

FrameShape read_shape(Reader& r) {
  FrameShape s;
  size_t i = r.tagged_enum(kShapes, kShapeContent, [&](size_t) { r.list([&] { s.points.push_back(read_pair(r)); }); });
  s.kind = static_cast<FrameShape::Kind>(i);
  return s;
}

void write_edges(const GridEdges& e, std::string& out) {
  Obj o(out);
  o.boolean("top", e.top);
  o.boolean("bottom", e.bottom);
  o.boolean("left", e.left);
  o.boolean("right", e.right);
  o.end();
}

GridEdges read_edges(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"top", FieldKind::Required},
                                          {"bottom", FieldKind::Required},
                                          {"left", FieldKind::Required},
                                          {"right", FieldKind::Required}};
  GridEdges e;
  r.record("struct GridEdges", kFields, [&](size_t i) {
    bool v = r.boolean();
    switch (i) {
      case 0: e.top = v; break;
      case 1: e.bottom = v; break;
      case 2: e.left = v; break;
      default: e.right = v; break;
    }
  });
  return e;
}

// ---- element kinds ----

struct KindWriter {
  std::string& out;

  void operator()(const MapFrame& f) const {
    Obj o(out);
    o.text("map", f.map);
    write_coord(f.center[0], f.center[1], o.key("center"));
    o.f64("scale", f.scale);
    write_shape(f.shape, o.key("shape"));
    if (f.grid) write_grid(*f.grid, o.key("grid"));
    else o.null("grid");
    if (f.extent_of) o.u64("extent_of", *f.extent_of);
    else o.null("extent_of");
    if (f.extent_color != kExtentRed) write_rgba(f.extent_color, o.key("extent_color"));
    if (f.extent_width != 2.0) o.f64("extent_width", f.extent_width);
    if (f.bearing != 0) o.f64("bearing", f.bearing);
    if (f.pitch != 0) o.f64("pitch", f.pitch);
    o.end();
  }
  void operator()(const NorthArrow& a) const {
    Obj o(out);
    o.u64("frame", a.frame);
    o.text("style", name_of(kArrowStyles, a.style));
    write_rgba(a.fill, o.key("fill"));
    write_rgba(a.outline, o.key("outline"));
    o.end();
  }
  void operator()(const ScaleBar& s) const {
    Obj o(out);
    o.u64("frame", s.frame);
    o.text("units", name_of(kScaleUnits, s.units));
    o.u64("divisions", s.divisions);
    o.text("style", name_of(kScaleBarStyles, s.style));
    o.end();
  }
  void operator()(const Legend& l) const {
    Obj o(out);
    o.u64("frame", l.frame);
    o.text("title", l.title);
    o.boolean("all_classes", l.all_classes);
    o.boolean("hide_other", l.hide_other);
    if (!l.exclude.empty()) {
      std::string& s = o.key("exclude");
      s += '[';
      for (size_t i = 0; i < l.exclude.size(); ++i) {
        if (i) s += ',';
        write_text(l.exclude[i], s);
      }
      s += ']';
    }
    o.end();
  }
  void operator()(const Colorbar& c) const {
    Obj o(out);
    o.u64("frame", c.frame);
    if (c.layer) o.text("layer", *c.layer);
    else o.null("layer");
    o.text("title", c.title);
    o.text("orientation", name_of(kOrientations, c.orientation));
    o.u64("ticks", c.ticks);
    o.text("tick_side", name_of(kTickSides, c.tick_side));
    o.boolean("reverse", c.reverse);
    o.end();
  }
  void operator()(const TextElement& t) const {
    Obj o(out);
    o.text("text", t.text);
    o.f64("size", t.size);
    write_rgba(t.color, o.key("color"));
    o.boolean("bold", t.bold);
    if (t.italic) o.boolean("italic", true);
    if (t.align != 0) o.text("align", name_of(kAligns, t.align));
    if (t.letter_spacing != 0) o.f64("letter_spacing", t.letter_spacing);
    if (t.font != 0) o.text("font", name_of(kFontFamilies, t.font));
    if (t.font_name) o.text("font_name", *t.font_name);
    o.end();
  }
  void operator()(const Picture& p) const {
    Obj o(out);
    o.text("image", p.image);
    o.end();
  }
  void operator()(const TableElement& t) const {
    Obj o(out);
    o.u64("frame", t.frame);
    o.text("layer", t.layer);
    o.u64("rows", t.rows);
    o.end();
  }
  void operator()(const Chart& c) const {
    Obj o(out);
    o.u64("frame", c.frame);
    o.text("layer", c.layer);
    o.text("field", c.field);
    if (c.label) o.text("label", *c.label);
    else o.null("label");
    o.end();
  }
  void operator()(const Rectangle& r) const {
    Obj o(out);
    write_rgba(r.fill, o.key("fill"));
    write_rgba(r.outline, o.key("outline"));
    o.f64("width", r.width);
    if (r.radius != 0) o.f64("radius", r.radius);
    o.end();
  }
  void operator()(const Ellipse& e) const {
    Obj o(out);
    write_rgba(e.fill, o.key("fill"));
    write_rgba(e.outline, o.key("outline"));
    o.f64("width", e.width);
    o.end();
  }
  void operator()(const LineElement& l) const {
    Obj o(out);
    write_rgba(l.color, o.key("color"));
    o.f64("width", l.width);
    o.text("dir", name_of(kLineDirs, l.dir));
    o.text("head", name_of(kLineEnds, l.head));
    o.end();
  }
};

using F = FieldSpec;
constexpr FieldKind Req = FieldKind::Required;

MapFrame read_map_frame(Reader& r) {
  static constexpr F kFields[] = {{"map", Req},     {"center", Req},    {"scale", Req},        {"shape"},
                                  {"grid"},         {"extent_of"}, {"extent_color"},      {"extent_width"},
                                  {"bearing"},      {"pitch"}};
  MapFrame f;
  f.scale = 0;
  r.record("struct variant ElementKind::MapFrame", kFields, [&](size_t i) {
    switch (i) {
      case 0: f.map = r.text(); break;
      case 1: f.center = read_coord(r); break;
      case 2: f.scale = r.f64(); break;
      case 3: f.shape = read_shape(r); break;
      case 4: f.grid = r.take_null() ? std::nullopt : std::optional<Grid>(read_grid(r)); break;
      case 5: f.extent_of = r.take_null() ? std::nullopt : std::optional<uint32_t>(element_id(r)); break;
      case 6: f.extent_color = read_rgba(r); break;
      case 7: f.extent_width = r.f64(); break;
      case 8: f.bearing = r.f64(); break;
      case 9: f.pitch = r.f64(); break;
    }
  });
  return f;
}

NorthArrow read_north_arrow(Reader& r) {
  static constexpr F kFields[] = {{"frame", Req}, {"style"}, {"fill"}, {"outline"}};
  NorthArrow a;
  r.record("struct variant ElementKind::NorthArrow", kFields, [&](size_t i) {
    switch (i) {
      case 0: a.frame = element_id(r); break;
      case 1: a.style = read_unit(r, kArrowStyles); break;
      case 2: a.fill = read_rgba(r); break;
      case 3: a.outline = read_rgba(r); break;
    }
  });
  return a;
}

ScaleBar read_scale_bar(Reader& r) {
  static constexpr F kFields[] = {{"frame", Req}, {"units"}, {"divisions"}, {"style"}};
  ScaleBar s;
  r.record("struct variant ElementKind::ScaleBar", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.frame = element_id(r); break;
      case 1: s.units = read_unit(r, kScaleUnits); break;
      case 2: s.divisions = count(r); break;
      case 3: s.style = read_unit(r, kScaleBarStyles); break;
    }
  });
  return s;
}

Legend read_legend(Reader& r) {
  static constexpr F kFields[] = {{"frame", Req}, {"title", Req}, {"all_classes"}, {"hide_other"}, {"exclude"}};
  Legend l;
  r.record("struct variant ElementKind::Legend", kFields, [&](size_t i) {
    switch (i) {
      case 0: l.frame = element_id(r); break;
      case 1: l.title = r.text(); break;
      case 2: l.all_classes = r.boolean(); break;
      case 3: l.hide_other = r.boolean(); break;
      case 4: r.list([&] { l.exclude.push_back(r.text()); }); break;
    }
  });
  return l;
}

Colorbar read_colorbar(Reader& r) {
  static constexpr F kFields[] = {{"frame", Req}, {"layer"},      {"title"},    {"orientation"},
                                  {"ticks"},      {"tick_side"},  {"reverse"}};
  Colorbar c;
  r.record("struct variant ElementKind::Colorbar", kFields, [&](size_t i) {
    switch (i) {
      case 0: c.frame = element_id(r); break;
      case 1: c.layer = r.opt_text(); break;
      case 2: c.title = r.text(); break;
      case 3: c.orientation = read_unit(r, kOrientations); break;
      case 4: c.ticks = count(r); break;
      case 5: c.tick_side = read_unit(r, kTickSides); break;
      case 6: c.reverse = r.boolean(); break;
    }
  });
  return c;
}

TextElement read_text_element(Reader& r) {
  static constexpr F kFields[] = {{"text", Req}, {"size", Req},        {"color", Req}, {"bold"},          {"italic"},
                                  {"align"},     {"letter_spacing"},   {"font"},       {"font_name"}};
  TextElement t;
  r.record("struct variant ElementKind::Text", kFields, [&](size_t i) {
    switch (i) {
      case 0: t.text = r.text(); break;
      case 1: t.size = r.f64(); break;
      case 2: t.color = read_rgba(r); break;
      case 3: t.bold = r.boolean(); break;
      case 4: t.italic = r.boolean(); break;
      case 5: t.align = read_unit(r, kAligns); break;
      case 6: t.letter_spacing = r.f64(); break;
      case 7: t.font = kFontSpellingMember[r.unit_enum(kFontSpellings)]; break;
      case 8: t.font_name = lenient_font_name(r); break;
    }
  });
  return t;
}

Picture read_picture(Reader& r) {
  static constexpr F kFields[] = {{"image", Req}};
  Picture p;
  r.record("struct variant ElementKind::Picture", kFields, [&](size_t) { p.image = r.text(); });
  return p;
}

TableElement read_table(Reader& r) {
  static constexpr F kFields[] = {{"frame", Req}, {"layer", Req}, {"rows"}};
  TableElement t;
  r.record("struct variant ElementKind::Table", kFields, [&](size_t i) {
    switch (i) {
      case 0: t.frame = element_id(r); break;
      case 1: t.layer = r.text(); break;
      case 2: t.rows = count(r); break;
    }
  });
  return t;
}

Chart read_chart(Reader& r) {
  static constexpr F kFields[] = {{"frame", Req}, {"layer", Req}, {"field", Req}, {"label"}};
  Chart c;
  r.record("struct variant ElementKind::Chart", kFields, [&](size_t i) {
    switch (i) {
      case 0: c.frame = element_id(r); break;
      case 1: c.layer = r.text(); break;
      case 2: c.field = r.text(); break;
      case 3: c.label = r.opt_text(); break;
    }
  });
  return c;
}

Rectangle read_rectangle(Reader& r) {
  static constexpr F kFields[] = {{"fill", Req}, {"outline", Req}, {"width", Req}, {"radius"}};
  Rectangle x;
  r.record("struct variant ElementKind::Rectangle", kFields, [&](size_t i) {
    switch (i) {
      case 0: x.fill = read_rgba(r); break;
      case 1: x.outline = read_rgba(r); break;
      case 2: x.width = r.f64(); break;
      case 3: x.radius = r.f64(); break;
    }
  });
  return x;
}

Ellipse read_ellipse(Reader& r) {
  static constexpr F kFields[] = {{"fill", Req}, {"outline", Req}, {"width", Req}};
  Ellipse x;
  r.record("struct variant ElementKind::Ellipse", kFields, [&](size_t i) {
    switch (i) {
      case 0: x.fill = read_rgba(r); break;
      case 1: x.outline = read_rgba(r); break;
      case 2: x.width = r.f64(); break;
    }
  });
  return x;
}

LineElement read_line(Reader& r) {
  static constexpr F kFields[] = {{"color", Req}, {"width", Req}, {"dir"}, {"head"}};
  LineElement x;
  r.record("struct variant ElementKind::Line", kFields, [&](size_t i) {
    switch (i) {
      case 0: x.color = read_rgba(r); break;
      case 1: x.width = r.f64(); break;
      case 2: x.dir = read_unit(r, kLineDirs); break;
      case 3: x.head = read_unit(r, kLineEnds); break;
    }
  });
  return x;
}

}  // namespace

void write_grid(const Grid& g, std::string& out) {
  Obj o(out);
  o.f64("step", g.step);
  write_rgba(g.color, o.key("color"));
  o.boolean("labels", g.labels);
  o.text("style", name_of(kGridStyles, g.style));
  o.f64("tick_length", g.tick_length);
  o.f64("width", g.width);
  o.text("format", name_of(kGridFormats, g.format));
  o.boolean("hemisphere", g.hemisphere);
  write_edges(g.edges, o.key("edges"));
  o.text("label_orientation", name_of(kOrientations, g.label_orientation));
  if (g.kind == GridKind::Measured) o.text("kind", "measured");
  if (g.crs) o.text("crs", *g.crs);
  if (g.short_labels) o.boolean("short", true);
  o.end();
}

Grid read_grid(Reader& r) {
  static constexpr F kFields[] = {{"step"},   {"color", Req},        {"labels"}, {"style"},    {"tick_length"},
                                  {"width"},  {"format"},            {"hemisphere"}, {"edges"}, {"label_orientation"},
                                  {"kind"},   {"crs"},          {"short"}};
  Grid g;
  r.record("struct Grid", kFields, [&](size_t i) {
    switch (i) {
      case 0: g.step = r.f64(); break;
      case 1: g.color = read_rgba(r); break;
      case 2: g.labels = r.boolean(); break;
      case 3: g.style = read_unit(r, kGridStyles); break;
      case 4: g.tick_length = r.f64(); break;
      case 5: g.width = r.f64(); break;
      case 6: g.format = read_unit(r, kGridFormats); break;
      case 7: g.hemisphere = r.boolean(); break;
      case 8: g.edges = read_edges(r); break;
      case 9: g.label_orientation = read_unit(r, kOrientations); break;
      case 10: g.kind = static_cast<GridKind>(read_unit(r, kGridKinds)); break;
      case 11: g.crs = r.opt_text(); break;
      case 12: g.short_labels = r.boolean(); break;
    }
  });
  return g;
}

void write_element_kind(const ElementKind& k, std::string& out) {
  out += '{';
  write_text(kKinds[k.index()], out);
  out += ':';
  std::visit(KindWriter{out}, k);
  out += '}';
}

ElementKind read_element_kind(Reader& r) {
  ElementKind k;
  static constexpr bool kStruct[] = {true, true, true, true, true, true, true, true, true, true, true, true};
  r.tagged_enum(
      kKinds, kAllContent,
      [&](size_t i) {
        switch (i) {
          case 0: k = read_map_frame(r); break;
          case 1: k = read_north_arrow(r); break;
          case 2: k = read_scale_bar(r); break;
          case 3: k = read_legend(r); break;
          case 4: k = read_colorbar(r); break;
          case 5: k = read_text_element(r); break;
          case 6: k = read_picture(r); break;
          case 7: k = read_table(r); break;
          case 8: k = read_chart(r); break;
          case 9: k = read_rectangle(r); break;
          case 10: k = read_ellipse(r); break;
          default: k = read_line(r); break;
        }
      },
      kStruct);
  return k;
}

void write_element(const Element& e, std::string& out) {
  Obj o(out);
  o.u64("id", e.id);
  o.text("name", e.name);
  o.f64("x", e.x);
  o.f64("y", e.y);
  o.f64("w", e.w);
  o.f64("h", e.h);
  o.boolean("visible", e.visible);
  if (e.locked) o.boolean("locked", true);
  write_element_kind(e.kind, o.key("kind"));
  o.end();
}

Element read_element(Reader& r) {
  static constexpr F kFields[] = {{"id", Req}, {"name", Req}, {"x", Req},      {"y", Req},   {"w", Req},
                                  {"h", Req},  {"visible"},   {"locked"},      {"kind", Req}};
  Element e;
  r.record("struct Element", kFields, [&](size_t i) {
    switch (i) {
      case 0: e.id = element_id(r); break;
      case 1: e.name = r.text(); break;
      case 2: e.x = r.f64(); break;
      case 3: e.y = r.f64(); break;
      case 4: e.w = r.f64(); break;
      case 5: e.h = r.f64(); break;
      case 6: e.visible = r.boolean(); break;
      case 7: e.locked = r.boolean(); break;
      case 8: e.kind = read_element_kind(r); break;
    }
  });
  return e;
}

void write_map_series(const MapSeries& s, std::string& out) {
  Obj o(out);
  o.u64("frame", s.frame);
  o.text("layer", s.layer);
  o.text("name_field", s.name_field);
  o.f64("margin", s.margin);
  o.u64("page", s.page);
  o.end();
}

MapSeries read_map_series(Reader& r) {
  static constexpr F kFields[] = {{"frame", Req}, {"layer", Req}, {"name_field"}, {"margin"}, {"page"}};
  MapSeries s;
  r.record("struct MapSeries", kFields, [&](size_t i) {
    switch (i) {
      case 0: s.frame = element_id(r); break;
      case 1: s.layer = r.text(); break;
      case 2: s.name_field = r.text(); break;
      case 3: s.margin = r.f64(); break;
      case 4: s.page = r.unsigned_int(UINT64_MAX, "usize"); break;
    }
  });
  return s;
}

void write_layout(const Layout& l, std::string& out) {
  Obj o(out);
  o.text("name", l.name);
  o.f64("width", l.width);
  o.f64("height", l.height);
  {
    std::string& s = o.key("elements");
    s += '[';
    for (size_t i = 0; i < l.elements.size(); ++i) {
      if (i) s += ',';
      write_element(l.elements[i], s);
    }
    s += ']';
  }
  if (l.series) write_map_series(*l.series, o.key("series"));
  else o.null("series");
  if (!l.guides.x.empty() || !l.guides.y.empty()) {
    Obj g(o.key("guides"));
    write_f64_list(l.guides.x, g.key("x"));
    write_f64_list(l.guides.y, g.key("y"));
    g.end();
  }
  if (l.decimal_comma) o.boolean("decimal_comma", true);
  o.u64("next_id", l.next_id);
  o.end();
}

Layout read_layout(Reader& r) {
  static constexpr F kFields[] = {{"name", Req}, {"width", Req}, {"height", Req},        {"elements", Req},
                                  {"series"},     {"guides"},   {"decimal_comma"},      {"next_id"}};
  static constexpr F kGuideFields[] = {{"x"}, {"y"}};
  Layout l;
  l.next_id = 0;
  r.record("struct Layout", kFields, [&](size_t i) {
    switch (i) {
      case 0: l.name = r.text(); break;
      case 1: l.width = r.f64(); break;
      case 2: l.height = r.f64(); break;
      case 3: r.list([&] { l.elements.push_back(read_element(r)); }); break;
      case 4: l.series = r.take_null() ? std::nullopt : std::optional<MapSeries>(read_map_series(r)); break;
      case 5:
        r.record("struct Guides", kGuideFields, [&](size_t k) {
          (k == 0 ? l.guides.x : l.guides.y) = read_f64_list(r);
        });
        break;
      case 6: l.decimal_comma = r.boolean(); break;
      case 7: l.next_id = element_id(r); break;
    }
  });
  return l;
}

std::string layout_text(const Layout& l) {
  std::string out;
  write_layout(l, out);
  return out;
}

std::expected<Layout, std::string> layout_from_text(std::string_view text) {
  Layout l;
  if (auto e = read_document(text, [&](Reader& r) { l = read_layout(r); })) return std::unexpected(*e);
  return l;
}

}  // namespace tolvane::map::records

// Maps, layers, tile layers, groups, the time slider and the view settings as
// the project file stores them.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "map/records/editing_records.hpp"
#include "map/records/raster_records.hpp"
#include "map/records/records.hpp"
#include "map/records/terrain_record.hpp"

namespace tolvane::map::records {
namespace {

constexpr std::string_view kBasemaps[] = {"Paper", "Midnight", "Ocean", "Atlas", "Blank"};
constexpr std::string_view kPopupModes[] = {"Topmost", "Visible", "Selectable", "SelectedInContents", "None"};
constexpr std::string_view kBlends[] = {"Normal", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "Difference"};
constexpr std::string_view kNoFill[] = {"Override", "Symbols"};
constexpr std::string_view kTileKinds[] = {"raster", "vector", "style", "pmtiles", "mbtiles", "cog"};
constexpr std::string_view kTimeUnits[] = {"hour", "day", "month", "year"};
constexpr std::string_view kWeather[] = {"None", "Haze", "Fog", "Rain", "Snow"};
constexpr std::string_view kProjections[] = {"WebMercator", "Globe", "Custom"};
constexpr bool kProjectionContent[] = {false, false, true};

// A number that was not finite is stored as null; it reads back as NaN.
double f64_or_nan(Reader& r) { return r.take_null() ? std::nan("") : r.f64(); }

void write_u32_list(const std::vector<uint32_t>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(v[i]);
  }
  out += ']';
}

void write_text_list(const std::vector<std::string>& v, std::string& out) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_text(v[i], out);
  }
  out += ']';
}

std::vector<std::string> read_text_list(Reader& r) {
  std::vector<std::string> v;
  r.list([&] { v.push_back(r.text()); });
  return v;
}

// A record whose owner is another part of the program: kept as it was read.
std::string read_kept(Reader& r) {
  std::string out;
  write_minified(r.raw(), out);
  return out;
}

void write_layer_group(const LayerGroup& g, std::string& out) {
  Obj o(out);
  o.u64("id", g.id);
  o.text("name", g.name);
  o.boolean("visible", g.visible);
  o.boolean("expanded", g.expanded);
  o.f32("transparency", g.transparency);
  o.opt_f64("min_scale", g.min_scale);
  o.opt_f64("max_scale", g.max_scale);
  write_u32_list(g.children, o.key("children"));
  if (g.parent) o.u64("parent", *g.parent);
  o.end();
}

LayerGroup read_layer_group(Reader& r) {
  static constexpr FieldSpec kFields[] = {
      {"id", FieldKind::Required},        {"name", FieldKind::Required},      {"visible", FieldKind::Required},
      {"expanded", FieldKind::Required},  {"transparency", FieldKind::Required}, {"min_scale", FieldKind::Optional},
      {"max_scale", FieldKind::Optional}, {"children", FieldKind::Required},  {"parent", FieldKind::Optional}};
  LayerGroup g;
  r.record("struct LayerGroup", kFields, [&](size_t i) {
    switch (i) {
      case 0: g.id = r.u32(); break;
      case 1: g.name = r.text(); break;
      case 2: g.visible = r.boolean(); break;
      case 3: g.expanded = r.boolean(); break;
      case 4: g.transparency = r.f32(); break;
      case 5: g.min_scale = r.opt_f64(); break;
      case 6: g.max_scale = r.opt_f64(); break;
      case 7: r.list([&] { g.children.push_back(r.u32()); }); break;
      case 8:
        if (!r.take_null()) g.parent = r.u32();
        break;
    }
  });
  return g;
}

void write_service_group(const ServiceGroup& g, std::string& out) {
  Obj o(out);
  o.u64("id", g.id);
  o.text("name", g.name);
  o.text("url", g.address);
  o.text("kind", g.kind);
  o.boolean("expanded", g.expanded);
  std::string& s = o.key("children");
  s += '[';
  for (size_t i = 0; i < g.children.size(); ++i) {
    if (i) s += ',';
    Obj c(s);
    c.u64("layer", g.children[i].layer);
    c.text("collection", g.children[i].collection);
    c.text("source_url", g.children[i].address);
    c.end();
  }
  s += ']';
  o.end();
}

ServiceGroup read_service_group(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"id", FieldKind::Required},   {"name", FieldKind::Required},
                                          {"url", FieldKind::Required},  {"kind", FieldKind::Required},
                                          {"expanded", FieldKind::Required}, {"children", FieldKind::Required}};
  static constexpr FieldSpec kChild[] = {{"layer", FieldKind::Required}, {"collection", FieldKind::Required},
                                         {"source_url", FieldKind::Required}};
  ServiceGroup g;
  r.record("struct ServiceGroup", kFields, [&](size_t i) {
    switch (i) {
      case 0: g.id = r.u32(); break;
      case 1: g.name = r.text(); break;
      case 2: g.address = r.text(); break;
      case 3: g.kind = r.text(); break;
      case 4: g.expanded = r.boolean(); break;
      case 5:
        r.list([&] {
          ServiceChild c;
          r.record("struct ServiceChild", kChild, [&](size_t k) {
            if (k == 0) c.layer = r.u32();
            if (k == 1) c.collection = r.text();
            if (k == 2) c.address = r.text();
          });
          g.children.push_back(std::move(c));
        });
        break;
    }
  });
  return g;
}

void write_view_settings(const ViewSettings& v, std::string& out) {
  Obj o(out);
  {
    const ViewEffects& e = v.effects;
    Obj f(o.key("effects"));
    f.boolean("stars", e.stars);
    f.opt_f64("sun_time", e.sun_time);
    f.text("weather", kWeather[static_cast<size_t>(e.weather)]);
    f.boolean("vignette", e.vignette);
    f.boolean("edges", e.edges);
    f.boolean("tilt_shift", e.tilt_shift);
    f.boolean("grain", e.grain);
    f.f64("brightness", e.brightness);
    f.f64("contrast", e.contrast);
    f.f64("saturation", e.saturation);
    f.f64("sepia", e.sepia);
    f.end();
  }
  o.boolean("wireframe", v.wireframe);
  o.opt_f64("clip_distance", v.clip_distance);
  if (v.terrain) {
    o.key("terrain") += canonical_terrain(*v.terrain);
  } else {
    o.null("terrain");
  }
  o.end();
}

ViewSettings read_view_settings(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"effects"}, {"wireframe"}, {"clip_distance", FieldKind::Optional},
                                          {"terrain", FieldKind::Optional}};
  static constexpr FieldSpec kEffects[] = {{"stars"},   {"sun_time", FieldKind::Optional}, {"weather"}, {"vignette"},
                                           {"edges"},   {"tilt_shift"}, {"grain"},   {"brightness"},
                                           {"contrast"}, {"saturation"}, {"sepia"}};
  ViewSettings v;
  r.record("struct ViewSettings", kFields, [&](size_t i) {
    switch (i) {
      case 0: {
        ViewEffects& e = v.effects;
        r.record("struct ViewEffects", kEffects, [&](size_t k) {
          switch (k) {
            case 0: e.stars = r.boolean(); break;
            case 1: e.sun_time = r.opt_f64(); break;
            case 2: e.weather = static_cast<Weather>(r.unit_enum(kWeather)); break;
            case 3: e.vignette = r.boolean(); break;
            case 4: e.edges = r.boolean(); break;
            case 5: e.tilt_shift = r.boolean(); break;
            case 6: e.grain = r.boolean(); break;
            case 7: e.brightness = r.f64(); break;
            case 8: e.contrast = r.f64(); break;
            case 9: e.saturation = r.f64(); break;
            case 10: e.sepia = r.f64(); break;
          }
        });
        break;
      }
      case 1: v.wireframe = r.boolean(); break;
      case 2: v.clip_distance = r.opt_f64(); break;
      case 3:
        if (!r.take_null()) {
          std::string stored;
          write_terrain(read_terrain(r), stored);
          v.terrain = std::move(stored);
        }
        break;
    }
  });
  return v;
}

void write_display_filter(const DisplayFilter& f, std::string& out) {
  Obj o(out);
  o.text("name", f.name);
  o.opt_f64("min_scale", f.min_scale);
  o.opt_f64("max_scale", f.max_scale);
  o.text("where", f.where);
  o.end();
}

DisplayFilter read_display_filter(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"name", FieldKind::Required}, {"min_scale", FieldKind::Optional},
                                          {"max_scale", FieldKind::Optional}, {"where", FieldKind::Required}};
  DisplayFilter f;
  r.record("struct DisplayFilter", kFields, [&](size_t i) {
    if (i == 0) f.name = r.text();
    if (i == 1) f.min_scale = r.opt_f64();
    if (i == 2) f.max_scale = r.opt_f64();
    if (i == 3) f.where = r.text();
  });
  return f;
}

void write_symbol_by(const SymbolBy& s, std::string& out) {
  Obj o(out);
  if (s.size) o.text("size", *s.size);
  if (s.fill) o.text("fill", *s.fill);
  if (s.stroke) o.text("stroke", *s.stroke);
  if (s.stroke_width) o.text("stroke_width", *s.stroke_width);
  if (s.angle) o.text("angle", *s.angle);
  o.end();
}

SymbolBy read_symbol_by(Reader& r) {
  static constexpr std::string_view kKeys[] = {"size", "fill", "stroke", "stroke_width", "angle"};
  SymbolBy s;
  std::optional<std::string>* slots[] = {&s.size, &s.fill, &s.stroke, &s.stroke_width, &s.angle};
  read_lenient_expressions(r, kKeys, ExpressionLimit::Characters, slots);
  return s;
}

// The lenient reading of a layer's marker rotation: anything unusable is none.
std::optional<MarkerRotation> read_marker_rotation(Reader& r) {
  auto j = r.value();
  const nlohmann::json* field = nullptr;
  bool ccw = false;
  if (j.is_object()) {
    auto f = j.find("field");
    if (f == j.end()) return std::nullopt;
    field = &*f;
    auto c = j.find("counterclockwise");
    if (c != j.end()) {
      if (!c->is_boolean()) return std::nullopt;
      ccw = c->get<bool>();
    }
  } else if (j.is_array() && !j.empty() && j.size() <= 2) {
    field = &j[0];
    if (j.size() == 2) {
      if (!j[1].is_boolean()) return std::nullopt;
      ccw = j[1].get<bool>();
    }
  } else {
    return std::nullopt;
  }
  if (!field->is_string()) return std::nullopt;
  std::string name = field->get<std::string>();
  size_t n = 0;
  for (unsigned char ch : name) n += (ch & 0xC0) != 0x80;
  if (name.empty() || n > 256) return std::nullopt;
  return MarkerRotation{std::move(name), ccw};
}

void write_kept_or_null(const std::string& kept, std::string& out) {
  if (kept.empty()) {
    out += "null";
  } else {
    out += kept;
  }
}

}  // namespace

void write_coord(double x, double y, std::string& out) {
  Obj o(out);
  o.f64("x", x);
  o.f64("y", y);
  o.end();
}

std::array<double, 2> read_coord(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"x", FieldKind::Required}, {"y", FieldKind::Required}};
  std::array<double, 2> c{0, 0};
  r.record("struct Coord", kFields, [&](size_t i) { c[i] = r.f64(); });
  return c;
}


void write_camera(const Camera& c, std::string& out) {
  Obj o(out);
  write_coord(c.center[0], c.center[1], o.key("center"));
  o.f64("res", c.res);
  o.f64("bearing", c.bearing);
  o.f64("pitch", c.pitch);
  o.end();
}

Camera read_camera(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"center", FieldKind::Required}, {"res", FieldKind::Required},
                                          {"bearing", FieldKind::Required}, {"pitch", FieldKind::Required}};
  Camera c;
  r.record("struct Camera", kFields, [&](size_t i) {
    if (i == 0) c.center = read_coord(r);
    if (i == 1) c.res = f64_or_nan(r);
    if (i == 2) c.bearing = f64_or_nan(r);
    if (i == 3) c.pitch = f64_or_nan(r);
  });
  return c;
}

void write_tile_layer(const TileLayer& t, std::string& out) {
  Obj o(out);
  o.text("name", t.name);
  o.text("kind", kTileKinds[static_cast<size_t>(t.kind)]);
  o.text("url", t.url);
  if (t.bounds) {
    std::string& s = o.key("bounds");
    s += '[';
    for (size_t i = 0; i < 4; ++i) {
      if (i) s += ',';
      format_f64((*t.bounds)[i], s);
    }
    s += ']';
  }
  if (!t.subdomains.empty()) write_text_list(t.subdomains, o.key("subdomains"));
  o.u64("minZoom", t.min_zoom);
  o.u64("maxZoom", t.max_zoom);
  o.u64("tileSize", t.tile_size);
  if (t.tms) o.boolean("tms", true);
  o.text("attribution", t.attribution);
  o.boolean("visible", t.visible);
  o.f32("opacity", t.opacity);
  if (t.overlay) o.boolean("overlay", true);
  if (t.over) o.u64("over", *t.over);
  if (t.blend != 0 && t.blend < 7) o.text("blend", kBlends[t.blend]);
  if (!t.id.empty()) o.text("id", t.id);
  if (!t.layers.empty()) write_text_list(t.layers, o.key("layers"));
  if (!t.style_layers.empty()) o.text("styleLayers", t.style_layers);
  if (!t.hidden_layers.empty()) write_text_list(t.hidden_layers, o.key("hiddenLayers"));
  if (t.time_url) o.text("timeUrl", *t.time_url);
  if (!(t.time_at == 0)) o.f64("timeAt", t.time_at);
  if (!t.time_urls.empty()) {
    std::string& s = o.key("timeUrls");
    s += '[';
    for (size_t i = 0; i < t.time_urls.size(); ++i) {
      if (i) s += ',';
      s += '[';
      format_f64(t.time_urls[i].at, s);
      s += ',';
      write_text(t.time_urls[i].url, s);
      s += ']';
    }
    s += ']';
  }
  if (!t.legends.empty()) {
    std::string& s = o.key("legends");
    s += '[';
    for (size_t i = 0; i < t.legends.size(); ++i) {
      if (i) s += ',';
      Obj l(s);
      l.text("url", t.legends[i].url);
      if (t.legends[i].min_scale) l.f64("minScale", *t.legends[i].min_scale);
      if (t.legends[i].max_scale) l.f64("maxScale", *t.legends[i].max_scale);
      l.end();
    }
    s += ']';
  }
  if (t.expanded) o.boolean("expanded", true);
  if (t.single_image) o.boolean("singleImage", true);
  o.end();
}

TileLayer read_tile_layer(Reader& r) {
  static constexpr FieldSpec kFields[] = {
      {"name", FieldKind::Required}, {"kind", FieldKind::Required}, {"url", FieldKind::Required},
      {"bounds", FieldKind::Optional}, {"subdomains"}, {"minZoom"}, {"maxZoom"}, {"tileSize"}, {"tms"},
      {"attribution"}, {"visible"}, {"opacity"}, {"overlay"}, {"over", FieldKind::Optional}, {"blend"}, {"id"},
      {"layers"}, {"styleLayers"}, {"hiddenLayers"}, {"timeUrl", FieldKind::Optional}, {"timeAt"},
      {"timeUrls"}, {"legends"}, {"expanded"}, {"singleImage"}};
  TileLayer t;
  t.max_zoom = 19;
  r.record("struct TileLayer", kFields, [&](size_t i) {
    switch (i) {
      case 0: t.name = r.text(); break;
      case 1: t.kind = static_cast<TileKind>(r.unit_enum(kTileKinds)); break;
      case 2: t.url = r.text(); break;
      case 3: {
        if (r.take_null()) break;
        std::array<double, 4> b{};
        size_t n = 0;
        size_t at = r.pos();
        r.list(
            [&] {
              if (n >= 4) r.fail("invalid length 5, expected an array of length 4");
              b[n++] = r.f64();
            },
            "an array of length 4");
        if (n != 4) r.fail_at(at, fmt::format("invalid length {}, expected an array of length 4", n));
        t.bounds = b;
        break;
      }
      case 4: t.subdomains = read_text_list(r); break;
      case 5: t.min_zoom = r.u8(); break;
      case 6: t.max_zoom = r.u8(); break;
      case 7: t.tile_size = r.u32(); break;
      case 8: t.tms = r.boolean(); break;
      case 9: t.attribution = r.text(); break;
      case 10: t.visible = r.boolean(); break;
      case 11: t.opacity = r.f32(); break;
      case 12: t.overlay = r.boolean(); break;
      case 13:
        if (!r.take_null()) t.over = r.u32();
        break;
      case 14: t.blend = static_cast<uint8_t>(r.unit_enum(kBlends)); break;
      case 15: t.id = r.text(); break;
      case 16: t.layers = read_text_list(r); break;
      case 17: t.style_layers = r.text(); break;
      case 18: t.hidden_layers = tile_layers::normalize_hidden_layers(r.value()); break;
      case 19: t.time_url = r.opt_text(); break;
      case 20: t.time_at = f64_or_nan(r); break;
      case 21:
        r.list([&] {
          static constexpr FieldSpec kPair[] = {{"0", FieldKind::Required}, {"1", FieldKind::Required}};
          TimeStep s;
          if (r.peek() != '[') r.invalid_type("a tuple of size 2");
          r.record("a tuple of size 2", kPair, [&](size_t k) {
            if (k == 0) s.at = f64_or_nan(r);
            if (k == 1) s.url = r.text();
          });
          t.time_urls.push_back(std::move(s));
        });
        break;
      case 22:
        r.list([&] {
          static constexpr FieldSpec kLegend[] = {{"url", FieldKind::Required}, {"minScale", FieldKind::Optional},
                                                  {"maxScale", FieldKind::Optional}};
          TileLegend l;
          r.record("struct TileLegend", kLegend, [&](size_t k) {
            if (k == 0) l.url = r.text();
            if (k == 1) l.min_scale = r.opt_f64();
            if (k == 2) l.max_scale = r.opt_f64();
          });
          t.legends.push_back(std::move(l));
        });
        break;
      case 23: t.expanded = r.boolean(); break;
      case 24: t.single_image = r.boolean(); break;
    }
  });
  return t;
}

void write_time_slider(const TimeSlider& t, std::string& out) {
  Obj o(out);
  o.f64("start", t.start);
  o.f64("end", t.end);
  o.f64("current", t.current);
  o.text("unit", kTimeUnits[static_cast<size_t>(t.unit)]);
  o.u64("interval", t.interval);
  if (!t.dates.empty()) {
    std::string& s = o.key("dates");
    s += '[';
    for (size_t i = 0; i < t.dates.size(); ++i) {
      if (i) s += ',';
      format_f64(t.dates[i], s);
    }
    s += ']';
  }
  o.u64("before", t.before);
  o.u64("after", t.after);
  o.boolean("cumulative", t.cumulative);
  o.u64("speed_ms", t.speed_ms);
  o.boolean("loop", t.loop);
  if (!t.format.empty()) o.text("format", t.format);
  o.end();
}

TimeSlider read_time_slider(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"start"},  {"end"},        {"current"},  {"unit"},
                                          {"interval"}, {"dates"},    {"before"},   {"after"},
                                          {"cumulative"}, {"speed_ms"}, {"loop"},   {"format"}};
  TimeSlider t;
  r.record("struct TimeSlider", kFields, [&](size_t i) {
    switch (i) {
      case 0: t.start = f64_or_nan(r); break;
      case 1: t.end = f64_or_nan(r); break;
      case 2: t.current = f64_or_nan(r); break;
      case 3: t.unit = static_cast<TimeUnit>(r.unit_enum(kTimeUnits)); break;
      case 4: t.interval = r.u32(); break;
      case 5: r.list([&] { t.dates.push_back(f64_or_nan(r)); }); break;
      case 6: t.before = r.u32(); break;
      case 7: t.after = r.u32(); break;
      case 8: t.cumulative = r.boolean(); break;
      case 9: t.speed_ms = r.u32(); break;
      case 10: t.loop = r.boolean(); break;
      case 11: t.format = r.text(); break;
    }
  });
  return t;
}

void write_layer(const Layer& l, std::string& out) {
  Obj o(out);
  o.u64("id", l.id);
  o.text("name", l.name);
  o.boolean("visible", l.visible);
  write_dataset(l.dataset, l.features_from_source, o.key("dataset"));
  write_renderer(l.renderer, o.key("renderer"));
  write_labeling(l.labels, o.key("labels"));
  o.f32("transparency", l.transparency);
  o.opt_f64("min_scale", l.min_scale);
  o.opt_f64("max_scale", l.max_scale);
  o.opt_text("definition_query", l.definition_query);
  if (l.time) {
    Obj t(o.key("time"));
    t.text("field", l.time->field);
    t.end();
  }
  {
    std::string& s = o.key("selection");
    s += '[';
    for (size_t i = 0; i < l.selection.size(); ++i) {
      if (i) s += ',';
      s += std::to_string(l.selection[i]);
    }
    s += ']';
  }
  o.boolean("expanded", l.expanded);
  o.boolean("selectable", l.selectable);
  o.boolean("graphics", l.graphics);
  o.text("blend", kBlends[l.blend < 7 ? l.blend : 0]);
  o.opt_text("mask", l.mask);
  {
    std::string& s = o.key("display_filters");
    s += '[';
    for (size_t i = 0; i < l.display_filters.size(); ++i) {
      if (i) s += ',';
      write_display_filter(l.display_filters[i], s);
    }
    s += ']';
  }
  write_kept_or_null(l.aggregation ? l.aggregation->settings : std::string(), o.key("aggregation"));
  write_kept_or_null(l.extrusion ? l.extrusion->settings : std::string(), o.key("extrusion"));
  if (!l.line_strokes.empty()) {
    std::string& s = o.key("line_strokes");
    s += '[';
    for (size_t i = 0; i < l.line_strokes.size(); ++i) {
      if (i) s += ',';
      write_line_stroke(l.line_strokes[i], s);
    }
    s += ']';
  }
  if (!l.fill_layers.empty()) write_json(FillLayer::write_list(l.fill_layers), o.key("fill_layers"));
  if (l.no_fill) o.text("no_fill", kNoFill[*l.no_fill ? 1 : 0]);
  if (l.stroke_levels) o.boolean("stroke_levels", true);
  if (l.marker_rotation) {
    Obj m(o.key("marker_rotation"));
    m.text("field", l.marker_rotation->field);
    if (l.marker_rotation->counterclockwise) m.boolean("counterclockwise", true);
    m.end();
  }
  if (l.symbol_by.any()) write_symbol_by(l.symbol_by, o.key("symbol_by"));
  if (l.reference_scale) o.f64("reference_scale", *l.reference_scale);
  o.i64("priority", l.priority);
  if (!l.design.empty()) write_design(l.design, o.key("design"));
  if (l.raster) write_raster_layer(*l.raster, o.key("raster"));
  if (l.source) write_source_layer(*l.source, o.key("source"));
  if (l.postgis) write_postgis_edit(*l.postgis, o.key("postgis"));
  if (l.gpkg) write_gpkg_edit(*l.gpkg, o.key("gpkg"));
  // View reads are left out, so drawing or exporting never changes a save.
  o.u64("geometry_rev", l.geometry_rev >= l.view_read_revs ? l.geometry_rev - l.view_read_revs : 0);
  o.end();
}

Layer read_layer(Reader& r) {
  static constexpr FieldSpec kFields[] = {
      {"id", FieldKind::Required},        {"name", FieldKind::Required},
      {"visible", FieldKind::Required},   {"dataset", FieldKind::Required},
      {"renderer", FieldKind::Required},  {"labels"},
      {"transparency", FieldKind::Required}, {"min_scale", FieldKind::Optional},
      {"max_scale", FieldKind::Optional}, {"definition_query", FieldKind::Optional},
      {"time", FieldKind::Optional},      {"selection"},
      {"expanded"},                       {"selectable"},
      {"graphics"},                       {"blend"},
      {"mask", FieldKind::Optional},      {"display_filters"},
      {"aggregation", FieldKind::Optional}, {"extrusion", FieldKind::Optional},
      {"line_strokes"},                   {"fill_layers"},
      {"no_fill", FieldKind::Optional},   {"stroke_levels"},
      {"marker_rotation", FieldKind::Optional}, {"symbol_by"},
      {"reference_scale", FieldKind::Optional}, {"priority"},
      {"design"},                         {"raster", FieldKind::Optional},
      {"source", FieldKind::Optional},    {"postgis", FieldKind::Optional},
      {"gpkg", FieldKind::Optional},      {"geometry_rev"}};
  Layer l;
  bool labels_given = false;
  r.record("struct Layer", kFields, [&](size_t i) {
    switch (i) {
      case 0: l.id = r.u32(); break;
      case 1: l.name = r.text(); break;
      case 2: l.visible = r.boolean(); break;
      case 3: l.dataset = read_dataset(r); break;
      case 4: l.renderer = read_renderer(r); break;
      case 5:
        l.labels = read_labeling(r);
        labels_given = true;
        break;
      case 6: l.transparency = r.f32(); break;
      case 7: l.min_scale = r.opt_f64(); break;
      case 8: l.max_scale = r.opt_f64(); break;
      case 9: l.definition_query = r.opt_text(); break;
      case 10: {
        if (r.take_null()) break;
        static constexpr FieldSpec kTime[] = {{"field", FieldKind::Required}};
        TimeBinding t;
        r.record("struct TimeBinding", kTime, [&](size_t) { t.field = r.text(); });
        l.time = std::move(t);
        break;
      }
      case 11: r.list([&] { l.selection.push_back(r.u64()); }); break;
      case 12: l.expanded = r.boolean(); break;
      case 13: l.selectable = r.boolean(); break;
      case 14: l.graphics = r.boolean(); break;
      case 15: l.blend = static_cast<uint8_t>(r.unit_enum(kBlends)); break;
      case 16: l.mask = r.opt_text(); break;
      case 17: r.list([&] { l.display_filters.push_back(read_display_filter(r)); }); break;
      case 18:
        if (!r.take_null()) {
          if (r.peek() != '{' && r.peek() != '[') r.invalid_type("struct Aggregation");
          l.aggregation = Aggregation{read_kept(r)};
        }
        break;
      case 19:
        if (!r.take_null()) {
          if (r.peek() != '{' && r.peek() != '[') r.invalid_type("struct Extrusion");
          l.extrusion = Extrusion{read_kept(r)};
        }
        break;
      case 20: r.list([&] { l.line_strokes.push_back(LineStroke::clamp(read_line_stroke(r))); }); break;
      case 21: l.fill_layers = FillLayer::read_list(r.value()); break;
      case 22: {
        auto j = r.value();
        if (j.is_string()) {
          if (j == "Override") l.no_fill = false;
          if (j == "Symbols") l.no_fill = true;
        } else if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
          if (j.contains("Override")) l.no_fill = false;
          if (j.contains("Symbols")) l.no_fill = true;
        }
        break;
      }
      case 23: l.stroke_levels = r.boolean(); break;
      case 24: l.marker_rotation = read_marker_rotation(r); break;
      case 25: l.symbol_by = read_symbol_by(r); break;
      case 26: l.reference_scale = r.opt_f64(); break;
      case 27: l.priority = r.i32(); break;
      case 28:
        if (r.peek() != '{' && r.peek() != '[') r.invalid_type("struct Design");
        l.design = read_design(r);
        break;
      case 29:
        if (!r.take_null()) l.raster = read_raster_layer(r);
        break;
      case 30:
        if (!r.take_null()) l.source = read_source_layer(r);
        break;
      case 31:
        if (!r.take_null()) l.postgis = read_postgis_edit(r);
        break;
      case 32:
        if (!r.take_null()) l.gpkg = read_gpkg_edit(r);
        break;
      case 33: l.geometry_rev = r.u64(); break;
    }
  });
  if (!labels_given) l.labels = labels::defaults_for_dataset(l.dataset);
  if (l.source) l.features_from_source = true;
  return l;
}

void write_map(const Map& m, std::string& out) {
  Obj o(out);
  o.text("name", m.name);
  {
    std::string& s = o.key("layers");
    s += '[';
    for (size_t i = 0; i < m.layers.size(); ++i) {
      if (i) s += ',';
      write_layer(m.layers[i], s);
    }
    s += ']';
  }
  if (!m.service_groups.empty()) {
    std::string& s = o.key("service_groups");
    s += '[';
    for (size_t i = 0; i < m.service_groups.size(); ++i) {
      if (i) s += ',';
      write_service_group(m.service_groups[i], s);
    }
    s += ']';
  }
  if (!m.groups.empty()) {
    std::string& s = o.key("groups");
    s += '[';
    for (size_t i = 0; i < m.groups.size(); ++i) {
      if (i) s += ',';
      write_layer_group(m.groups[i], s);
    }
    s += ']';
  }
  o.text("basemap", kBasemaps[static_cast<size_t>(m.basemap)]);
  if (!m.tiles.empty()) {
    std::string& s = o.key("tiles");
    s += '[';
    for (size_t i = 0; i < m.tiles.size(); ++i) {
      if (i) s += ',';
      write_tile_layer(m.tiles[i], s);
    }
    s += ']';
  }
  write_camera(m.camera, o.key("camera"));
  {
    std::string& s = o.key("bookmarks");
    s += '[';
    for (size_t i = 0; i < m.bookmarks.size(); ++i) {
      if (i) s += ',';
      Obj b(s);
      b.text("name", m.bookmarks[i].name);
      write_camera(m.bookmarks[i].camera, b.key("camera"));
      if (!m.bookmarks[i].description.empty()) b.text("description", m.bookmarks[i].description);
      b.end();
    }
    s += ']';
  }
  std::string_view g = m.graticule.settings;
  o.boolean("graticule", !(g == "off" || g == "false"));
  switch (m.projection.kind) {
    case ProjectionSetting::Kind::WebMercator: o.text("projection", "WebMercator"); break;
    case ProjectionSetting::Kind::Globe: o.text("projection", "Globe"); break;
    case ProjectionSetting::Kind::Custom: {
      std::string& s = o.key("projection");
      s += "{\"Custom\":";
      write_text(m.projection.text, s);
      s += '}';
      break;
    }
  }
  o.text("popup_mode", kPopupModes[static_cast<size_t>(m.popup_mode)]);
  {
    Obj d(o.key("label_display"));
    d.boolean("paused", m.label_display.paused);
    d.boolean("locked", m.label_display.locked);
    d.boolean("show_unplaced", m.label_display.show_unplaced);
    d.end();
  }
  write_map_editing(m.editing, o.key("editing"));
  if (m.swipe.layer) {
    std::string& s = o.key("swipe");
    s += '[' + std::to_string(*m.swipe.layer) + ',';
    format_f64(m.swipe.position, s);
    s += ']';
  } else {
    o.null("swipe");
  }
  write_view_settings(m.view, o.key("view"));
  if (m.thumbnail) {
    // The thumbnail is stored as text; the model keeps its bytes.
    o.text("thumbnail", std::string_view(reinterpret_cast<const char*>(m.thumbnail->data()), m.thumbnail->size()));
  }
  {
    std::string& s = o.key("animation");
    s += '[';
    for (size_t i = 0; i < m.animation.keyframes.size(); ++i) {
      if (i) s += ',';
      const Keyframe& k = m.animation.keyframes[i];
      Obj kf(s);
      write_coord(k.center[0], k.center[1], kf.key("center"));
      kf.f64("scale", k.scale);
      kf.f64("seconds", k.seconds);
      kf.end();
    }
    s += ']';
  }
  if (m.time) write_time_slider(*m.time, o.key("time"));
  if (m.body != "earth") o.text("body", m.body);
  o.u64("next_layer_id", m.next_layer_id);
  o.end();
}

Map read_map(Reader& r) {
  static constexpr FieldSpec kFields[] = {
      {"name", FieldKind::Required}, {"layers", FieldKind::Required}, {"service_groups"}, {"groups"},
      {"basemap", FieldKind::Required}, {"tiles"}, {"camera", FieldKind::Required}, {"bookmarks"},
      {"graticule"}, {"projection"}, {"popup_mode"}, {"label_display"}, {"editing"},
      {"swipe", FieldKind::Optional}, {"view"}, {"thumbnail", FieldKind::Optional}, {"animation"},
      {"time", FieldKind::Optional}, {"body"}, {"next_layer_id"}};
  Map m = Map::create("");
  m.next_layer_id = 0;
  r.record("struct Map", kFields, [&](size_t i) {
    switch (i) {
      case 0: m.name = r.text(); break;
      case 1: r.list([&] { m.layers.push_back(read_layer(r)); }); break;
      case 2: r.list([&] { m.service_groups.push_back(read_service_group(r)); }); break;
      case 3: r.list([&] { m.groups.push_back(read_layer_group(r)); }); break;
      case 4: m.basemap = static_cast<Basemap>(r.unit_enum(kBasemaps)); break;
      case 5: r.list([&] { m.tiles.push_back(read_tile_layer(r)); }); break;
      case 6: m.camera = read_camera(r); break;
      case 7:
        r.list([&] {
          static constexpr FieldSpec kB[] = {{"name", FieldKind::Required}, {"camera", FieldKind::Required},
                                             {"description"}};
          Bookmark b;
          r.record("struct Bookmark", kB, [&](size_t k) {
            if (k == 0) b.name = r.text();
            if (k == 1) b.camera = read_camera(r);
            if (k == 2) b.description = r.text();
          });
          m.bookmarks.push_back(std::move(b));
        });
        break;
      case 8: m.graticule.settings = r.boolean() ? "" : "off"; break;
      case 9: {
        ProjectionSetting p;
        size_t k = r.tagged_enum(kProjections, kProjectionContent, [&](size_t) { p.text = r.text(); });
        p.kind = static_cast<ProjectionSetting::Kind>(k);
        m.projection = std::move(p);
        break;
      }
      case 10: m.popup_mode = static_cast<PopupMode>(r.unit_enum(kPopupModes)); break;
      case 11: {
        static constexpr FieldSpec kD[] = {{"paused"}, {"locked"}, {"show_unplaced"}};
        r.record("struct LabelDisplay", kD, [&](size_t k) {
          bool b = r.boolean();
          if (k == 0) m.label_display.paused = b;
          if (k == 1) m.label_display.locked = b;
          if (k == 2) m.label_display.show_unplaced = b;
        });
        break;
      }
      case 12:
        m.editing = read_map_editing(r);
        break;
      case 13: {
        if (r.take_null()) break;
        static constexpr FieldSpec kPair[] = {{"0", FieldKind::Required}, {"1", FieldKind::Required}};
        if (r.peek() != '[') r.invalid_type("a tuple of size 2");
        r.record("a tuple of size 2", kPair, [&](size_t k) {
          if (k == 0) m.swipe.layer = r.u32();
          if (k == 1) m.swipe.position = f64_or_nan(r);
        });
        break;
      }
      case 14: m.view = read_view_settings(r); break;
      case 15:
        if (auto t = r.opt_text()) m.thumbnail = std::vector<uint8_t>(t->begin(), t->end());
        break;
      case 16:
        r.list([&] {
          static constexpr FieldSpec kK[] = {{"center", FieldKind::Required}, {"scale", FieldKind::Required},
                                             {"seconds", FieldKind::Required}};
          Keyframe k;
          r.record("struct Keyframe", kK, [&](size_t j) {
            if (j == 0) k.center = read_coord(r);
            if (j == 1) k.scale = f64_or_nan(r);
            if (j == 2) k.seconds = f64_or_nan(r);
          });
          m.animation.keyframes.push_back(k);
        });
        break;
      case 17:
        if (!r.take_null()) m.time = read_time_slider(r);
        break;
      case 18: m.body = r.text(); break;
      case 19: m.next_layer_id = r.u32(); break;
    }
  });
  return m;
}

std::string map_text(const Map& m) {
  std::string out;
  out.reserve(128);
  write_map(m, out);
  return out;
}

std::expected<Map, std::string> map_from_text(std::string_view text) {
  Map m;
  if (auto e = read_document(text, [&](Reader& r) { m = read_map(r); })) return std::unexpected(*e);
  return m;
}

std::string layer_text(const Layer& l) {
  std::string out;
  out.reserve(128);
  write_layer(l, out);
  return out;
}

std::expected<Layer, std::string> layer_from_text(std::string_view text) {
  Layer l;
  if (auto e = read_document(text, [&](Reader& r) { l = read_layer(r); })) return std::unexpected(*e);
  return l;
}

}  // namespace tolvane::map::records

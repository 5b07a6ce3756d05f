#include "engine/sample_atlas.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "data/formats/geojson/read.hpp"
#include "engine/worldview.hpp"
#include "map/map.hpp"
#include "map/symbology/class_method.hpp"
#include "map/symbology/ramp.hpp"
#include "map/symbology/renderer.hpp"
#include "render/sample_data.hpp"
#include "render/world_outline.hpp"

namespace tolvane::engine::project {
namespace {

using map::rgb;

// The regional tile service is a deployment setting; the reserved .invalid
// name never resolves, so nothing is fetched until one is configured.
std::string regional_tile_base() {
  if (const char* v = std::getenv("TOLVANE_REGIONAL_TILES_URL"); v && *v) return v;
  return "https://regional-tiles.invalid";
}

map::Camera camera_at(double lon, double lat, double res) {
  map::Camera c;
  const double r = map::kWebMercatorRadius;
  const double phi = lat * std::numbers::pi / 180.0;
  c.center = {r * lon * std::numbers::pi / 180.0, r * std::log(std::tan(std::numbers::pi / 4 + phi / 2))};
  c.res = res;
  c.bearing = 0;
  c.pitch = 0;
  return c;
}

map::Symbol symbol(map::Rgba fill, map::Rgba outline, float width, float size) {
  map::Symbol s;
  s.fill = fill;
  s.stroke = outline;
  s.stroke_width = width;
  s.size = size;
  return s;
}

// Reads one compiled-in collection and puts it on top of the map; none when it
// does not read (the sample then goes without that layer).
std::optional<uint32_t> add_layer(Map& m, std::string_view text, std::string_view name) {
  auto read = data::geojson::read_text(text, name);
  if (!read) return std::nullopt;
  read->dataset.name = std::string(name);
  uint32_t id = m.allocate_id();
  m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(read->dataset)));
  return id;
}

// The compiled-in cities carry "country" and "population"; the sample's
// styling reads them under the names the populated-places data uses.
void rename_field(data::Dataset& ds, std::string_view from, std::string_view to) {
  for (auto& f : ds.fields)
    if (f.name == from) f.name = std::string(to);
}

void set_outlines(map::Renderer& r, map::Rgba outline, float width) {
  auto fix = [&](map::Symbol& s) {
    s.stroke = outline;
    s.stroke_width = width;
  };
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, map::SingleRenderer>) {
          fix(v.symbol);
        } else if constexpr (std::is_same_v<T, map::UniqueRenderer>) {
          for (auto& c : v.classes) fix(c.second);
          fix(v.other);
        } else if constexpr (std::is_same_v<T, map::GraduatedRenderer>) {
          for (auto& s : v.symbols) fix(s);
        } else {
          fix(v.base);
        }
      },
      r.v);
}

void style_countries(map::Layer& l) {
  const map::Symbol base = symbol(rgb(0xc8c8c8), rgb(0x7d8c96), 0.6f, 0);
  if (auto ramp = map::Ramp::by_name("Lagoon")) {
    auto r = map::Renderer::graduated_for_field(l.dataset, {}, "pop_est", 5, map::ClassMethod::NaturalBreaks,
                                                 *ramp, base);
    if (r) {
      l.renderer = std::move(*r);
      set_outlines(l.renderer, rgb(0x7d8c96), 0.6f);
    }
  }
  l.labels.enabled = true;
  l.labels.base.field = "name";
  l.labels.base.size = 8.5f;
  l.labels.base.color = rgb(0x333a44);
}

void style_cities(map::Layer& l) {
  const map::Symbol base = symbol(rgb(0xe06a3b, 220), rgb(0xffffff), 0.8f, 6.0f);
  if (auto r = map::Renderer::proportional_for_field(l.dataset, {}, "pop_max", base)) {
    if (auto* p = std::get_if<map::ProportionalRenderer>(&r->v)) {
      p->min_size = 3.5f;
      p->max_size = 18.0f;
    }
    l.renderer = std::move(*r);
  }
  l.labels.enabled = false;
  l.labels.base.field = "name";
  l.labels.base.size = 8.0f;
  l.labels.base.color = rgb(0x5a2a14);
  l.labels.base.bold = true;
}

}  // namespace

Map add_regional_basemaps() {
  Map m = Map::create("China");
  m.basemap = map::Basemap::Blank;
  struct Row {
    const char* name;
    const char* path;
    bool visible, overlay;
  };
  static constexpr Row kRows[] = {
      {"Tianditu Streets", "/tiles/vec_w/{z}/{x}/{y}", true, false},
      {"Tianditu Labels", "/tiles/cva_w/{z}/{x}/{y}", true, true},
      {"Tianditu Imagery", "/tiles/img_w/{z}/{x}/{y}", false, false},
      {"Tianditu Image Labels", "/tiles/cia_w/{z}/{x}/{y}", false, true},
      {"Tianditu Terrain", "/tiles/ter_w/{z}/{x}/{y}", false, false},
      {"Tianditu Boundaries", "/tiles/ibo_w/{z}/{x}/{y}", false, true},
      {"Tianditu Boundary Labels", "/tiles/ibo_c/{z}/{x}/{y}", false, true},
  };
  const std::string base = regional_tile_base();
  std::vector<map::TileLayer> made;
  for (const auto& row : kRows) {
    map::TileLayer t;
    t.name = row.name;
    t.kind = map::TileKind::Raster;
    t.url = base + row.path;
    t.bounds = std::array<double, 4>{73.0, 18.0, 135.5, 54.0};
    t.max_zoom = 18;
    t.attribution = "© Tianditu";
    t.visible = row.visible;
    t.overlay = row.overlay;
    t.id = std::string("tianditu-") + std::string(std::string_view(row.path).substr(7, 5));
    made.push_back(std::move(t));
  }
  // Overlays over images: Labels, Image Labels, Boundary Labels, Boundaries,
  // Imagery, Terrain, Streets.
  for (size_t i : {1, 3, 6, 5, 2, 4, 0}) m.tiles.push_back(made[i]);
  // The China boundary data sets are not compiled into this build, so the
  // regional map carries its basemaps only.
  m.camera = camera_at(104, 36, 4200.0);
  m.bookmarks = {map::Bookmark{"China", m.camera, ""}};
  return m;
}

Project sample_world_atlas() {
  Project p = Project::create("World Atlas");
  if (p.maps.empty()) p.maps.push_back(Map::create("Map"));
  if (p.active_map >= p.maps.size()) p.active_map = 0;
  Map& world = p.maps[p.active_map];
  world.name = "World";
  world.basemap = map::Basemap::Ocean;

  const bool china = worldview::get() == worldview::Worldview::China;
  auto countries = add_layer(
      world, render::world_outline_text(china ? render::Worldview::China : render::Worldview::Default),
      "Countries");
  // Lakes and rivers are not compiled into this build; the atlas goes without them.
  std::optional<uint32_t> cities;
  {
    auto read = data::geojson::read_text(render::sample_cities_text(), "Cities");
    if (read) {
      read->dataset.name = "Cities";
      rename_field(read->dataset, "country", "adm0name");
      rename_field(read->dataset, "population", "pop_max");
      uint32_t id = world.allocate_id();
      world.layers.insert(world.layers.begin(), map::Layer::new_for_table(id, std::move(read->dataset)));
      cities = id;
    }
  }
  if (countries)
    if (auto* l = world.layer_by_id(*countries)) style_countries(*l);
  if (cities)
    if (auto* l = world.layer_by_id(*cities)) style_cities(*l);

  world.camera = camera_at(10, 18, 26000.0);
  world.bookmarks = {
      map::Bookmark{"World", camera_at(10, 15, 26000.0), ""},
      map::Bookmark{"Europe", camera_at(12, 50, 5200.0), ""},
      map::Bookmark{"Africa", camera_at(19, 2, 8500.0), ""},
      map::Bookmark{"Americas", camera_at(-80, 12, 15000.0), ""},
      map::Bookmark{"East Asia", camera_at(118, 32, 6500.0), ""},
  };
  p.maps.push_back(add_regional_basemaps());
  if (china) p.active_map = 1;
  return p;
}

}  // namespace tolvane::engine::project

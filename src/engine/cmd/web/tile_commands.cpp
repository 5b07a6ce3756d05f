// The web tile layer commands: add, remove, change, list, expand, pick and
// zoom to a map's tile layers, and the lookup of a tile layer by index, name
// or catalogue id.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/web/recorded_view.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "map/setting_words.hpp"
#include "tiles/cog/display.hpp"
#include "tiles/cog/header.hpp"
#include "tiles/pmtiles/reader.hpp"

namespace tolvane::engine::cmd {
namespace {

using nlohmann::json;

constexpr std::array kSpecs = {
    CommandSpec{"map.addTiles", "Add Tile Layer", "Home › Add", "",
                R"~({"url": "https://…/{z}/{x}/{y}.png" | vector tiles ".pbf" or TileJSON | MapLibre style.json | a PMTiles archive (web address or file path) | an MBTiles file path, "kind"?: "raster"|"vector"|"style"|"pmtiles"|"mbtiles" (guessed from the url), "name"?: text, "bounds"?: [west, south, east, north] (longitude/latitude coverage, when known), "attribution"?: text, "minZoom"?: number, "maxZoom"?: number, "tileSize"?: 256|512 (1024 too for a WMS or map service asked for in Web Mercator by its tiles' box: their pictures are asked for that size), "singleImage"?: bool (a WMS or map service: one picture of the view instead of tiles, so symbols and labels aren't cut at tile edges; tiles on the globe, a tilted map or a projection the service doesn't offer; by default on for one, unless tileSize is given), "tms"?: bool, "subdomains"?: [text], "layers"?: [vector tile layer names, drawn in colours of their own], "styleLayers"?: [MapLibre style layers drawing vector tiles instead (their source is the tiles')], "opacity"?: 0–1, "blend"?: "normal"|"multiply"|"screen"|"overlay"|"darken"|"lighten"|"difference" (how it combines with what is beneath), "overlay"?: bool (on top of the map's layers, as every new layer goes; without it a basemap, under them; one with the same address and role is replaced when it has the same name or the same look), "top"?: bool (on top of the map's layers, as a layer added as data goes; by default an overlay's place), "replace"?: bool (removes the other tile basemaps, not overlays), "id"?: catalog id, "view"?: bool (a MapLibre style: go to the place, zoom, bearing and pitch its root properties give, once it loads), "start"?, "end"?: dates a url with date placeholders ({date:YYYY-MM-DD}, {YYYY}) spans, turning the time slider on (or, when it is on, setting its span), "unit"?, "interval"?, "dates"?: its steps (as in time.set), "legend"?: "the web address of its legend picture (PNG or JPEG)" | [address | {"url": address, "minScale"?: scale denominator, "maxScale"?: one (the scales it is for, from minScale up to below maxScale)}] (at most 16; the Layers pane shows the one for the map's scale under the layer; service.add gives a WMS or WMTS layer its service's)})~",
                nullptr, &map_tiles::add_tiles, true},
    CommandSpec{"map.removeTiles", "Remove Tile Layer", "Home › Add", "",
                R"~({"name"?: text, "index"?: number, "id"?: catalog id} (removes every tile layer when none is given))~",
                nullptr, &map_tiles::remove_tiles, true},
    CommandSpec{"map.setTiles", "Tile Layer Properties", "Home › Add", "",
                R"~({"name"?: text | "index"?: number (0 = top) | "id"?: catalog id, "visible"?: bool, "opacity"?: 0–1, "blend"?: "normal"|"multiply"|"screen"|"overlay"|"darken"|"lighten"|"difference", "move"?: "up"|"down"|"top"|"bottom" (past the next layer in the drawing order of all the map's layers, a feature or raster layer too), "to"?: number (its place in that order among the other layers, 0 = top; the Layers pane lists it), "rename"?: text, "bands"?: [red, green, blue] | [band] (a cloud-optimised GeoTIFF's bands shown, from 1; [] for its own), "range"?: [low, high] (the values shown from black to full colour; null: each band's 2nd–98th percentile), "dequantize"?: "aef" (AlphaEarth's quantised embeddings) | "none", "legend"?: as map.addTiles's, or null for none, "hiddenLayers"?: [source layer name] (vector tiles' source layers not drawn or identified, as map.tiles's sourceLayers names them; replaces the list, [] or null for none), "singleImage"?: bool (as map.addTiles's), "tileSize"?: 256|512|1024 (a WMS or map service asked for in Web Mercator: its tiles' size)})~",
                nullptr, &map_tiles::set_tiles, true},
    CommandSpec{"map.tiles", "Tile Layers", "Home › Add", "", "{}", nullptr, &map_tiles::tiles, false},
    CommandSpec{"map.expandTiles", "Expand Tile Legend", "Layers", "",
                R"~({"name"?: text | "index"?: number (0 = top) | "id"?: catalog id, "on"?: bool (toggles when omitted)} — shows or hides a tile layer's legend and source layers under it in the Layers pane)~",
                nullptr, &map_tiles::expand_tiles, false},
    CommandSpec{"map.selectTiles", "Select Tile Layer", "Layers", "",
                R"~({"name"?: text | "index"?: number (0 = top) | "id"?: catalog id} — picks a tile layer in the Layers pane, leaving no map layer active (picking one ends it): the Selected in Layers pop-up mode identifies it)~",
                nullptr, &map_tiles::select_tiles, false},
    CommandSpec{"map.zoomToTiles", "Zoom To Tile Layer", "Home › Add", "",
                R"~({"name"?: text | "index"?: number (0 = top) | "id"?: catalog id} (advertised service bounds, or the bounds in a PMTiles archive or cloud-optimised GeoTIFF header))~",
                nullptr, &map_tiles::zoom_to_tiles, false},
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_remote(std::string_view url) {
  std::string l = lower_ascii(url.substr(0, 12));
  return l.starts_with("tolvane-s3:") || l.starts_with("http://") || l.starts_with("https://") ||
         l.starts_with("s3://");
}

std::string_view kind_description(map::TileKind k) {
  switch (k) {
    case map::TileKind::Raster: return "Raster tiles (XYZ)";
    case map::TileKind::Vector: return "Vector tiles (MVT)";
    case map::TileKind::Style: return "Map style (JSON)";
    case map::TileKind::Mbtiles: return "MBTiles archive";
    case map::TileKind::Pmtiles: return "PMTiles archive";
    case map::TileKind::Cog: return "Cloud-optimised GeoTIFF";
  }
  return "Raster tiles (XYZ)";
}

std::expected<size_t, std::string> required_layer(const Session& s, const json& params, std::string_view missing) {
  auto found = tiles::find_tile_layer(s, params);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(missing));
  return **found;
}

// A JSON number written as a whole number without fraction, exponent or sign.
std::optional<uint64_t> plain_whole(const json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<uint64_t>();
}

}  // namespace

namespace tiles {

std::span<const CommandSpec> specs() { return kSpecs; }

std::expected<std::optional<size_t>, std::string> find_tile_layer(const Session& s, const json& params) {
  if (!params.is_object()) return std::optional<size_t>{};
  const map::Map& m = s.active_map();
  if (auto i = params::get_f64(params, "index")) {
    if (*i >= 0 && std::trunc(*i) == *i && *i < static_cast<double>(m.tiles.size()))
      return std::optional<size_t>{static_cast<size_t>(*i)};
    return std::unexpected(std::string("no tile layer at that index"));
  }
  if (auto n = params.find("name"); n != params.end() && n->is_string()) {
    std::string want = lower_ascii(data::text::trim(n->get_ref<const std::string&>()));
    for (size_t i = 0; i < m.tiles.size(); ++i)
      if (lower_ascii(m.tiles[i].name) == want) return std::optional<size_t>{i};
    return std::unexpected(fmt::format("no tile layer '{}'", n->get_ref<const std::string&>()));
  }
  if (auto id = params.find("id"); id != params.end() && id->is_string()) {
    for (size_t i = 0; i < m.tiles.size(); ++i)
      if (m.tiles[i].id == id->get_ref<const std::string&>()) return std::optional<size_t>{i};
    return std::unexpected(fmt::format("no tile layer '{}'", id->get_ref<const std::string&>()));
  }
  return std::optional<size_t>{};
}

std::expected<Coverage, std::string> tile_layer_bounds(const map::TileLayer& l) {
  std::array<double, 4> b{};
  if (l.bounds) {
    b = *l.bounds;
  } else if (l.kind == map::TileKind::Pmtiles) {
    auto a = ::tolvane::tiles::pmtiles::archive_if_ready(l.url);
    if (!a) return Coverage{CoverageUnknown{}};
    if (!*a) return std::unexpected(a->error());
    b = (**a)->bounds;
  } else if (l.kind == map::TileKind::Cog) {
    auto h = ::tolvane::tiles::cog::cached_header(l.url);
    if (!h) return Coverage{CoverageUnknown{}};
    if (!*h) return std::unexpected(h->error());
    b = (**h)->lon_lat_bounds;
  } else {
    return std::unexpected(fmt::format("{}: a {} doesn't say what it covers", l.name, kind_description(l.kind)));
  }
  const auto [w, s, e, n] = b;
  bool ok = std::isfinite(w) && std::isfinite(s) && std::isfinite(e) && std::isfinite(n) && w < e && s < n;
  geom::Extent box{std::clamp(w, -180.0, 180.0), std::clamp(s, -85.06, 85.06), std::clamp(e, -180.0, 180.0),
                   std::clamp(n, -85.06, 85.06)};
  if (!ok || box.min_x > box.max_x || box.max_y < box.min_y)
    return std::unexpected(fmt::format("{}: no usable geographic bounds are known", l.name));
  return Coverage{box};
}

std::expected<geom::Extent, std::string> zoom_to_tile_layer(Session& s, size_t index) {
  const map::Map& m = s.active_map();
  if (index >= m.tiles.size()) return std::unexpected(std::string("no tile layer at that index"));
  auto c = tile_layer_bounds(m.tiles[index]);
  if (!c) return std::unexpected(c.error());
  if (std::holds_alternative<CoverageUnknown>(*c))
    return std::unexpected(fmt::format("{}: still being read; try again in a moment", m.tiles[index].name));
  geom::Extent box = std::get<geom::Extent>(*c);
  nav::navigate_active_map(s, box);
  return box;
}

}  // namespace tiles

namespace map_tiles {

CommandResult add_tiles(Session& s, const json& params) {
  auto read = tiles::read_tile_params(s, params);
  if (!read) return std::unexpected(read.error());
  map::TileLayer layer = std::move(read->layer);
  map::Map& m = s.active_map_mut();
  if (read->replace) std::erase_if(m.tiles, [](const map::TileLayer& t) { return !t.overlay; });
  std::erase_if(m.tiles, [&](const map::TileLayer& t) {
    return t.url == layer.url && t.kind == layer.kind && t.overlay == layer.overlay &&
           (t.name == layer.name || t.style_layers == layer.style_layers);
  });
  if (m.tiles.size() >= tiles::kMaxTileLayers)
    return std::unexpected(fmt::format("a map holds at most {} tile layers", tiles::kMaxTileLayers));
  size_t index = 0;
  if (read->top) {
    layer.over = m.layers.empty() ? std::nullopt : std::optional<uint32_t>(m.layers.front().id);
  } else {
    layer.over.reset();
    index = m.tiles.size();
    for (size_t i = 0; i < m.tiles.size(); ++i)
      if (!m.tiles[i].overlay && !m.tiles[i].over) {
        index = i;
        break;
      }
  }
  json out{{"name", layer.name}, {"kind", std::string(map::tile_kind_name(layer.kind))}, {"index", index}};
  if (read->dated) {
    out["url"] = layer.url;
    out["dated"] = true;
  }
  const bool open_archive = layer.kind == map::TileKind::Pmtiles && layer.id.empty() && !is_remote(layer.url);
  const map::TileKind kind = layer.kind;
  const bool wants_view = read->view, no_catalogue = layer.id.empty();
  const std::string address = layer.url;
  m.tiles.insert(m.tiles.begin() + static_cast<ptrdiff_t>(index), std::move(layer));
  m.normalize_tile_anchors();
  // A local archive is read now, so that the first drawing finds its header.
  if (open_archive) (void)::tolvane::tiles::pmtiles::open_blocking(address, std::chrono::seconds(30));
  // A style asked to bring its view, or an archive of no catalogue, brings its place once its data is there.
  if ((kind == map::TileKind::Style && wants_view) || (kind == map::TileKind::Pmtiles && no_catalogue)) {
    record_view(s, address);
    settle_recorded_view(s, std::chrono::nanoseconds(0));
  }
  return out;
}

CommandResult remove_tiles(Session& s, const json& params) {
  auto found = tiles::find_tile_layer(s, params);
  if (!found) return std::unexpected(found.error());
  map::Map& m = s.active_map_mut();
  json removed = json::array();
  if (*found) {
    if (**found >= m.tiles.size()) return std::unexpected(std::string("no tile layer at that index"));
    removed.push_back(m.tiles[**found].name);
    m.tiles.erase(m.tiles.begin() + static_cast<ptrdiff_t>(**found));
  } else {
    for (const auto& t : m.tiles) removed.push_back(t.name);
    m.tiles.clear();
  }
  return json{{"removed", std::move(removed)}};
}

CommandResult set_tiles(Session& s, const json& params) {
  auto idx = required_layer(s, params, "name or index is required");
  if (!idx) return std::unexpected(idx.error());
  std::optional<uint8_t> blend;
  if (auto b = params.find("blend"); b != params.end() && b->is_string()) {
    uint8_t mode = map::blend::parse_mode(b->get_ref<const std::string&>());
    if (mode == 255) return std::unexpected(fmt::format("unknown blend mode '{}'", b->get_ref<const std::string&>()));
    blend = mode;
  }
  // A cloud-optimised GeoTIFF's display settings, kept in its address's fragment.
  const bool display = params.contains("bands") || params.contains("range") || params.contains("dequantize");
  std::optional<std::vector<uint64_t>> bands;
  std::optional<std::optional<std::pair<float, float>>> range;
  std::optional<bool> dequantize;
  if (auto v = params.find("bands"); v != params.end()) {
    const char* bad = "bands is [red, green, blue] or [band], each from 1";
    if (!v->is_array() || (v->size() != 0 && v->size() != 1 && v->size() != 3)) return std::unexpected(std::string(bad));
    bands.emplace();
    for (const auto& b : *v) {
      if (!b.is_number_integer()) return std::unexpected(std::string(bad));
      const int64_t n = b.is_number_unsigned() ? int64_t(std::min<uint64_t>(b.get<uint64_t>(), 65536)) : b.get<int64_t>();
      if (n < 1 || n > 65535) return std::unexpected(std::string(bad));
      bands->push_back(uint64_t(n - 1));
    }
  }
  if (auto v = params.find("range"); v != params.end()) {
    if (v->is_null()) {
      range.emplace();
    } else {
      const char* bad = "range is [low, high], low below high";
      if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
        return std::unexpected(std::string(bad));
      const float lo = static_cast<float>((*v)[0].get<double>()), hi = static_cast<float>((*v)[1].get<double>());
      if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return std::unexpected(std::string(bad));
      range = std::optional<std::pair<float, float>>{std::pair{lo, hi}};
    }
  }
  if (auto v = params.find("dequantize"); v != params.end() && v->is_string()) {
    const auto& word = v->get_ref<const std::string&>();
    if (word == "aef") dequantize = true;
    else if (word == "none") dequantize = false;
    else return std::unexpected(fmt::format("unknown dequantize '{}' (aef or none)", word));
  }
  std::optional<std::vector<map::TileLegend>> legends;
  if (auto v = params.find("legend"); v != params.end()) {
    if (v->is_null()) {
      legends.emplace();
    } else {
      auto l = tiles::parse_legends(*v);
      if (!l) return std::unexpected(l.error());
      legends = std::move(*l);
    }
  }
  std::optional<std::vector<std::string>> hidden;
  if (auto v = params.find("hiddenLayers"); v != params.end()) {
    hidden.emplace();
    if (!v->is_null()) {
      if (v->is_array() && v->size() > 256)
        return std::unexpected(fmt::format("at most {} hidden source layers", 256));
      if (!v->is_array() || !std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_string(); }))
        return std::unexpected(std::string("hiddenLayers is a list of source layer names"));
      for (const auto& e : *v) hidden->push_back(e.get<std::string>());
      *hidden = map::tile_layers::normalize_hidden_layers(*hidden);
    }
  }
  map::Map& m = s.active_map_mut();
  if (*idx >= m.tiles.size()) return std::unexpected(std::string("no tile layer at that index"));
  map::TileLayer& t = m.tiles[*idx];
  if (display && t.kind != map::TileKind::Cog)
    return std::unexpected(std::string("bands, range and dequantize are for a cloud-optimised GeoTIFF's layer"));
  if (hidden && !hidden->empty() && (t.kind == map::TileKind::Raster || t.kind == map::TileKind::Cog))
    return std::unexpected(std::string("hiddenLayers is for vector tiles' source layers"));
  auto single = params::get_bool(params, "singleImage");
  if (single && *single && !(t.kind == map::TileKind::Raster && map::tile_layers::is_export_template(t.url)))
    return std::unexpected(std::string(
        "singleImage is for a layer its service draws on request (a WMS, an ArcGIS map or image service)"));
  std::optional<uint32_t> tile_size;
  if (auto v = params.find("tileSize"); v != params.end() && !v->is_null()) {
    double d = v->is_number() ? v->get<double>() : 0;
    if (d != 256 && d != 512 && d != 1024) return std::unexpected(std::string("tileSize is 256, 512 or 1024"));
    if (!t.is_view_image())
      return std::unexpected(std::string("tileSize is for a WMS or map service layer asked for in Web Mercator"));
    tile_size = static_cast<uint32_t>(d);
  }
  std::optional<std::string> display_url;
  if (display) {
    auto [base, current] = ::tolvane::tiles::cog::parse_fragment_params(t.url);
    if (bands) current.bands = *bands;
    if (range) current.range = *range;
    if (dequantize) current.dequantize = *dequantize;
    // A header already read checks the bands; one still on its way isn't waited for.
    if (auto h = ::tolvane::tiles::cog::cached_header(base); h && *h)
      for (uint64_t b : current.bands)
        if (b >= (**h)->info.bands)
          return std::unexpected(fmt::format("the GeoTIFF has {} bands, not {}", (**h)->info.bands, b + 1));
    display_url = ::tolvane::tiles::cog::address_with_fragment(base, current);
  }
  const bool has_move = params.contains("move") && params["move"].is_string();
  const bool has_to = params.contains("to") && !params["to"].is_null();
  if (has_move && has_to) return std::unexpected(std::string("give move or to, not both"));
  std::optional<uint64_t> to;
  if (has_to) {
    to = plain_whole(params["to"]);
    if (!to) return std::unexpected(std::string("to is a place in the drawing order: a whole number, 0 at the top"));
  }

  if (auto v = params::get_bool(params, "visible")) t.visible = *v;
  if (single) t.single_image = *single;
  if (tile_size) {
    t.tile_size = *tile_size;
    t.apply_tile_size();
  }
  if (legends) t.legends = std::move(*legends);
  if (hidden) t.hidden_layers = std::move(*hidden);
  if (auto o = params::get_f64(params, "opacity")) t.opacity = static_cast<float>(std::clamp(*o, 0.0, 1.0));
  if (blend) t.blend = *blend;
  if (auto r = params.find("rename"); r != params.end() && r->is_string()) {
    std::string_view name = data::text::trim(r->get_ref<const std::string&>());
    if (!name.empty()) t.name = std::string(data::utf8::first_chars(name, 120));
  }
  if (display_url) {
    auto same_settings = [&](const std::string& address) {
      return ::tolvane::tiles::cog::address_with_fragment(::tolvane::tiles::cog::parse_fragment_params(address).first,
                                                           ::tolvane::tiles::cog::parse_fragment_params(*display_url).second);
    };
    t.url = *display_url;
    if (t.time_url) t.time_url = same_settings(*t.time_url);
  }
  if (has_move) {
    if (auto r = m.move_tile_layer(*idx, params["move"].get_ref<const std::string&>()); !r)
      return std::unexpected(r.error());
  } else if (to) {
    if (auto r = m.move_tile_layer_to(*idx, static_cast<size_t>(*to)); !r) return std::unexpected(r.error());
  }
  return tiles::tile_layers_json(s, false);
}

CommandResult tiles(Session& s, const json&) { return tiles::tile_layers_json(s, false); }

CommandResult expand_tiles(Session& s, const json& params) {
  auto idx = required_layer(s, params, "name or index is required");
  if (!idx) return std::unexpected(idx.error());
  map::TileLayer& t = s.active_map_mut().tiles[*idx];
  auto on = params::get_bool(params, "on");
  t.expanded = on ? *on : !t.expanded;
  return json{{"index", *idx}, {"expanded", t.expanded}};
}

CommandResult select_tiles(Session& s, const json& params) {
  auto idx = required_layer(s, params, "name or index is required");
  if (!idx) return std::unexpected(idx.error());
  s.set_selected_layers({}, std::nullopt);
  map::Map& m = s.active_map_mut();
  for (size_t i = 0; i < m.tiles.size(); ++i) m.tiles[i].picked = i == *idx;
  return json{{"index", *idx}};
}

CommandResult zoom_to_tiles(Session& s, const json& params) {
  auto idx = required_layer(s, params, "give the tile layer's name or index");
  if (!idx) return std::unexpected(idx.error());
  auto box = tiles::zoom_to_tile_layer(s, *idx);
  if (!box) return std::unexpected(box.error());
  return json{{"bounds", {box->min_x, box->min_y, box->max_x, box->max_y}}};
}

}  // namespace map_tiles
}  // namespace tolvane::engine::cmd

#include "tiles/source/vector_style.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/mbtiles/source.hpp"
#include "tiles/pmtiles/reader.hpp"
#include "tiles/source/style_addresses.hpp"

namespace tolvane::tiles::tile_source {
namespace {

using nlohmann::json;

constexpr const char* kPalette[8] = {"#e6550d", "#3182bd", "#31a354", "#756bb1",
                                     "#d6616b", "#8c6d31", "#17becf", "#bcbd22"};

constexpr const char* kKnownBasemapLayers[13] = {"water",    "roads",     "place",     "earth",     "places",
                                                 "landuse",  "streets",   "building",  "boundary",  "buildings",
                                                 "landcover", "boundaries", "transportation"};

// The built-in basemap style: layers for the layer names of several vector
// tile schemas at once (OpenMapTiles, Protomaps, Shortbread).
constexpr const char* kBuiltinStyle = R"~({"version": 8, "name": "Tarnwick vector tiles",
"sources": {"vector": {"type": "vector", "tiles": []}},
"layers": [
{"id": "background", "type": "background", "paint": {"background-color": "#f2efe9"}},
{"id": "earth", "type": "fill", "source": "vector", "source-layer": "earth", "paint": {"fill-color": "#f2efe9"}},
{"id": "wood", "type": "fill", "source": "vector", "source-layer": "landcover", "filter": ["match", ["coalesce", ["get", "class"], ["get", "kind"], ""], ["wood", "forest"], true, false], "paint": {"fill-color": "#d6e8c8", "fill-opacity": 0.8}},
{"id": "grass", "type": "fill", "source": "vector", "source-layer": "landcover", "filter": ["match", ["coalesce", ["get", "class"], ["get", "kind"], ""], ["grass", "grassland", "scrub", "farmland", "wetland"], true, false], "paint": {"fill-color": "#e4eed6", "fill-opacity": 0.7}},
{"id": "ice", "type": "fill", "source": "vector", "source-layer": "landcover", "filter": ["match", ["coalesce", ["get", "class"], ["get", "kind"], ""], ["ice", "glacier", "barren", "sand"], true, false], "paint": {"fill-color": "#f8f8f4"}},
{"id": "land-shortbread", "type": "fill", "source": "vector", "source-layer": "land", "filter": ["match", ["get", "kind"], ["forest", "wood", "park", "grass", "meadow", "garden", "recreation_ground", "village_green"], true, false], "paint": {"fill-color": "#dcebcf", "fill-opacity": 0.8}},
{"id": "landuse-park", "type": "fill", "source": "vector", "source-layer": "park", "paint": {"fill-color": "#d8eacb", "fill-opacity": 0.8}},
{"id": "landuse", "type": "fill", "source": "vector", "source-layer": "landuse", "paint": {"fill-color": ["match", ["coalesce", ["get", "class"], ["get", "kind"], ""], ["park", "nature_reserve", "national_park", "protected_area", "garden", "playground", "pitch", "golf_course", "cemetery", "grass", "forest", "wood", "farmland", "meadow"], "#d8eacb", ["residential", "neighbourhood", "suburb", "quarter"], "#ebe7e0", ["industrial", "commercial", "retail", "railway", "garages"], "#e8e3e8", ["hospital", "school", "college", "university", "kindergarten", "stadium"], "#f3e7e0", ["beach", "sand"], "#f6eed8", "#ebe8e2"], "fill-opacity": 0.75}},
{"id": "sites", "type": "fill", "source": "vector", "source-layer": "sites", "paint": {"fill-color": "#ebe5e0", "fill-opacity": 0.6}},
{"id": "water", "type": "fill", "source": "vector", "source-layer": "water", "filter": ["==", ["geometry-type"], "Polygon"], "paint": {"fill-color": "#aad3df"}},
{"id": "ocean", "type": "fill", "source": "vector", "source-layer": "ocean", "paint": {"fill-color": "#aad3df"}},
{"id": "water-polygons", "type": "fill", "source": "vector", "source-layer": "water_polygons", "paint": {"fill-color": "#aad3df"}},
{"id": "waterway", "type": "line", "source": "vector", "source-layer": "waterway", "paint": {"line-color": "#aad3df", "line-width": ["interpolate", ["linear"], ["zoom"], 8, 0.5, 14, ["match", ["get", "class"], ["river", "canal"], 3, 1], 18, ["match", ["get", "class"], ["river", "canal"], 10, 3]]}},
{"id": "water-lines", "type": "line", "source": "vector", "source-layer": "water_lines", "paint": {"line-color": "#aad3df", "line-width": ["interpolate", ["linear"], ["zoom"], 8, 0.5, 14, 2, 18, 6]}},
{"id": "water-protomaps-lines", "type": "line", "source": "vector", "source-layer": "water", "filter": ["==", ["geometry-type"], "LineString"], "paint": {"line-color": "#aad3df", "line-width": ["interpolate", ["linear"], ["zoom"], 8, 0.5, 14, 2, 18, 6]}},
{"id": "aeroway", "type": "fill", "source": "vector", "source-layer": "aeroway", "filter": ["==", ["geometry-type"], "Polygon"], "paint": {"fill-color": "#e4e1ea"}},
{"id": "building", "type": "fill", "source": "vector", "source-layer": "building", "minzoom": 13, "paint": {"fill-color": "#e0d8cf", "fill-outline-color": "#cfc5ba"}},
{"id": "buildings", "type": "fill", "source": "vector", "source-layer": "buildings", "minzoom": 13, "paint": {"fill-color": "#e0d8cf", "fill-outline-color": "#cfc5ba"}},
{"id": "roads-minor", "type": "line", "source": "vector", "source-layer": "transportation", "minzoom": 12, "filter": ["match", ["get", "class"], ["minor", "service", "track", "path", "pedestrian"], true, false], "layout": {"line-cap": "round", "line-join": "round"}, "paint": {"line-color": "#ffffff", "line-width": ["interpolate", ["exponential", 1.5], ["zoom"], 12, 0.5, 16, 4, 20, 18]}},
{"id": "roads-major", "type": "line", "source": "vector", "source-layer": "transportation", "filter": ["match", ["get", "class"], ["motorway", "trunk", "primary", "secondary", "tertiary"], true, false], "layout": {"line-cap": "round", "line-join": "round"}, "paint": {"line-color": ["match", ["get", "class"], ["motorway", "trunk"], "#f6c48a", ["primary"], "#fbdca5", "#ffffff"], "line-width": ["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 10, ["match", ["get", "class"], ["motorway", "trunk"], 2, 1], 16, ["match", ["get", "class"], ["motorway", "trunk", "primary"], 8, 5], 20, 24]}},
{"id": "rail", "type": "line", "source": "vector", "source-layer": "transportation", "minzoom": 11, "filter": ["==", ["get", "class"], "rail"], "paint": {"line-color": "#b4b0aa", "line-width": 1, "line-dasharray": [3, 2]}},
{"id": "protomaps-roads-minor", "type": "line", "source": "vector", "source-layer": "roads", "minzoom": 12, "filter": ["match", ["get", "kind"], ["minor_road", "path", "other"], true, false], "layout": {"line-cap": "round", "line-join": "round"}, "paint": {"line-color": "#ffffff", "line-width": ["interpolate", ["exponential", 1.5], ["zoom"], 12, 0.5, 16, 4, 20, 18]}},
{"id": "protomaps-roads-major", "type": "line", "source": "vector", "source-layer": "roads", "filter": ["match", ["get", "kind"], ["highway", "major_road", "medium_road"], true, false], "layout": {"line-cap": "round", "line-join": "round"}, "paint": {"line-color": ["match", ["get", "kind"], ["highway"], "#f6c48a", ["major_road"], "#fbdca5", "#ffffff"], "line-width": ["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 10, ["match", ["get", "kind"], ["highway"], 2, 1], 16, ["match", ["get", "kind"], ["highway", "major_road"], 8, 5], 20, 24]}},
{"id": "protomaps-rail", "type": "line", "source": "vector", "source-layer": "roads", "minzoom": 11, "filter": ["==", ["get", "kind"], "rail"], "paint": {"line-color": "#b4b0aa", "line-width": 1, "line-dasharray": [3, 2]}},
{"id": "streets-minor", "type": "line", "source": "vector", "source-layer": "streets", "minzoom": 12, "filter": ["match", ["get", "kind"], ["motorway", "trunk", "primary", "secondary", "tertiary", "rail", "light_rail", "subway", "tram"], false, true], "layout": {"line-cap": "round", "line-join": "round"}, "paint": {"line-color": "#ffffff", "line-width": ["interpolate", ["exponential", 1.5], ["zoom"], 12, 0.5, 16, 4, 20, 18]}},
{"id": "streets-major", "type": "line", "source": "vector", "source-layer": "streets", "filter": ["match", ["get", "kind"], ["motorway", "trunk", "primary", "secondary", "tertiary"], true, false], "layout": {"line-cap": "round", "line-join": "round"}, "paint": {"line-color": ["match", ["get", "kind"], ["motorway", "trunk"], "#f6c48a", ["primary"], "#fbdca5", "#ffffff"], "line-width": ["interpolate", ["exponential", 1.5], ["zoom"], 5, 0.5, 10, ["match", ["get", "kind"], ["motorway", "trunk"], 2, 1], 16, ["match", ["get", "kind"], ["motorway", "trunk", "primary"], 8, 5], 20, 24]}},
{"id": "boundary", "type": "line", "source": "vector", "source-layer": "boundary", "filter": ["<=", ["to-number", ["get", "admin_level"]], 4], "paint": {"line-color": "#9e9cab", "line-width": ["match", ["to-number", ["get", "admin_level"]], 2, 1.2, 0.7], "line-dasharray": [4, 2]}},
{"id": "boundaries", "type": "line", "source": "vector", "source-layer": "boundaries", "filter": ["<=", ["to-number", ["coalesce", ["get", "admin_level"], ["get", "kind_detail"], 2]], 4], "paint": {"line-color": "#9e9cab", "line-width": ["match", ["to-number", ["coalesce", ["get", "admin_level"], ["get", "kind_detail"], 2]], 2, 1.2, 0.7], "line-dasharray": [4, 2]}},
{"id": "water-name", "type": "symbol", "source": "vector", "source-layer": "water_name", "layout": {"text-field": ["coalesce", ["get", "name:en"], ["get", "name"]], "text-size": 12, "text-font": ["Italic"]}, "paint": {"text-color": "#4d7fa3", "text-halo-color": "#ffffff", "text-halo-width": 1}},
{"id": "place", "type": "symbol", "source": "vector", "source-layer": "place", "filter": ["match", ["get", "class"], ["country", "state", "city", "town", "village"], true, false], "layout": {"text-field": ["coalesce", ["get", "name:en"], ["get", "name"]], "text-size": ["match", ["get", "class"], "country", 14, "state", 12, "city", 14, "town", 12, 11], "symbol-sort-key": ["match", ["get", "class"], "country", 0, "state", 1, "city", 2, "town", 3, 4], "text-transform": ["match", ["get", "class"], "state", "uppercase", "none"], "text-font": ["match", ["get", "class"], ["country", "city"], ["literal", ["Bold"]], ["literal", ["Regular"]]]}, "paint": {"text-color": ["match", ["get", "class"], ["country", "state"], "#6b6b80", "#333333"], "text-halo-color": "#ffffff", "text-halo-width": 1.2}},
{"id": "places", "type": "symbol", "source": "vector", "source-layer": "places", "filter": ["match", ["get", "kind"], ["country", "region", "locality"], true, false], "layout": {"text-field": ["coalesce", ["get", "name:en"], ["get", "name"]], "text-size": ["match", ["get", "kind"], "country", 14, "region", 12, 12], "symbol-sort-key": ["coalesce", ["get", "min_zoom"], ["match", ["get", "kind"], "country", 0, "region", 1, 3]], "text-font": ["match", ["get", "kind"], ["country"], ["literal", ["Bold"]], ["literal", ["Regular"]]]}, "paint": {"text-color": ["match", ["get", "kind"], ["country", "region"], "#6b6b80", "#333333"], "text-halo-color": "#ffffff", "text-halo-width": 1.2}},
{"id": "place-labels", "type": "symbol", "source": "vector", "source-layer": "place_labels", "layout": {"text-field": ["coalesce", ["get", "name_en"], ["get", "name"]], "text-size": ["match", ["get", "kind"], ["capital", "state_capital", "city"], 14, 12], "symbol-sort-key": ["match", ["get", "kind"], "capital", 0, "state_capital", 1, "city", 2, "town", 3, 4]}, "paint": {"text-color": "#333333", "text-halo-color": "#ffffff", "text-halo-width": 1.2}}
]})~";

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, std::pair<std::shared_ptr<const style::StyleDocument>, std::vector<std::string>>> entries;
};
Cache& cache() {
  static Cache c;
  return c;
}

OpenedStyle failed(std::string message) {
  OpenedStyle o;
  o.state = OpenedStyle::State::Failed;
  o.error = std::move(message);
  return o;
}

OpenedStyle loading() {
  OpenedStyle o;
  o.state = OpenedStyle::State::Loading;
  return o;
}

// Every address the style names, resolved against it and checked by the fetch
// gate; a style fetched from the web is the referrer of what it names, a
// TileJSON document of what it lists. Sources described by a TileJSON document
// take their tile addresses from it. False while a TileJSON document is on its
// way; an elevation source that fails is left out with a note, any other
// failure is the style's.
std::expected<bool, std::string> check_addresses(const TileSourceSpec& spec, style::StyleDocument& style) {
  const std::optional<std::string_view> referrer =
      spec.kind == TileSourceKind::Style ? std::optional<std::string_view>(spec.url) : std::nullopt;
  std::string made;  // the one template the program made for the user's archive
  if (spec.kind == TileSourceKind::Pmtiles) made = "pmtiles:{z}/{x}/{y}@" + spec.url;
  if (spec.kind == TileSourceKind::Mbtiles) made = "mbtiles:{z}/{x}/{y}@" + spec.url;
  for (auto& [id, src] : style.sources) {
    std::expected<void, std::string> ok;
    if (!src.tiles.empty() || !src.url || src.url->empty()) {
      ok = check_tile_addresses(src, spec.url, referrer, made);
    } else if (auto tilejson = checked_tilejson_address(*src.url, spec.url, referrer); !tilejson) {
      ok = std::unexpected(tilejson.error());
    } else {
      TileState st = TileCache::request(*tilejson, TileKind::Json, {}, public_document(referrer));
      if (std::holds_alternative<TilePending>(st)) return false;
      if (auto* f = std::get_if<TileFailed>(&st)) {
        ok = std::unexpected(*tilejson + ": " + f->message);
      } else if (const auto* j = std::get_if<JsonDoc>(&*std::get<TileReady>(st).payload); !j || !j->value) {
        ok = std::unexpected(*tilejson + ": not a JSON document");
      } else {
        src.apply_tilejson(*j->value);
        ok = check_tile_addresses(src, *tilejson, *tilejson);
      }
    }
    if (ok) continue;
    if (src.kind != style::SourceKind::RasterDem) return std::unexpected(ok.error());
    src.kind = style::SourceKind::Unsupported;
    src.tiles.clear();
    for (const auto& l : style.layers)
      if (l.source == id) {
        style.notes.push_back(fmt::format("elevation source {} left out, so its relief isn't drawn: {}", id, ok.error()));
        break;
      }
  }
  return true;
}

}  // namespace

std::optional<json> style_from_style_layers(std::string_view text, const json& source) {
  if (text.empty()) return std::nullopt;
  json layers = json::parse(text, nullptr, false);
  if (layers.is_discarded() || !layers.is_array()) return std::nullopt;
  if (layers.size() > 256) layers.erase(layers.begin() + 256, layers.end());
  for (auto& l : layers)
    if (l.is_object()) l["source"] = "vector";
  return json{{"version", 8}, {"sources", {{"vector", source}}}, {"layers", std::move(layers)}};
}

json generated_vector_style(std::string_view url, const json& source, const std::vector<std::string>& names) {
  // A local archive's colours come from its file name, not its folder: the
  // same project draws the same wherever it and its data are moved.
  auto starts_ci = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  const bool remote = starts_ci("http://") || starts_ci("https://") || starts_ci("s3://") || starts_ci("tolvane-s3:");
  std::string_view hashed = url;
  if (!remote) {
    size_t cut = hashed.find_last_of("/\\");
    if (cut != std::string_view::npos) hashed.remove_prefix(cut + 1);
  }
  uint64_t h = 0;
  for (unsigned char b : hashed) h = h * 31 + b;
  json layers = json::array();
  for (size_t i = 0; i < names.size() && i < 64; ++i) {
    const std::string& n = names[i];
    const char* colour = kPalette[(h + i) % 8];
    layers.push_back({{"id", n + "-fill"},
                      {"type", "fill"},
                      {"source", "vector"},
                      {"source-layer", n},
                      {"filter", {"==", "$type", "Polygon"}},
                      {"paint", {{"fill-color", colour}, {"fill-opacity", 0.35}}}});
    layers.push_back({{"id", n + "-line"},
                      {"type", "line"},
                      {"source", "vector"},
                      {"source-layer", n},
                      {"filter", {"in", "$type", "LineString", "Polygon"}},
                      {"paint", {{"line-color", colour}, {"line-width", 1}}}});
    layers.push_back({{"id", n + "-point"},
                      {"type", "circle"},
                      {"source", "vector"},
                      {"source-layer", n},
                      {"filter", {"==", "$type", "Point"}},
                      {"paint",
                       {{"circle-color", colour},
                        {"circle-radius", 3},
                        {"circle-stroke-color", "#ffffff"},
                        {"circle-stroke-width", 1}}}});
  }
  return json{{"version", 8}, {"sources", {{"vector", source}}}, {"layers", std::move(layers)}};
}

std::optional<json> builtin_vector_style(const json& source) {
  json doc = json::parse(kBuiltinStyle, nullptr, false);
  if (doc.is_discarded() || !doc.contains("sources") || !doc["sources"].contains("vector")) return std::nullopt;
  doc["sources"]["vector"] = source;
  return doc;
}

std::optional<json> vector_style_for_tiles(const TileSourceSpec& spec, const TileSetInfo& info) {
  const std::string attribution = spec.attribution.empty() ? info.attribution : spec.attribution;
  json source{{"type", "vector"},
              {"tiles", info.tiles},
              {"minzoom", info.min_zoom},
              {"maxzoom", info.max_zoom},
              {"attribution", attribution}};
  if (auto s = style_from_style_layers(spec.style_layers, source)) return s;
  if (!spec.layers.empty()) return generated_vector_style(spec.url, source, spec.layers);
  size_t known = 0;
  for (const auto& n : info.vector_layers)
    for (const char* k : kKnownBasemapLayers)
      if (n == k) ++known;
  if (known >= 3) return builtin_vector_style(source);
  return generated_vector_style(spec.url, source, info.vector_layers);
}

OpenedStyle open_vector_style(const TileSourceSpec& spec) {
  const std::string key = key_text(spec);
  {
    std::lock_guard lock(cache().mutex);
    auto it = cache().entries.find(key);
    if (it != cache().entries.end()) {
      OpenedStyle o;
      o.state = OpenedStyle::State::Ready;
      o.style = it->second.first;
      o.attributions = it->second.second;
      return o;
    }
  }
  if (auto ok = check_url(spec); !ok) return failed(ok.error());
  std::optional<json> doc;
  switch (spec.kind) {
    case TileSourceKind::Vector: {
      const bool xyz = spec.url.find("{z}") != std::string::npos;
      json source = xyz ? json{{"type", "vector"},
                               {"tiles", tile_addresses(spec)},
                               {"minzoom", spec.min_zoom},
                               {"maxzoom", spec.max_zoom}}
                        : json{{"type", "vector"}, {"url", spec.url}};
      if (xyz && !spec.layers.empty()) {
        source["attribution"] = spec.attribution;
        doc = style_from_style_layers(spec.style_layers, source);
        if (!doc) doc = generated_vector_style(spec.url, source, spec.layers);
      } else {
        doc = style_from_style_layers(spec.style_layers, source);
        if (!doc) doc = builtin_vector_style(source);
      }
      break;
    }
    case TileSourceKind::Style: {
      TileState st = TileCache::request(spec.url, TileKind::Json);
      if (std::holds_alternative<TilePending>(st)) return loading();
      if (auto* f = std::get_if<TileFailed>(&st)) return failed(f->message);
      const auto& data = *std::get<TileReady>(st).payload;
      const auto* j = std::get_if<JsonDoc>(&data);
      if (!j || !j->value) return failed(spec.url + ": the style is not a JSON document");
      doc = *j->value;
      break;
    }
    case TileSourceKind::Pmtiles: {
      auto a = pmtiles::archive_if_ready(spec.url);
      if (!a) return loading();
      if (!*a) return failed(a->error());
      const auto& ar = ***a;
      TileSetInfo info{{"pmtiles:{z}/{x}/{y}@" + spec.url}, ar.min_zoom, ar.max_zoom, "", ar.vector_layer_names};
      if (ar.metadata_json.is_object())
        if (auto it = ar.metadata_json.find("attribution"); it != ar.metadata_json.end() && it->is_string())
          info.attribution = it->get<std::string>();
      doc = vector_style_for_tiles(spec, info);
      break;
    }
    case TileSourceKind::Mbtiles: {
      auto in = mbtiles::open_source(spec.url);
      if (!in) return failed(in.error());
      TileSetInfo info{{"mbtiles:{z}/{x}/{y}@" + spec.url}, (*in)->min_zoom, (*in)->max_zoom, (*in)->attribution,
                       (*in)->vector_layers};
      doc = vector_style_for_tiles(spec, info);
      break;
    }
    default:
      return failed("not a vector tile source");
  }
  if (!doc) return failed("the built-in vector style could not be read");
  auto parsed = style::parse_style(*doc);
  if (!parsed) return failed(parsed.error());
  if (auto checked = check_addresses(spec, *parsed); !checked) return failed(checked.error());
  else if (!*checked) return loading();
  for (auto& l : parsed->layers)
    if (std::find(spec.hidden_layers.begin(), spec.hidden_layers.end(), l.id) != spec.hidden_layers.end())
      l.visible = false;
  check_sprites(*parsed, spec.url);
  auto shared = std::make_shared<const style::StyleDocument>(std::move(*parsed));
  std::vector<std::string> attributions;
  for (const auto& [id, src] : shared->sources)
    if (src.attribution && !src.attribution->empty()) {
      std::string text = attribution_text(*src.attribution);
      if (!text.empty() && std::find(attributions.begin(), attributions.end(), text) == attributions.end())
        attributions.push_back(text);
    }
  {
    std::lock_guard lock(cache().mutex);
    if (cache().entries.size() >= 64) cache().entries.clear();
    cache().entries[key] = {shared, attributions};
  }
  OpenedStyle o;
  o.state = OpenedStyle::State::Ready;
  o.style = std::move(shared);
  o.attributions = std::move(attributions);
  return o;
}

void clear_vector_styles() {
  std::lock_guard lock(cache().mutex);
  cache().entries.clear();
}

}  // namespace tolvane::tiles::tile_source

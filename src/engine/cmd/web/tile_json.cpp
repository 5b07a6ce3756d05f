// The JSON form a map's web tile layers are listed in.
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "engine/sources/addresses.hpp"
#include "map/setting_words.hpp"
#include "tiles/source/tile_source.hpp"

namespace tolvane::engine::cmd::tiles {
namespace {

using nlohmann::json;

std::string_view blend_word(uint8_t b) {
  static constexpr std::string_view kWords[] = {"normal", "multiply", "screen", "overlay",
                                                "darken", "lighten",  "difference"};
  return b < 7 ? kWords[b] : kWords[0];
}

}  // namespace

json tile_layer_json(const map::TileLayer& l, size_t index, const Session& s, bool redact,
                     std::optional<size_t> picked) {
  const map::Map& m = s.active_map();
  json o;
  o["index"] = index;
  o["name"] = l.name;
  o["id"] = l.id;
  o["kind"] = std::string(map::tile_kind_name(l.kind));
  o["url"] = redact ? sources::redact_address(l.url) : l.url;
  o["visible"] = l.visible;
  o["error"] = l.missing_archive ? json(*l.missing_archive) : json();
  o["opacity"] = std::isfinite(l.opacity) ? json(static_cast<double>(l.opacity)) : json();
  o["blend"] = std::string(blend_word(l.blend));
  o["overlay"] = l.overlay;
  o["attribution"] = l.attribution;
  o["minZoom"] = l.min_zoom;
  o["maxZoom"] = l.max_zoom;
  json over;
  if (auto anchor = m.tile_anchor_top(l))
    for (const auto& layer : m.layers)
      if (layer.id == *anchor) {
        over = layer.name;
        break;
      }
  o["over"] = over;
  if (l.kind == map::TileKind::Raster && map::tile_layers::is_export_template(l.url)) {
    o["singleImage"] = l.single_image;
    if (l.is_view_image()) o["tileSize"] = l.tile_size;
  }
  if (!l.legends.empty()) {
    json legends = json::array();
    for (const auto& g : l.legends) {
      json e{{"url", redact ? sources::redact_address(g.url) : g.url}};
      if (g.min_scale) e["minScale"] = *g.min_scale;
      if (g.max_scale) e["maxScale"] = *g.max_scale;
      legends.push_back(std::move(e));
    }
    o["legends"] = std::move(legends);
    o["expanded"] = l.expanded;
  }
  if (l.kind == map::TileKind::Pmtiles || l.kind == map::TileKind::Mbtiles)
    if (auto names = ::tolvane::tiles::tile_source::archive_layer_names(l.kind, l.url)) {
      o["sourceLayers"] = *names;
      o["expanded"] = l.expanded;
    }
  if (!l.hidden_layers.empty()) o["hiddenLayers"] = l.hidden_layers;
  if (picked && *picked == index) o["selected"] = true;
  return o;
}

json tile_layers_json(const Session& s, bool redact) {
  const map::Map& m = s.active_map();
  std::optional<size_t> picked;
  if (!s.active_layer)
    for (size_t i = 0; i < m.tiles.size(); ++i)
      if (m.tiles[i].picked) {
        picked = i;
        break;
      }
  json out = json::array();
  for (size_t i = 0; i < m.tiles.size(); ++i) out.push_back(tile_layer_json(m.tiles[i], i, s, redact, picked));
  return out;
}

}  // namespace tolvane::engine::cmd::tiles

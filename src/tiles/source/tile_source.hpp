// What a web tile layer's settings say about where its tiles come from: the
// settings record a source is made from and its cache key, the address check
// by kind, tile address templates ("{s}" sub-domains, "{-y}" for rows from
// the south) and their filling per tile, attribution snippets as plain text,
// and the vector layer names of local archives. Loading a source's style is
// built on these.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/tile_layer.hpp"

namespace tolvane::tiles::tile_source {

using TileSourceKind = map::TileKind;

struct TileSourceSpec {
  std::string url;
  std::vector<std::string> subdomains;
  uint8_t min_zoom = 0;
  uint8_t max_zoom = 22;
  uint32_t tile_size = 256;
  bool tms = false;
  std::string attribution;
  std::vector<std::string> layers;
  std::string style_layers;
  std::vector<std::string> hidden_layers;
  TileSourceKind kind = TileSourceKind::Raster;
};

TileSourceSpec spec_of(const map::TileLayer& layer);
std::string_view debug_name(TileSourceKind kind);
std::string key_text(const TileSourceSpec& spec);

// The address check of a source's url by its kind; its message unchanged.
std::expected<void, std::string> check_url(const TileSourceSpec& spec);

std::vector<std::string> tile_addresses(const TileSourceSpec& spec);
// One tile's address from a template: "{z}", "{x}", "{y}" and "{-y}" filled.
std::string tile_address(std::string_view templ, uint8_t z, uint32_t x, uint32_t y);

std::string attribution_text(std::string_view html);

std::optional<std::vector<std::string>> archive_layer_names(TileSourceKind kind, const std::string& path);

}  // namespace tolvane::tiles::tile_source

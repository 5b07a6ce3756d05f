// The MapLibre style a vector tile layer is drawn through: the user's own
// style layers, the built-in basemap style for tiles of a known basemap
// schema, or a generated style that draws every source layer as coloured
// fills, lines and points. Styles are made as JSON and read by the style
// reader like any fetched style; opened styles are kept per source settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tiles/source/tile_source.hpp"
#include "tiles/style/document.hpp"

namespace tolvane::tiles::tile_source {

std::optional<nlohmann::json> style_from_style_layers(std::string_view style_layers, const nlohmann::json& source);
nlohmann::json generated_vector_style(std::string_view url, const nlohmann::json& source,
                                      const std::vector<std::string>& layer_names);
// The built-in style with its "vector" source replaced; none when it cannot be read.
std::optional<nlohmann::json> builtin_vector_style(const nlohmann::json& source);

// An archive's vector style from what it says about itself.
struct TileSetInfo {
  std::vector<std::string> tiles;
  uint8_t min_zoom = 0, max_zoom = 14;
  std::string attribution;
  std::vector<std::string> vector_layers;
};
std::optional<nlohmann::json> vector_style_for_tiles(const TileSourceSpec& spec, const TileSetInfo& info);

struct OpenedStyle {
  enum class State : uint8_t { Ready, Loading, Failed } state = State::Failed;
  std::shared_ptr<const style::StyleDocument> style;
  std::vector<std::string> attributions;  // plain text
  std::string error;
};

// The style of a vector, style or vector-archive layer; never waits.
OpenedStyle open_vector_style(const TileSourceSpec& spec);
void clear_vector_styles();

}  // namespace tolvane::tiles::tile_source

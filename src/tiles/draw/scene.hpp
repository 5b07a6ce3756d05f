// Styled features of one vector tile for tilted and 3D views: the features
// each style layer draws from the tile, with their style values at the
// tile's zoom and just below the next one, for the mesh builder to blend.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::draw {

using Rgba32 = std::array<float, 4>;  // red, green, blue, alpha in 0..1
template <class T>
using AtZooms = std::array<T, 2>;  // at z and just below z + 1

struct SceneFill {
  AtZooms<Rgba32> color;
};
struct SceneLine {
  AtZooms<Rgba32> color;
  AtZooms<float> width;
  style::LineCap cap = style::LineCap::Butt;
  style::LineJoin join = style::LineJoin::Miter;
  std::optional<std::vector<float>> dashes;
  bool outline = false;  // a polygon's outline
};
struct SceneCircle {
  AtZooms<Rgba32> color;
  AtZooms<float> radius;
  std::optional<AtZooms<Rgba32>> stroke_color;
  AtZooms<float> stroke_width{0, 0};
};
struct SceneBackground {
  AtZooms<Rgba32> color;
};

using SceneStyle = std::variant<SceneFill, SceneLine, SceneCircle, SceneBackground>;

struct StyledFeature {
  size_t tile_layer = 0, feature = 0;  // positions in the decoded tile (unused for backgrounds)
  SceneStyle style;
};

struct SceneLayer {
  std::vector<StyledFeature> features;
  size_t layer_position = 0;
  float minzoom = 0, maxzoom = 24;
  uint32_t extent = 4096;
};

struct SceneFeatures {
  std::vector<SceneLayer> layers;
  std::optional<sprite::SpriteSet> sprites;  // absent when no layer needed them
  bool pending = false;
};

SceneFeatures scene_features(const style::StyleDocument& style, std::string_view source, const mvt::Tile& tile,
                             uint8_t zoom, const SpriteLoader& sprites = {});

Rgba32 color_with_opacity(style::Color color, float opacity);
// The alpha-weighted mean colour of a premultiplied picture, not premultiplied.
Rgba32 average_color(const Picture& picture);

}  // namespace tolvane::tiles::draw

// Web Mercator tile arithmetic shared by every tile drawing: the range and
// nearest-first cover of tiles over a box, tile boxes, and the filling of a
// tile address template (XYZ, TMS, sub-domains, quadkeys, box requests).
// Coordinates are Web Mercator metres; rows count from the north.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geom/extent.hpp"

namespace tolvane::tiles {

inline constexpr double kWorldWidth = 40075016.68557849;
inline constexpr double kHalfWorld = 20037508.342789244;

// One tile of a cover: `column` is not wrapped (world copies and boxes across
// the antimeridian get cells of their own); `x` is it wrapped into 0..2^z-1.
struct TileCoord {
  int64_t column = 0;
  uint32_t x = 0, y = 0;
  uint8_t z = 0;
  friend bool operator==(const TileCoord&, const TileCoord&) = default;
};

struct TileRange {
  int64_t first_column = 0, last_column = 0;
  int64_t first_row = 0, last_row = 0;
};

// Metres a tile of zoom z spans (z taken as at most 30).
double tile_span(uint8_t z);
// The box of a tile at its unwrapped column.
geom::Extent tile_box(int64_t column, uint32_t row, uint8_t z);

std::optional<TileRange> tile_range(const geom::Extent& box, uint8_t z);
// At most 400 tiles nearest the range's centre first; empty for a range of
// more than 1600 tiles.
std::vector<TileCoord> tile_cover(const geom::Extent& box, uint8_t z);

struct TemplateOptions {
  uint32_t tile_size = 256;
  bool tms = false;
  std::vector<std::string> subdomains;
};
// Always gives an address; unknown placeholders stay as written.
std::string expand_template(std::string_view templ, uint32_t x, uint32_t y, uint8_t z, const TemplateOptions& o);

}  // namespace tolvane::tiles

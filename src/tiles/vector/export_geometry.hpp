// The vector-tile export's geometry: vertices checked and taken into unit Web
// Mercator (x from 0 at 180°W, one world per unit; y from 0 at the northern
// latitude limit to 1 at the southern one), lines and rings made continuous
// across the antimeridian, polygons assembled and tested, and one component
// cut into the buffered tiles of every zoom on the 4096-unit grid.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tiles/vector/export_budget.hpp"
#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::vector_export {

inline constexpr double kLatLimit = 85.0511287798066;

struct ExportCounters {
  uint64_t clamped = 0;
  uint64_t dropped = 0;
  uint64_t repaired = 0;  // clipped polygons made valid again on the tile grid
  uint64_t skipped = 0;
  bool shifted = false;
};

struct LonLatBounds {
  double min_lon = 180, min_lat = kLatLimit, max_lon = -180, max_lat = -kLatLimit;
};

struct UnitPoint {
  double x = 0, y = 0;
};
using UnitPath = std::vector<UnitPoint>;

struct TileKey {
  uint8_t z = 0;
  uint32_t x = 0, y = 0;
  auto operator<=>(const TileKey&) const = default;
};
using TileParts = std::map<TileKey, std::vector<mvt::Part>>;

inline constexpr size_t kMaxTiles = 10'000;
extern const std::string_view kTileLimitMessage;

enum class ComponentKind : uint8_t { Point, Line, Polygon };

std::expected<UnitPoint, std::string> project_point(double lon, double lat, ExportCounters& c, LonLatBounds& b);
std::expected<UnitPath, std::string> unwrap_path(const std::vector<data::Point>& path, std::optional<double> centre,
                                                 ExportCounters& c, LonLatBounds& b);

// A ring in tile units, closed, exteriors with positive and holes with
// negative area (y down); none when it collapses on the grid.
std::optional<mvt::Part> quantize_ring(const UnitPath& ring, double scale, int64_t column, int64_t row,
                                       bool exterior, ExportCounters& c);

std::expected<void, std::string> clip_component(const std::vector<UnitPath>& parts, ComponentKind kind,
                                                uint8_t min_zoom, uint8_t max_zoom, TileParts& out,
                                                ExportBudget& budget, ExportCounters& c);

}  // namespace tolvane::tiles::vector_export

// Raster cells inside polygons: band choices, polygon checks and the per-zone
// summaries of Zonal Statistics. A cell belongs to a zone when its centre does.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::raster {
struct RasterData;
}

namespace tolvane::analysis::rasterops {

struct ZonalSummary {
  uint64_t count = 0;
  std::optional<double> sum, mean, min, max, std_dev;
};

// The 0-based index of a 1-based band number, or why it is not one.
std::expected<size_t, std::string> band_number(double x, size_t bands);
// "1", "all", "[1, 3]", "1;2 3": bands once each in the order first named.
std::expected<std::vector<size_t>, std::string> parse_band_list(std::string_view text, size_t bands);
// Checks every ring: at least 3 vertices, all finite.
std::expected<void, std::string> check_polygons(const std::vector<data::Polygon>& polygons);
// One summary per band; parts that cannot be put on the grid are listed in `left_out`.
std::expected<std::vector<ZonalSummary>, std::string> zonal_band_stats(const data::raster::RasterData& raster,
                                                                      const std::vector<size_t>& bands,
                                                                      const std::vector<data::Polygon>& polygons,
                                                                      std::vector<size_t>& left_out);

}  // namespace tolvane::analysis::rasterops

// Placing a longitude/latitude box in a GeoTIFF's pixel grid: the box's
// edges followed into the file's coordinates, brought onto the file's run of
// longitudes, the level for a cell size and the pixel window of a level.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/crs/projection.hpp"

namespace tolvane::engine::cmd::layer {

struct GridHeader {
  double origin_x = 0, origin_y = 0, dx = 1, dy = -1;  // full image
  std::vector<std::pair<uint32_t, uint32_t>> levels;   // width, height; full image first
};

struct ProjectedBox {
  double min_x, min_y, max_x, max_y;
  uint64_t tested = 0, failed = 0, not_followed = 0;
  bool empty() const { return !(max_x > min_x) || !(max_y > min_y); }
};

ProjectedBox trace_box_edges(double west, double south, double east, double north,
                             const data::crs::Projection& projection, double tolerance);

std::expected<std::pair<double, double>, std::string> unwrap_box_longitudes(double w, double e, double fw, double fe);

double level_cell_size(const GridHeader& h, size_t level, bool geographic);
std::optional<size_t> level_for_cell_size(const GridHeader& h, bool geographic, double requested);

struct PixelWindow {
  uint32_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
  bool empty() const { return col1 <= col0 || row1 <= row0; }
};
PixelWindow level_window(const GridHeader& h, size_t level, const ProjectedBox& box);
uint64_t window_value_count(const GridHeader& h, size_t level, const ProjectedBox& box, uint64_t bands);
std::optional<size_t> first_level_that_fits(const GridHeader& h, size_t start, const ProjectedBox& box, uint64_t bands);

}  // namespace tolvane::engine::cmd::layer

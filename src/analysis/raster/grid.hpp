// The foundation of the raster analyses: value grids reserved without
// stopping the process on huge sizes, result rasters on an input's grid, the
// valid-cell test, one band brought onto another raster's grid, the 3 x 3
// gradient the terrain kernels read and the limits on a target grid.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::rasterops {

// The no-data value of every result raster: the float nearest to -3.4e38
// (bits 0xff7fc99e), not the most negative float.
inline constexpr float kResultNodata = -3.4e38f;

std::expected<std::vector<float>, std::string> try_alloc_grid(uint64_t width, uint64_t height);
std::expected<std::vector<float>, std::string> filled_grid(uint64_t width, uint64_t height, float value);
// width x height doubles all holding value, or "not enough memory for a W × H raster".
std::expected<std::vector<double>, std::string> filled_f64_grid(uint64_t width, uint64_t height, double value);

// One band per grid, named "Band 1", "Band 2", …; the raster is georeferenced.
std::expected<data::raster::RasterData, data::DataError> build_raster(
    std::string name, uint32_t width, uint32_t height, std::vector<std::vector<float>> bands,
    data::raster::GeoTransform transform, data::Crs crs, std::optional<double> nodata, std::string data_type);

// Float32 bands on the grid of `grid`, no-data kResultNodata.
std::expected<data::raster::RasterData, std::string> result_raster(const data::raster::RasterData& grid,
                                                                   std::string name,
                                                                   std::vector<std::vector<float>> bands);

// The cell at the clamped position when it is finite and not the raster's no-data.
std::optional<float> valid_at(const data::raster::RasterData& r, std::span<const float> band, int64_t col,
                              int64_t row);
bool is_valid(const data::raster::RasterData& r, float v);

bool same_grid(const data::raster::RasterData& a, const data::raster::RasterData& b);

// Band `band` (0-based) of `source` on the grid of `target`: copied when the
// grids agree, else the nearest source cell to each target cell centre.
std::expected<std::vector<float>, std::string> band_on_grid(const data::raster::RasterData& source, size_t band,
                                                            const data::raster::RasterData& target);

// Horn's gradient (dz/dx, dz/dy) at a cell; missing neighbours take the
// centre's value; nothing when the centre is missing too.
std::optional<std::pair<double, double>> neighbourhood_3x3(const data::raster::RasterData& r,
                                                           std::span<const float> band, int64_t col, int64_t row,
                                                           double z, double dx, double dy);

// The valid cell one row below the centre at column offset dx, else the
// centre's value when that is valid.
std::optional<float> below_or_centre(const data::raster::RasterData& r, std::span<const float> band, int64_t col,
                                     int64_t row, int64_t dx);

// The cell width and height in metres (degrees turned into metres at the
// raster's middle latitude for a geographic raster).
std::pair<double, double> cell_metres(const data::raster::RasterData& r);

// The most cells a target grid may have, from the machine's total memory.
uint64_t max_target_cells();
// Threads for a row loop of `rows` rows and `work` units, each extra thread
// needing `scratch` bytes: 1 … 16.
unsigned worker_count(uint64_t rows, uint64_t work, uint64_t scratch);
// Threads for a per-cell kernel over `cells` cells and `rows` rows.
unsigned cell_threads(uint64_t cells, uint64_t rows);

// Runs body(row) for every row on `threads` workers with progress and
// cancellation ("cancelled").
std::optional<std::string> run_rows(uint64_t rows, unsigned threads, const std::function<void(uint64_t)>& body);

}  // namespace tolvane::analysis::rasterops

// Ordinary kriging surfaces (prediction and variance) from points with values
// in longitude/latitude.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/raster/idw.hpp"
#include "data/raster/raster_data.hpp"
#include "geom/extent.hpp"

namespace tolvane::analysis::kriging {

using rasterops::ValuePoint;

enum class Model : uint8_t { Spherical = 0, Exponential = 1, Gaussian = 2 };

// The model named (trimmed, ASCII case ignored); none for any other text.
std::optional<Model> parse_model(std::string_view text);
std::string_view model_name(Model m);

struct Variogram {
  double nugget = 0, sill = 1, range = 1;
  Model model = Model::Spherical;
};

// γ(h): 0 at h = 0, else the model's curve from the nugget up to the sill.
double semivariance(const Variogram& v, double h);

// Nugget 0, the sample variance as sill and a third of the box's diagonal as range.
Variogram default_variogram(const std::vector<ValuePoint>& points, const geom::Extent& box, Model model);

// A cell size that keeps cells × (points + neighbours³ / 3) near 40,000,000.
double default_cell_size(const geom::Extent& box, uint64_t points, uint32_t neighbours);

// Two Float32 bands, prediction and variance; cells without a result hold the nodata value.
std::expected<data::raster::RasterData, std::string> ordinary_kriging(const std::vector<ValuePoint>& points,
                                                                      const geom::Extent& box, double cell,
                                                                      const Variogram& variogram,
                                                                      uint32_t neighbours, const std::string& name);

}  // namespace tolvane::analysis::kriging

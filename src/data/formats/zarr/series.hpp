// A variable's values at one cell along one dimension (a time series), the
// cell under a point, and the chunk keys the coordinates and step labels need.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/formats/zarr/array.hpp"

namespace tolvane::data::zarr {

struct SeriesPlan {
  std::vector<std::string> keys;  // by chunk index along the series dimension
  std::string variable;
  std::vector<uint64_t> steps;  // one per dimension
  size_t dim = 0;
  uint64_t start = 0, count = 0;
};

struct CellAnswer {
  bool inside = false;
  uint64_t row = 0, column = 0;
};

std::expected<SeriesPlan, std::string> plan_series(const Store& store, const ZarrAddress& address,
                                                   std::string_view dimension, uint64_t start, uint64_t count,
                                                   uint64_t row, uint64_t column);
// One value a step from `start`, NaN where there is none.
std::expected<std::vector<double>, std::string> series_values(const Store& store, const SeriesPlan& plan,
                                                              const ChunkMap& chunks);
std::expected<CellAnswer, std::string> cell_at_point(const Store& store, std::string_view variable,
                                                     const ChunkMap& chunks, double x, double y);
std::vector<std::string> coordinate_keys(const Store& store, std::string_view variable);
bool has_geographic_axes(const Store& store, std::string_view variable);
std::optional<Crs> variable_crs(const Store& store, std::string_view variable);
std::vector<std::string> label_keys(const Store& store);

}  // namespace tolvane::data::zarr

// Training the small pixel classifier: the pixels under a training polygon,
// thinned to a budget, and mini-batch gradient descent with momentum under a
// fixed work budget. Deterministic: the same samples give the same model.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "analysis/neural/mlp.hpp"
#include "data/geometry/geometry.hpp"

namespace tolvane::data::raster {
struct RasterData;
}

namespace tolvane::analysis::neural {

struct TrainedModel {
  Mlp model;
  double accuracy = 0;  // share of held-back samples classified right
  uint64_t samples = 0;
  uint64_t epochs = 0;
};

// The band values of at most `budget` pixels whose centres lie in the polygon
// (longitude/latitude, exterior first), taken on a grid that thins as needed.
std::vector<std::vector<float>> sample_polygon(const data::raster::RasterData& raster, const std::vector<size_t>& bands,
                                               const data::Polygon& rings, uint64_t budget);

std::expected<TrainedModel, std::string> train(const std::vector<uint64_t>& bands,
                                               const std::vector<std::string>& classes,
                                               const std::vector<TrainingSample>& samples,
                                               const std::vector<uint64_t>& hidden, uint64_t epochs);

}  // namespace tolvane::analysis::neural

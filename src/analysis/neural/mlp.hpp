// The small pixel classifier of the deep-learning commands: a multilayer
// perceptron over chosen raster bands, its check and its forward pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::analysis::neural {

struct Dense {
  uint64_t inp = 0, out = 0;
  std::vector<float> w;  // out rows of inp weights
  std::vector<float> b;  // one bias per unit
};

struct Mlp {
  std::vector<uint64_t> bands;  // counted from 0, one per input
  std::vector<float> mean, std;
  std::vector<Dense> layers;
  std::vector<std::string> classes;

  // One probability per class for the band values of one pixel.
  std::vector<float> forward(std::span<const float> values) const;
};

// None when the network is usable, else the reason it is refused.
std::optional<std::string> check_model(const Mlp& m);

}  // namespace tolvane::analysis::neural

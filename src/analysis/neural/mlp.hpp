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

// One training pixel: its band values and its class (an index into the classes).
struct TrainingSample {
  std::vector<float> values;
  uint64_t label = 0;
};

// The class of the largest score (the first of equal maxima; NaN never wins;
// class 0 for no scores).
uint64_t predicted_class(std::span<const float> scores);
// How many of the samples at `indices` (those within the list) the model labels right.
uint64_t count_correct(std::span<const uint64_t> indices, std::span<const TrainingSample> samples, const Mlp& model);

// None when the network is usable, else the reason it is refused.
std::optional<std::string> check_model(const Mlp& m);

}  // namespace tolvane::analysis::neural

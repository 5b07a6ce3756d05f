#include "analysis/neural/mlp.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::analysis::neural {

uint64_t predicted_class(std::span<const float> scores) {
  uint64_t best = 0;
  float top = -3.4028235e38f;
  for (size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > top) {
      top = scores[i];
      best = i;
    }
  return best;
}

uint64_t count_correct(std::span<const uint64_t> indices, std::span<const TrainingSample> samples, const Mlp& model) {
  uint64_t right = 0;
  for (uint64_t i : indices) {
    if (i >= samples.size()) continue;
    if (predicted_class(model.forward(samples[i].values)) == samples[i].label) ++right;
  }
  return right;
}

std::optional<std::string> check_model(const Mlp& m) {
  const size_t bands = m.bands.size();
  if (bands < 1 || bands > 64 || m.mean.size() != bands || m.std.size() != bands) return "the model's inputs don't agree";
  if (m.layers.empty() || m.layers.size() > 5) return "the model has no layers, or too many";
  uint64_t inputs = bands;
  for (const auto& l : m.layers) {
    if (l.inp != inputs || l.out < 1 || l.out > 256 || l.w.size() != l.inp * l.out || l.b.size() != l.out)
      return "the model's layers don't fit together";
    auto finite = [](float v) { return std::isfinite(v); };
    if (!std::all_of(l.w.begin(), l.w.end(), finite) || !std::all_of(l.b.begin(), l.b.end(), finite))
      return "the model has invalid weights";
    inputs = l.out;
  }
  if (m.classes.size() < 2 || m.classes.size() > 64 || m.classes.size() != m.layers.back().out)
    return "the model's classes don't match its output";
  for (size_t k = 0; k < bands; ++k)
    if (!std::isfinite(m.mean[k]) || !std::isfinite(m.std[k]) || !(m.std[k] > 0)) return "the model's input scaling is invalid";
  return std::nullopt;
}

std::vector<float> Mlp::forward(std::span<const float> values) const {
  std::vector<float> x;
  const size_t n = std::min({values.size(), mean.size(), std.size()});
  for (size_t k = 0; k < n; ++k) x.push_back((values[k] - mean[k]) / std[k]);
  for (size_t li = 0; li < layers.size(); ++li) {
    const Dense& l = layers[li];
    std::vector<float> y(l.out, 0.0f);
    for (size_t o = 0; o < l.out; ++o) {
      float sum = o < l.b.size() ? l.b[o] : 0.0f;
      for (size_t i = 0; i < l.inp && i < x.size(); ++i) {
        size_t at = o * l.inp + i;
        if (at < l.w.size()) sum += l.w[at] * x[i];
      }
      y[o] = li + 1 < layers.size() ? std::max(0.0f, sum) : sum;
    }
    x = std::move(y);
  }
  if (x.empty()) return x;
  const float top = *std::max_element(x.begin(), x.end());
  float total = 0;
  for (auto& v : x) {
    v = std::exp(v - top);
    total += v;
  }
  if (total > 0)
    for (auto& v : x) v /= total;
  return x;
}

}  // namespace tolvane::analysis::neural

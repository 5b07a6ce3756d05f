// An InputProvider over datasets the tests build, with optional selections.
#pragma once

#include <map>
#include <string>

#include "analysis/text.hpp"
#include "analysis/tool.hpp"

namespace tolvane::analysis::testing {

struct TestProvider : InputProvider {
  std::map<std::string, data::Dataset> layers;
  std::map<std::string, std::vector<uint64_t>> selections;
  std::map<std::string, RasterInput> rasters;

  const data::Dataset* layer_by_name(std::string_view name) const override {
    if (auto it = layers.find(std::string(name)); it != layers.end()) return &it->second;
    for (const auto& [k, v] : layers)
      if (ascii_iequal(k, name)) return &v;
    return nullptr;
  }
  std::vector<uint64_t> selection(std::string_view layer) const override {
    for (const auto& [k, v] : selections)
      if (ascii_iequal(k, layer)) return v;
    return {};
  }
  std::optional<RasterInput> raster_by_name(std::string_view name) const override {
    for (const auto& [k, v] : rasters)
      if (ascii_iequal(k, name)) return v;
    return std::nullopt;
  }
};

}  // namespace tolvane::analysis::testing

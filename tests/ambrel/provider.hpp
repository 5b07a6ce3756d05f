// A project as a tool run sees it, for the bridge's tests: named layers with
// optional selections, and named rasters.
#pragma once

#include <map>
#include <string>

#include "analysis/tool.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::ambrel::fake {

struct Provider final : analysis::InputProvider {
  std::map<std::string, data::Dataset> layers;
  std::map<std::string, std::vector<uint64_t>> selections;
  std::map<std::string, analysis::RasterInput> rasters;
  const data::Dataset* layer_by_name(std::string_view name) const override {
    auto it = layers.find(std::string(name));
    return it == layers.end() ? nullptr : &it->second;
  }
  std::vector<uint64_t> selection(std::string_view name) const override {
    auto it = selections.find(std::string(name));
    return it == selections.end() ? std::vector<uint64_t>{} : it->second;
  }
  std::optional<analysis::RasterInput> raster_by_name(std::string_view name) const override {
    auto it = rasters.find(std::string(name));
    if (it == rasters.end()) return std::nullopt;
    return it->second;
  }
};

inline data::Dataset points(const std::string& name, std::vector<std::pair<double, double>> xy) {
  data::Dataset ds(name, data::GeometryKind::Point, {{"name", data::FieldType::Text, std::nullopt}});
  int i = 0;
  for (auto [x, y] : xy) ds.push_feature(data::Geometry{data::Point{x, y}}, {data::Value("p" + std::to_string(i++))});
  return ds;
}

inline std::shared_ptr<const data::raster::RasterData> small_dem(const std::string& name, bool georeferenced = true) {
  std::vector<std::vector<float>> bands{{410, 412, 415, 419, 409, 411, 416, 420, 408, 410, 414, 421}};
  auto r = data::raster::RasterData::from_cells(name, 4, 3, std::move(bands), {8.50, 47.40, 0.001, -0.001},
                                                data::Crs::wgs84(), std::nullopt,
                                                data::raster::ColourModel::grey(), "Float32");
  if (!georeferenced) r->georeferenced = false;
  return std::make_shared<const data::raster::RasterData>(std::move(*r));
}

}  // namespace tolvane::ambrel::fake

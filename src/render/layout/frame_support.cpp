#include "render/layout/frame_support.hpp"

#include "map/map.hpp"

namespace tolvane::render {

namespace {

constexpr int kGraticuleSteps = 48;

// i × (to − from) / 48 + from in this order, so the last point is what the
// rule gives, not `to` itself.
double step_value(int i, double from, double to) { return (double(i) * (to - from)) / kGraticuleSteps + from; }

}  // namespace

void append_footprint_scales(std::vector<double>& scales, const std::vector<FootprintBand>& bands,
                             const map::Map& map) {
  scales.reserve(scales.size() + bands.size());
  for (const FootprintBand& b : bands) scales.push_back((b.resolution * map.ground_scale_at(b.x, b.y)) / 0.00028);
}

std::vector<LegendLayerEntry> legend_layer_classes(const std::vector<map::Layer>& layers, const map::Map& map,
                                                   double scale) {
  std::vector<LegendLayerEntry> out;
  for (const map::Layer& layer : layers) {
    if (!map.layer_drawn_at_scale(layer, scale) || layer.graphics || layer.raster) continue;
    auto classes = layer.legend_classes_in_view(scale);
    if (!classes) continue;
    out.push_back({layer.id, std::move(*classes)});
  }
  return out;
}

std::vector<std::array<double, 2>> layout_meridian_points(double longitude, double from, double to) {
  std::vector<std::array<double, 2>> out;
  out.reserve(kGraticuleSteps + 1);
  for (int i = 0; i <= kGraticuleSteps; ++i) out.push_back({longitude, step_value(i, from, to)});
  return out;
}

std::vector<std::array<double, 2>> layout_parallel_points(double from, double to, double latitude) {
  std::vector<std::array<double, 2>> out;
  out.reserve(kGraticuleSteps + 1);
  for (int i = 0; i <= kGraticuleSteps; ++i) out.push_back({step_value(i, from, to), latitude});
  return out;
}

}  // namespace tolvane::render

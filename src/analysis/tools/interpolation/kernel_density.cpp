#include "analysis/tools/interpolation/kernel_density.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/raster/density.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/interpolation/surface_inputs.hpp"
#include "data/crs/projection.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

bool present_not_text(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && !it->is_null() && !it->is_string();
}

constexpr const char* kNeedsProjected =
    "kernel density requires a projected coordinate system with linear units (such as UTM or State Plane); ";

}  // namespace

ToolOutcome kernel_density(const InputProvider& provider, const nlohmann::json& params) {
  using E = std::unexpected<std::string>;
  auto input = layer_param(provider, params, "input");
  if (!input) return E(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type != data::GeometryKind::Point) return E("Input Points must be a point layer");

  if (present_not_text(params, "crs")) return E("crs must be text");
  data::Crs crs;
  const std::string crs_text = get_text(params, "crs");
  if (!trim(crs_text).empty()) {
    auto parsed = data::Crs::parse(trim(crs_text));
    if (!parsed) return E(parsed.error());
    if (parsed->is_geographic())
      return E(
          "crs must be a projected coordinate system with linear units (such as UTM or State Plane, e.g. "
          "EPSG:32618), not geographic coordinates (degrees)");
    crs = *parsed;
  } else if (!ds.crs) {
    return E(fmt::format("{}'{}' has no coordinate system. Provide a projected system under 'crs' (e.g. EPSG:32618)",
                         kNeedsProjected, ds.name));
  } else if (ds.crs->is_geographic()) {
    return E(fmt::format(
        "{}'{}' is in geographic coordinates (degrees). Provide a projected system under 'crs' (e.g. EPSG:32618)",
        kNeedsProjected, ds.name));
  } else {
    crs = *ds.crs;
  }
  auto projection = crs.projection();
  if (!projection) return E(projection.error());

  if (present_not_text(params, "field")) return E("field must be text");
  std::optional<size_t> field;
  const std::string field_text(trim(get_text(params, "field")));
  if (!field_text.empty()) {
    auto f = resolve_field(ds, field_text);
    if (!f) return E(f.error());
    auto type = ds.fields[*f].ty;
    if (type == data::FieldType::Text || type == data::FieldType::Boolean)
      return E(fmt::format("field '{}' must be numeric (is {})", field_text,
                           type == data::FieldType::Text ? "Text" : "Boolean"));
    field = *f;
  }

  std::vector<density::WeightedPoint> points;
  uint64_t skipped = 0;
  for (uint64_t r : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[r];
    double weight = 1;
    if (field) {
      auto w = surface::feature_value(f, *field);
      if (!w || !(*w > 0)) {
        ++skipped;
        continue;
      }
      weight = *w;
    }
    std::vector<data::Point> parts;
    if (f.geometry) {
      if (const auto* p = std::get_if<data::Point>(&*f.geometry)) parts.push_back(*p);
      else if (const auto* mp = std::get_if<data::MultiPoint>(&*f.geometry)) parts = mp->points;
    }
    size_t carried = 0;
    for (const auto& p : parts) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      auto xy = projection->forward(p.x, p.y);
      if (!xy || !std::isfinite(xy->first) || !std::isfinite(xy->second)) continue;
      points.push_back({xy->first, xy->second, weight});
      ++carried;
    }
    if (carried == 0) ++skipped;
  }
  geom::Extent points_box;
  for (const auto& p : points) points_box.expand(p.x, p.y);
  if (points.empty() || !points_box.is_valid() || !std::isfinite(points_box.max_x - points_box.min_x) ||
      !std::isfinite(points_box.max_y - points_box.min_y))
    return E("input layer has no valid points with positive weights to analyze");

  double bandwidth = 0;
  bool user_bandwidth = false;
  if (auto radius = get_f64(params, "radius")) {
    if (*radius < 0) return E("search radius must be a positive number");
    if (*radius > 0) bandwidth = *radius, user_bandwidth = true;
  } else if (is_given(params, "radius")) {
    return E("search radius must be a number");
  }
  if (!user_bandwidth) bandwidth = density::default_bandwidth(points, points_box);

  auto given_box = extent_param(params);
  if (!given_box) return E(given_box.error());
  auto grid = density::grid_extent(points_box, bandwidth, *given_box);
  if (!grid) return E(grid.error());

  double cell;
  if (auto size = get_f64(params, "pixelSize")) {
    if (*size <= 0) return E("pixel size must be a positive number");
    if (user_bandwidth && *size > bandwidth)
      return E(
          "pixel size must not be larger than the search radius (bandwidth); choose a smaller pixel size or a larger "
          "search radius");
    cell = *size;
  } else if (is_given(params, "pixelSize")) {
    return E("pixel size must be a number");
  } else {
    const double longer = std::max(grid->max_x - grid->min_x, grid->max_y - grid->min_y);
    cell = std::isfinite(longer) && longer != 0 ? std::max(longer / 250, 0.0001) : 1000;
    if (user_bandwidth) cell = std::min(cell, bandwidth);
  }
  if (!user_bandwidth && cell > bandwidth) {
    bandwidth = cell;
    if (!*given_box) {
      grid = density::grid_extent(points_box, bandwidth, std::nullopt);
      if (!grid) return E(grid.error());
    }
  }

  auto kernel = density::parse_kernel(get_text(params, "kernel"));
  if (!kernel) return E(kernel.error());
  if (present_not_text(params, "output")) return E("output must be text");
  std::string name = output_name(params, fmt::format("{}_density", ds.name));

  auto raster = density::kernel_density(points, *grid, cell, bandwidth, *kernel, name, crs);
  if (!raster) return E(raster.error());
  auto item = surface::raster_item(*raster, 0, name);
  if (!item) return E(item.error());
  ToolResult result;
  result.output.kind = ToolResultOutput::Kind::Outputs;
  result.output.items.push_back(std::move(*item));
  if (skipped == 0)
    result.messages.push_back(fmt::format("Kernel Density: {} × {} cells from {} points (bandwidth: {:.2f})",
                                          raster->width, raster->height, points.size(), bandwidth));
  else
    result.messages.push_back(fmt::format("Kernel Density: {} × {} cells from {} points ({} skipped, bandwidth: {:.2f})",
                                          raster->width, raster->height, points.size(), skipped, bandwidth));
  return result;
}

}  // namespace tolvane::analysis::gp_tools

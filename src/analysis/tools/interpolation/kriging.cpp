#include "analysis/tools/interpolation/kriging.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/raster/kriging.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/interpolation/surface_inputs.hpp"
#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

// Points closer than 1e-9 on both axes become one, carrying the mean of their
// values, so the kriging system never holds two equal rows.
std::vector<kriging::ValuePoint> merge_coincident(std::vector<kriging::ValuePoint> points) {
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    if (a.x != b.x) return std::strong_order(a.x, b.x) < 0;
    return std::strong_order(a.y, b.y) < 0;
  });
  std::vector<kriging::ValuePoint> kept;
  std::vector<double> counts;
  for (const auto& p : points) {
    std::optional<size_t> into;
    for (size_t i = kept.size(); i-- > 0 && p.x - kept[i].x < 1e-9;)
      if (std::abs(p.y - kept[i].y) < 1e-9) into = i;
    if (into) {
      kept[*into].value += p.value;
      counts[*into] += 1;
    } else {
      kept.push_back(p);
      counts.push_back(1);
    }
  }
  for (size_t i = 0; i < kept.size(); ++i) kept[i].value /= counts[i];
  return kept;
}

// A variogram setting: none when not given; the tool's message when given
// but not a number or out of its range.
std::expected<std::optional<double>, std::string> variogram_number(const nlohmann::json& params, const char* key,
                                                                   bool zero_allowed) {
  auto x = get_f64(params, key);
  if (!x) {
    if (is_given(params, key)) return std::unexpected(fmt::format("{} must be a number", key));
    return std::nullopt;
  }
  if (zero_allowed ? *x < 0 : *x <= 0)
    return std::unexpected(fmt::format("{} must be a {} number", key, zero_allowed ? "non-negative" : "positive"));
  return x;
}

}  // namespace

ToolOutcome kriging(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  const std::string field_text = get_text(params, "field");
  auto field = resolve_field(ds, field_text);
  if (!field) return std::unexpected(field.error());

  std::vector<kriging::ValuePoint> raw;
  auto add = [&](double x, double y, double v) {
    if (std::isfinite(x) && std::isfinite(y)) raw.push_back({x, y, v});
  };
  for (uint64_t r : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[r];
    if (!f.geometry) continue;
    auto v = surface::feature_value(f, *field);
    if (!v) continue;
    if (const auto* p = std::get_if<data::Point>(&*f.geometry)) {
      add(p->x, p->y, *v);
    } else if (const auto* mp = std::get_if<data::MultiPoint>(&*f.geometry)) {
      for (const auto& q : mp->points) add(q.x, q.y, *v);
    } else {
      auto b = data::geometry::bbox(*f.geometry);
      if (b.min_x <= b.max_x && b.min_y <= b.max_y) add((b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2, *v);
    }
  }
  const auto points = merge_coincident(std::move(raw));
  if (points.size() < 2) return std::unexpected(std::string("kriging needs at least two points with values"));

  geom::Extent points_box;
  for (const auto& p : points) points_box.expand(p.x, p.y);
  auto box_or = surface::degree_box(params, points_box);
  if (!box_or) return std::unexpected(box_or.error());
  const geom::Extent box = *box_or;

  uint32_t neighbours = 12;
  if (auto k = get_f64(params, "neighbours")) {
    if (*k < 2) return std::unexpected(std::string("neighbours must be at least 2"));
    neighbours = uint32_t(std::min(std::floor(*k), 32.0));
  } else if (is_given(params, "neighbours")) {
    return std::unexpected(std::string("neighbours must be a number"));
  }

  double cell;
  if (is_given(params, "pixelSize")) {
    auto size = get_f64(params, "pixelSize");
    if (!size || !(*size > 0)) return std::unexpected(std::string("the pixel size must be more than zero"));
    cell = *size;
  } else {
    cell = kriging::default_cell_size(box, points.size(), neighbours);
  }

  kriging::Model model = kriging::Model::Spherical;
  if (auto text = get_text(params, "model"); !text.empty()) {
    auto m = kriging::parse_model(text);
    if (!m) return std::unexpected(fmt::format("unknown variogram model '{}'", text));
    model = *m;
  }
  auto variogram = kriging::default_variogram(points, box, model);
  auto nugget = variogram_number(params, "nugget", true);
  if (!nugget) return std::unexpected(nugget.error());
  auto sill = variogram_number(params, "sill", false);
  if (!sill) return std::unexpected(sill.error());
  auto range = variogram_number(params, "range", false);
  if (!range) return std::unexpected(range.error());
  if (*nugget) variogram.nugget = **nugget;
  if (*sill) variogram.sill = **sill;
  if (*range) variogram.range = **range;

  std::string name = output_name(params, fmt::format("{}_{}_kriging", ds.name, field_text));
  auto raster = kriging::ordinary_kriging(points, box, cell, variogram, neighbours, name);
  if (!raster) return std::unexpected(raster.error());
  auto prediction = surface::raster_item(*raster, 0, name);
  if (!prediction) return std::unexpected(prediction.error());
  auto variance = surface::raster_item(*raster, 1, name + "_variance");
  if (!variance) return std::unexpected(variance.error());
  ToolResult result;
  result.output.kind = ToolResultOutput::Kind::Outputs;
  result.output.items.push_back(std::move(*prediction));
  result.output.items.push_back(std::move(*variance));
  result.messages.push_back(fmt::format("Ordinary Kriging ({}): {} × {} cells from {} points",
                                        kriging::model_name(model), raster->width, raster->height, points.size()));
  return result;
}

}  // namespace tolvane::analysis::gp_tools

#include "analysis/tools/interpolation/idw_interpolation.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/raster/idw.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/interpolation/surface_inputs.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome idw_interpolation(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  const std::string field_text = get_text(params, "field");
  auto field = resolve_field(ds, field_text);
  if (!field) return std::unexpected(field.error());

  std::vector<rasterops::ValuePoint> points;
  auto add = [&](const data::Point& p, double v) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back({p.x, p.y, v});
  };
  for (uint64_t r : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[r];
    if (!f.geometry) continue;
    auto v = surface::feature_value(f, *field);
    if (!v) continue;
    std::visit(
        [&](const auto& g) {
          using T = std::decay_t<decltype(g)>;
          if constexpr (std::is_same_v<T, data::Point>) add(g, *v);
          else if constexpr (std::is_same_v<T, data::MultiPoint>) for (const auto& p : g.points) add(p, *v);
          else if constexpr (std::is_same_v<T, data::MultiLineString>)
            for (const auto& l : g.lines) for (const auto& p : l) add(p, *v);
          else
            for (const auto& poly : g.polygons) for (const auto& ring : poly) for (const auto& p : ring) add(p, *v);
        },
        *f.geometry);
  }

  geom::Extent points_box;
  for (const auto& p : points) points_box.expand(p.x, p.y);
  auto box_or = surface::degree_box(params, points_box);
  if (!box_or) return std::unexpected(box_or.error());
  const geom::Extent box = *box_or;

  double cell = 1e-5;
  if (is_given(params, "pixelSize")) {
    auto size = get_f64(params, "pixelSize");
    if (!size || !(*size > 0)) return std::unexpected(std::string("the pixel size must be more than zero"));
    cell = *size;
  } else if (box.is_valid()) {
    cell = std::max(std::max(box.max_x - box.min_x, box.max_y - box.min_y) / 300, 1e-5);
    auto cells = [&] {
      double c = std::max(std::ceil((box.max_x - box.min_x) / cell), 1.0), r = std::max(std::ceil((box.max_y - box.min_y) / cell), 1.0);
      return double(points.size()) * c * r;
    };
    for (int i = 0; i < 200 && cells() > 400'000'000.0; ++i) cell *= 1.1;
  }
  double power = 2;
  if (is_given(params, "power")) {
    auto p = get_f64(params, "power");
    if (!p) return std::unexpected(std::string("the distance coefficient must be a number"));
    power = *p;
  }
  std::string name = output_name(params, fmt::format("{}_{}_idw", ds.name, field_text));
  auto raster = rasterops::idw_interpolate(points, box, cell, power, name);
  if (!raster) return std::unexpected(raster.error());
  auto item = surface::raster_item(*raster, 0, name);
  if (!item) return std::unexpected(item.error());
  ToolResult result;
  result.output.kind = ToolResultOutput::Kind::Outputs;
  result.output.items.push_back(std::move(*item));
  result.messages.push_back(fmt::format("IDW Interpolation: {} × {} cells from {} points", raster->width,
                                        raster->height, points.size()));
  return result;
}

}  // namespace tolvane::analysis::gp_tools

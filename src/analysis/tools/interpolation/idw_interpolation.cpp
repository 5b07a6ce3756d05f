#include "analysis/tools/interpolation/idw_interpolation.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/raster/idw.hpp"
#include "analysis/text.hpp"
#include "data/formats/tiff/write.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

std::optional<double> feature_value(const data::Feature& f, size_t field) {
  if (field >= f.attrs.size()) return std::nullopt;
  const auto& v = f.attrs[field];
  if (const auto* i = v.as_int()) return double(*i);
  if (const auto* d = v.as_float()) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
  if (const auto* b = v.as_bool()) return *b ? 1.0 : 0.0;
  if (const auto* t = v.as_text()) {
    nlohmann::json j = *t;
    auto x = number_param(&j);
    if (x && std::isfinite(*x)) return x;
  }
  return std::nullopt;
}

bool given(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return false;
  return !(it->is_string() && trim(it->get_ref<const std::string&>()).empty());
}

std::optional<double> finite_number(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  auto x = number_param(&*it);
  return x && std::isfinite(*x) ? x : std::nullopt;
}

}  // namespace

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
    auto v = feature_value(f, *field);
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

  geom::Extent box;
  if (auto ext = get_text(params, "extent"); !trim(ext).empty()) {
    std::vector<double> nums;
    size_t start = 0;
    bool bad = false;
    for (;;) {
      size_t comma = ext.find(',', start);
      nlohmann::json piece = std::string(trim(std::string_view(ext).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      auto x = number_param(&piece);
      if (!x || !std::isfinite(*x)) bad = true;
      else nums.push_back(*x);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (bad || nums.size() != 4) return std::unexpected(std::string("the extent is xmin,ymin,xmax,ymax"));
    box = {std::min(nums[0], nums[2]), std::min(nums[1], nums[3]), std::max(nums[0], nums[2]), std::max(nums[1], nums[3])};
  } else {
    for (const auto& p : points) box.expand(p.x, p.y);
    if (box.is_valid() && (box.max_x == box.min_x || box.max_y == box.min_y)) {
      double mx = std::max(0.05 * (box.max_x - box.min_x), 0.01), my = std::max(0.05 * (box.max_y - box.min_y), 0.01);
      box = {box.min_x - mx, box.min_y - my, box.max_x + mx, box.max_y + my};
    }
  }

  double cell = 1e-5;
  if (given(params, "pixelSize")) {
    auto size = finite_number(params, "pixelSize");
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
  if (given(params, "power")) {
    auto p = finite_number(params, "power");
    if (!p) return std::unexpected(std::string("the distance coefficient must be a number"));
    power = *p;
  }
  std::string name = output_name(params, fmt::format("{}_{}_idw", ds.name, field_text));
  auto raster = rasterops::idw_interpolate(points, box, cell, power, name);
  if (!raster) return std::unexpected(raster.error());
  auto bytes = data::tiff::write_geotiff(*raster, 0);
  if (!bytes) return std::unexpected(bytes.error().fmt());
  ToolResult result;
  result.output.kind = ToolResultOutput::Kind::Outputs;
  OutputItem item;
  item.kind = OutputItem::Kind::Raster;
  item.raster_name = name;
  item.raster_file = name + ".tif";
  item.geotiff = std::move(*bytes);
  result.output.items.push_back(std::move(item));
  result.messages.push_back(fmt::format("IDW Interpolation: {} × {} cells from {} points", raster->width,
                                        raster->height, points.size()));
  return result;
}

}  // namespace tolvane::analysis::gp_tools

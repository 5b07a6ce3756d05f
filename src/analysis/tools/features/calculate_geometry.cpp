#include "analysis/tools/features/calculate_geometry.hpp"

#include <fmt/format.h>

#include "analysis/geo/geodesic_area.hpp"
#include "analysis/params.hpp"
#include "data/geometry/helpers.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome calculate_geometry(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  data::Dataset out = **input;
  auto& rows = out.features_mut();
  if (out.geometry_type == data::GeometryKind::Polyline) {
    size_t at = out.ensure_field("length_km", data::FieldType::Double);
    for (auto& f : rows) {
      double metres = 0;
      if (f.geometry)
        if (const auto* ml = std::get_if<data::MultiLineString>(&*f.geometry))
          for (const auto& line : ml->lines)
            for (size_t i = 1; i < line.size(); ++i)
              metres += geom::geodesic_distance(line[i - 1].x, line[i - 1].y, line[i].x, line[i].y);
      f.attrs.resize(out.fields.size());
      f.attrs[at] = data::Value(metres / 1000);
    }
  } else if (out.geometry_type == data::GeometryKind::Polygon) {
    size_t area_at = out.ensure_field("area_km2", data::FieldType::Double);
    size_t perimeter_at = out.ensure_field("perimeter_km", data::FieldType::Double);
    for (auto& f : rows) {
      auto [area, perimeter] = f.geometry ? geo::geodesic_area_perimeter(*f.geometry) : std::pair{0.0, 0.0};
      f.attrs.resize(out.fields.size());
      f.attrs[area_at] = data::Value(area / 1e6);
      f.attrs[perimeter_at] = data::Value(perimeter / 1000);
    }
  } else {
    size_t x_at = out.ensure_field("point_x", data::FieldType::Double);
    size_t y_at = out.ensure_field("point_y", data::FieldType::Double);
    for (auto& f : rows) {
      f.attrs.resize(out.fields.size());
      auto p = f.geometry ? data::geometry::representative_point(*f.geometry) : std::nullopt;
      f.attrs[x_at] = p ? data::Value(p->x) : data::Value();
      f.attrs[y_at] = p ? data::Value(p->y) : data::Value();
    }
  }
  ToolResult result;
  result.messages.push_back(fmt::format("Calculated geometry attributes for {}", out.name));
  result.output.kind = ToolResultOutput::Kind::Update;
  result.output.layer = out.name;
  result.output.dataset = std::move(out);
  return result;
}

}  // namespace tolvane::analysis::gp_tools

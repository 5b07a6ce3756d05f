#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

// A polygon ring's closing vertex is not a vertex of its own.
size_t ring_vertices(const data::Ring& r) { return r.size() > 1 && r.front() == r.back() ? r.size() - 1 : r.size(); }

uint64_t count_vertices(const data::Geometry& g) {
  if (std::holds_alternative<data::Point>(g)) return 1;
  if (auto* mp = std::get_if<data::MultiPoint>(&g)) return mp->points.size();
  uint64_t n = 0;
  if (auto* ml = std::get_if<data::MultiLineString>(&g))
    for (const auto& l : ml->lines) n += l.size();
  if (auto* mp = std::get_if<data::MultiPolygon>(&g))
    for (const auto& poly : mp->polygons)
      for (const auto& r : poly) n += ring_vertices(r);
  return n;
}

}  // namespace

ToolOutcome feature_vertices_to_points(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type == data::GeometryKind::Table)
    return std::unexpected(std::string("Feature Vertices To Points needs a layer with geometry"));
  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Vertices"), data::GeometryKind::Point);
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete;
  out.zm_dropped = ds.zm_dropped;
  for (const char* name : {"orig_fid", "vertex_part", "vertex_part_ring", "vertex_part_index"})
    out.fields.push_back(data::Field{unique_field_name(out.fields, name), data::FieldType::Integer, std::nullopt});
  auto positions = selected_records(provider, params, "input", ds);
  uint64_t total = 0;
  for (uint64_t pos : positions)
    if (const auto& g = ds.features()[pos].geometry) total += count_vertices(*g);
  const size_t width = ds.fields.size();
  try {
    std::vector<data::Feature> rows;
    rows.reserve(total);
    for (uint64_t pos : positions) {
      const auto& f = ds.features()[pos];
      if (!f.geometry) continue;
      auto push = [&](const data::Point& p, int64_t part, int64_t ring, int64_t index) {
        std::vector<data::Value> values;
        values.reserve(width + 4);
        for (size_t i = 0; i < width; ++i) values.push_back(i < f.attrs.size() ? f.attrs[i] : data::Value{});
        values.emplace_back(int64_t(f.id));
        values.emplace_back(part);
        values.emplace_back(ring);
        values.emplace_back(index);
        rows.push_back(data::Feature{rows.size() + 1, data::Geometry{p}, std::move(values)});
      };
      const auto& g = *f.geometry;
      if (auto* p = std::get_if<data::Point>(&g)) push(*p, 0, 0, 0);
      if (auto* mp = std::get_if<data::MultiPoint>(&g))
        for (size_t i = 0; i < mp->points.size(); ++i) push(mp->points[i], int64_t(i), 0, 0);
      if (auto* ml = std::get_if<data::MultiLineString>(&g))
        for (size_t i = 0; i < ml->lines.size(); ++i)
          for (size_t k = 0; k < ml->lines[i].size(); ++k) push(ml->lines[i][k], int64_t(i), 0, int64_t(k));
      if (auto* mp = std::get_if<data::MultiPolygon>(&g))
        for (size_t i = 0; i < mp->polygons.size(); ++i)
          for (size_t r = 0; r < mp->polygons[i].size(); ++r)
            for (size_t k = 0; k < ring_vertices(mp->polygons[i][r]); ++k)
              push(mp->polygons[i][r][k], int64_t(i), int64_t(r), int64_t(k));
    }
    out.set_features(std::move(rows));
  } catch (const std::exception& e) {
    return std::unexpected(
        fmt::format("Feature Vertices To Points: not enough memory for {} points: {}", total, e.what()));
  }
  ToolResult r;
  r.messages.push_back(fmt::format("Feature Vertices To Points: {} points", out.size()));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools

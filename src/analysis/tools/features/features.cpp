#include "analysis/tools/features/features.hpp"

#include "data/geometry/helpers.hpp"

#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

ToolOutcome layer_result(data::Dataset out, std::vector<std::string> messages) {
  ToolResult r;
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  r.messages = std::move(messages);
  return r;
}

bool finite(const data::Geometry& g) { return data::geometry::all_finite(g); }

}  // namespace

ToolOutcome export_features(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  auto records = selected_records(provider, params, "input", ds);
  const std::string where_text = get_text(params, "where");
  auto where = trim(where_text);
  std::optional<data::query::Expression> clause;
  if (!where.empty()) {
    auto parsed = data::query::parse_expression(where, ds);
    if (!parsed) return std::unexpected(parsed.error());
    clause = std::move(*parsed);
  }
  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Export"), ds.geometry_type);
  std::optional<double> no_scale;
  for (uint64_t r : records) {
    if (clause) {
      data::query::EvalContext ctx{ds, no_scale, r};
      if (data::query::test_predicate(ctx, *clause) != data::query::Truth::True) continue;
    }
    const auto& f = ds.features()[r];
    out.push_feature(f.geometry, f.attrs);
  }
  auto count = out.size();
  return layer_result(std::move(out), {fmt::format("Export Features: {} features", count)});
}

ToolOutcome select_by_attributes(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  auto rows = data::query::matching_rows(get_text(params, "where"), ds);
  if (!rows) return std::unexpected(rows.error());
  ToolResult r;
  r.output.kind = ToolResultOutput::Kind::Selection;
  r.output.layer = ds.name;
  r.output.positions = std::move(*rows);
  r.messages.push_back(fmt::format("Selected {} features in {}", r.output.positions.size(), ds.name));
  return r;
}

ToolOutcome polygon_to_line(const InputProvider& provider, const nlohmann::json& params) {
  constexpr const char* kLabel = "Polygon To Line";
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(fmt::format("{}: incompatible input geometry type", kLabel));
  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Lines"), data::GeometryKind::Polyline);
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete;
  out.zm_dropped = ds.zm_dropped;
  uint64_t skipped = 0;
  for (uint64_t r : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[r];
    if (f.attrs.size() > ds.fields.size())
      return std::unexpected(fmt::format("Geometry conversion: feature {} has attribute count {} exceeding schema width {}",
                                         f.id, f.attrs.size(), ds.fields.size()));
    if (!f.geometry) {
      ++skipped;
      continue;
    }
    if (!finite(*f.geometry)) return std::unexpected(std::string("Geometry conversion requires finite coordinates"));
    const auto* mp = std::get_if<data::MultiPolygon>(&*f.geometry);
    if (!mp) return std::unexpected(fmt::format("{}: feature {} has an incompatible geometry", kLabel, f.id));
    if (mp->polygons.empty()) ++skipped;
    data::MultiLineString lines;
    for (const auto& poly : mp->polygons) {
      if (poly.empty()) ++skipped;
      for (const auto& ring : poly) {
        if (ring.size() < 2) {
          ++skipped;
          continue;
        }
        data::Line line = ring;
        if (!(line.back() == line.front())) line.push_back(line.front());
        lines.lines.push_back(std::move(line));
      }
    }
    if (!lines.lines.empty()) out.push_feature(data::Geometry(std::move(lines)), f.attrs);
  }
  if (skipped == 0) return layer_result(std::move(out), {});
  if (out.size() == 0)
    return std::unexpected(
        fmt::format("{}: no usable output; skipped {} empty or degenerate features/parts", kLabel, skipped));
  return layer_result(std::move(out),
                      {fmt::format("{}: skipped {} empty or degenerate features/parts", kLabel, skipped)});
}

}  // namespace tolvane::analysis::gp_tools

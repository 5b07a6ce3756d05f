#include "analysis/tools/features/xy_table_to_point.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "data/crs/projection.hpp"

namespace tolvane::analysis {

namespace {
std::optional<double> read_decimal(std::string_view t) {
  if (t.empty()) return std::nullopt;
  if (t[0] == '+') t.remove_prefix(1);
  double d = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}
}  // namespace

std::optional<double> coordinate_value(const data::Value& v) {
  if (auto* i = v.as_int()) return double(*i);
  if (auto* d = v.as_float()) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  auto* s = v.as_text();
  if (!s) return std::nullopt;
  auto t = trim(*s);
  if (auto d = read_decimal(t)) return d;
  if (t.find('.') == std::string_view::npos && std::count(t.begin(), t.end(), ',') == 1) {
    std::string c(t);
    c[c.find(',')] = '.';
    return read_decimal(c);
  }
  return std::nullopt;
}

}  // namespace tolvane::analysis

namespace tolvane::analysis::gp_tools {

ToolOutcome xy_table_to_point(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  std::string x_text(trim(get_text(params, "x"))), y_text(trim(get_text(params, "y")));
  auto xf = resolve_field(ds, x_text);
  if (!xf) return std::unexpected(xf.error());
  auto yf = resolve_field(ds, y_text);
  if (!yf) return std::unexpected(yf.error());
  data::Crs crs = data::Crs::wgs84();
  const std::string crs_text = get_text(params, "crs");
  if (auto text = trim(crs_text); !text.empty()) {
    auto parsed = data::Crs::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    crs = *parsed;
  }
  auto projection = crs.projection();
  if (!projection) return std::unexpected(projection.error());

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Points"), data::GeometryKind::Point);
  uint64_t visited = 0, numbered = 0, placed = 0;
  static const data::Value null;
  for (uint64_t r : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[r];
    ++visited;
    const auto& xv = *xf < f.attrs.size() ? f.attrs[*xf] : null;
    const auto& yv = *yf < f.attrs.size() ? f.attrs[*yf] : null;
    std::optional<data::Geometry> point;
    auto x = coordinate_value(xv), y = coordinate_value(yv);
    if (x && y) {
      ++numbered;
      if (auto ll = projection->inverse(*x, *y);
          ll && std::isfinite(ll->first) && std::isfinite(ll->second) && std::fabs(ll->first) <= 180 &&
          std::fabs(ll->second) <= 90) {
        point = data::Geometry(data::Point{ll->first, ll->second});
        ++placed;
      }
    }
    out.push_feature(std::move(point), f.attrs);
  }
  if (placed == 0) {
    if (numbered > 0)
      return std::unexpected(fmt::format(
          "{}: the coordinates aren't in {}: give their coordinate system (\"crs\", such as EPSG:2263) to place them",
          ds.name, crs.code_text()));
    return std::unexpected(fmt::format("{}: no row has numbers in both '{}' and '{}'", ds.name, x_text, y_text));
  }
  ToolResult result;
  result.output.kind = ToolResultOutput::Kind::Layer;
  result.output.dataset = std::move(out);
  result.messages.push_back(fmt::format("XY Table To Point: {} points", placed));
  if (placed < visited)
    result.messages.push_back(fmt::format("{} of {} rows have no usable coordinates; they are in the table without a point",
                                          visited - placed, visited));
  return result;
}

}  // namespace tolvane::analysis::gp_tools

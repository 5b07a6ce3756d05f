#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "analysis/geo/geos.hpp"
#include "analysis/near/closest_points.hpp"
#include "analysis/near/near.hpp"
#include "analysis/near/shared_point.hpp"
#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"
#include "analysis/tools/geometry/number_param.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

struct NearResult {
  bool found = false;
  uint64_t id = 0;
  double distance = 0;
  std::optional<data::Point> point;
};

double wrap_lon(double lon) {
  double l = std::fmod(lon + 180, 360.0);
  if (l < 0) l += 360;
  return l - 180;
}

}  // namespace

ToolOutcome near(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  auto near_layer = layer_param(provider, params, "near");
  if (!near_layer) return std::unexpected(near_layer.error());
  const data::Dataset& ds = **input;
  const data::Dataset& nd = **near_layer;
  if (ds.geometry_type == data::GeometryKind::Table) return std::unexpected(fmt::format("'{}' has no geometry", ds.name));
  if (nd.geometry_type == data::GeometryKind::Table) return std::unexpected(fmt::format("'{}' has no geometry", nd.name));

  std::string unit = get_text(params, "units");
  std::optional<double> limit;
  auto it = params.find("distance");
  bool blank = it == params.end() || it->is_null() || (it->is_string() && trim(it->get_ref<const std::string&>()).empty());
  if (!blank) {
    auto d = finite_number(params, "distance");
    if (!d) return std::unexpected(std::string("Search Distance must be a number"));
    if (*d < 0) return std::unexpected(std::string("Search Distance can't be negative"));
    auto m = distance_in_metres(*d, unit);
    if (!m) return std::unexpected(m.error());
    limit = *m;
  }
  auto factor = distance_in_metres(1, unit);
  if (!factor) return std::unexpected(factor.error());

  auto near_positions = selected_records(provider, params, "near", nd);
  std::sort(near_positions.begin(), near_positions.end());
  auto index = near::build_index(nd, near_positions);
  const bool self = &ds == &nd;

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Near"), ds.geometry_type);
  out.crs = ds.crs;
  out.fields.push_back({unique_field_name(out.fields, "near_fid"), data::FieldType::Integer, std::nullopt});
  out.fields.push_back({unique_field_name(out.fields, "near_dist"), data::FieldType::Double, std::nullopt});
  out.fields.push_back({unique_field_name(out.fields, "near_x"), data::FieldType::Double, std::nullopt});
  out.fields.push_back({unique_field_name(out.fields, "near_y"), data::FieldType::Double, std::nullopt});

  auto positions = selected_records(provider, params, "input", ds);
  control::start_progress(positions.size());
  auto ctl = control::current();
  std::vector<NearResult> results(positions.size());
  std::atomic<bool> cancelled{false};
  auto body = [&](size_t i) {
    if (ctl && ctl->cancel.load()) {
      cancelled = true;
      return;
    }
    const auto& f = ds.features()[positions[i]];
    if (f.geometry) {
      auto box = data::geometry::bbox(*f.geometry);
      auto planar = geo::to_mercator_geo(*f.geometry);
      auto hit = planar ? near::find_nearest(index, {&*f.geometry, planar.get(), box}, limit.has_value(),
                                             limit.value_or(0), self, positions[i])
                        : std::nullopt;
      if (hit && hit->item < index.items.size() && index.items[hit->item].feature < nd.size()) {
        const auto& item = index.items[hit->item];
        NearResult r{true, nd.features()[item.feature].id, hit->distance, std::nullopt};
        if (!(hit->distance > 0)) r.point = near::shared_point(*f.geometry, planar.get(), *item.stored, item);
        if (!r.point)
          if (auto pair = near::closest_points(*f.geometry, *item.stored)) r.point = pair->second;
        if (r.point) r.point->x = wrap_lon(r.point->x);
        results[i] = r;
      }
    }
    if (ctl) ctl->done.fetch_add(1);
  };
  if (positions.size() < 256) {
    for (size_t i = 0; i < positions.size(); ++i) body(i);
  } else {
    tbb::parallel_for(size_t(0), positions.size(), body);
  }
  if (cancelled) return std::unexpected(control::cancelled_error());

  uint64_t found = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto& f = ds.features()[positions[i]];
    std::vector<data::Value> values;
    for (size_t k = 0; k < ds.fields.size(); ++k) values.push_back(k < f.attrs.size() ? f.attrs[k] : data::Value{});
    const auto& r = results[i];
    if (r.found) {
      ++found;
      values.push_back(r.id <= uint64_t(std::numeric_limits<int64_t>::max()) ? data::Value(int64_t(r.id)) : data::Value{});
      values.emplace_back(r.distance / *factor);
      values.push_back(r.point ? data::Value(r.point->x) : data::Value{});
      values.push_back(r.point ? data::Value(r.point->y) : data::Value{});
    } else {
      values.resize(values.size() + 4);
    }
    out.push_feature(f.geometry, std::move(values));
  }
  ToolResult res;
  res.messages.push_back(fmt::format("Near: {} of {} features have a near feature", found, out.size()));
  res.output.kind = ToolResultOutput::Kind::Layer;
  res.output.dataset = std::move(out);
  return res;
}

}  // namespace tolvane::analysis::gp_tools

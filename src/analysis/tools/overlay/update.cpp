#include <fmt/format.h>

#include "analysis/overlay/cut.hpp"
#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/overlay/overlay_tools.hpp"
#include "analysis/values/convert.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome update(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(fmt::format("'{}' is not a polygon layer", ds.name));
  auto layer = overlay::polygon_layer_param(provider, params, "update");
  if (!layer) return std::unexpected(layer.error());
  const data::Dataset& up = *layer->dataset;

  // Each input field takes the update field of its name, ignoring ASCII case.
  std::vector<std::optional<size_t>> field_map;
  for (const auto& f : ds.fields) {
    bool any = false;
    for (const auto& u : up.fields) any = any || ascii_iequal(u.name, f.name);
    if (!any) {
      field_map.push_back(std::nullopt);
      continue;
    }
    auto idx = resolve_field(up, f.name);
    if (!idx) return std::unexpected(idx.error());
    field_map.push_back(*idx);
  }

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Update"), data::GeometryKind::Polygon);
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete || up.crs_incomplete;
  for (uint64_t pos : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[pos];
    if (!f.geometry) {
      out.push_feature(std::nullopt, f.attrs);
      continue;
    }
    if (auto rest = overlay::erase_geometry(*f.geometry, *layer)) out.push_feature(std::move(rest), f.attrs);
  }
  size_t kept = out.size();
  for (const auto& item : layer->items) {
    if (item.position >= up.size()) continue;
    const auto& f = up.features()[item.position];
    std::vector<data::Value> values;
    for (size_t i = 0; i < ds.fields.size(); ++i) {
      auto src = field_map[i];
      values.push_back(src && *src < f.attrs.size() ? values::convert_to(f.attrs[*src], ds.fields[i].ty)
                                                     : data::Value{});
    }
    out.push_feature(f.geometry, std::move(values));
  }
  ToolResult r;
  r.messages.push_back(fmt::format("Update: {} input features kept, {} update features added", kept, out.size() - kept));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools

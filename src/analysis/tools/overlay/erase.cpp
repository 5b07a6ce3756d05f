#include <fmt/format.h>

#include "analysis/overlay/cut.hpp"
#include "analysis/params.hpp"
#include "analysis/tools/overlay/overlay_tools.hpp"

namespace tolvane::analysis::gp_tools {

ToolOutcome erase(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  if (ds.geometry_type == data::GeometryKind::Table)
    return std::unexpected(fmt::format("'{}' has no geometry", ds.name));
  auto erase_layer = overlay::polygon_layer_param(provider, params, "erase");
  if (!erase_layer) return std::unexpected(erase_layer.error());

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Erase"), ds.geometry_type);
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete || erase_layer->dataset->crs_incomplete;
  for (uint64_t pos : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[pos];
    if (!f.geometry) continue;
    if (auto rest = overlay::erase_geometry(*f.geometry, *erase_layer)) out.push_feature(std::move(rest), f.attrs);
  }
  ToolResult r;
  r.messages.push_back(fmt::format("Erase: {} features remain", out.size()));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools

#include <cmath>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/planar/simplify.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"
#include "analysis/tools/geometry/number_param.hpp"
#include "data/geometry/helpers.hpp"

namespace tolvane::analysis::gp_tools {


ToolOutcome simplify(const InputProvider& provider, const nlohmann::json& params) {
  auto input = layer_param(provider, params, "input");
  if (!input) return std::unexpected(input.error());
  const data::Dataset& ds = **input;
  auto tolerance = finite_number(params, "tolerance");
  if (!tolerance) return std::unexpected(std::string("Tolerance must be a number"));
  double metres = std::fabs(*tolerance) * 1000;

  data::Dataset out = output_like(ds, output_name(params, ds.name + "_Simplified"), ds.geometry_type);
  uint64_t before = 0, after = 0;
  for (uint64_t pos : selected_records(provider, params, "input", ds)) {
    const auto& f = ds.features()[pos];
    if (!f.geometry) continue;
    before += data::geometry::vertex_count(*f.geometry);
    auto thin = planar::simplify_geometry(*f.geometry, metres);
    after += data::geometry::vertex_count(thin);
    out.add_feature(std::move(thin), f.attrs);
  }
  ToolResult r;
  r.messages.push_back(fmt::format("Simplify: {} \u2192 {} vertices", before, after));
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(out);
  return r;
}

}  // namespace tolvane::analysis::gp_tools

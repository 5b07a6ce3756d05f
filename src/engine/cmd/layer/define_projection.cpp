// layer.defineProjection: a layer whose coordinates were read in the wrong
// system keeps its file's numbers and reads them again in the named one. The
// source file is not touched.
#include <nlohmann/json.hpp>

#include "data/io/reproject_dataset.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {

CommandResult define_projection(Session& s, const nlohmann::json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  auto crs_param = params.is_object() ? params.find("crs") : params.end();
  if (!params.is_object() || crs_param == params.end() || !crs_param->is_string())
    return std::unexpected(std::string("crs is required"));
  auto crs = data::Crs::parse(crs_param->get<std::string>());
  if (!crs) return std::unexpected(crs.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  if (l->raster || l->source || l->features_from_source)
    return std::unexpected(std::string(
        "Define Projection needs a vector layer loaded into memory; import a Shapefile with a crs override for a "
        "streamed layer"));
  auto redone = data::io::define_projection(l->dataset, *crs);
  if (!redone) return std::unexpected(redone.error());
  Layer* w = s.active_map_mut().layer_by_id(*id);
  if (!w) return std::unexpected(std::string("no such layer"));
  w->dataset = std::move(*redone);
  w->clear_view_caches();
  ++w->geometry_rev;
  return nlohmann::json{{"crs", crs->code_text()}, {"layer", *id}};
}

}  // namespace tolvane::engine::cmd::layer

// layer.loadAll: a layer read in place becomes an ordinary layer holding its
// whole table, the explicit step out of the view memory budget.
#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {

CommandResult load_all(Session& s, const nlohmann::json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  auto table = l->load_full_table();
  if (!table) return std::unexpected(table.error());
  Layer* w = s.active_map_mut().layer_by_id(*id);
  if (!w) return std::unexpected(std::string("no such layer"));
  const uint64_t count = table->size();
  w->source.reset();
  w->features_from_source = false;
  w->selection.clear();
  w->clear_view_caches();
  w->dataset = std::move(*table);
  ++w->geometry_rev;
  return nlohmann::json{{"features", count}, {"layer", *id}};
}

}  // namespace tolvane::engine::cmd::layer

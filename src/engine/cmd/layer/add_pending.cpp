// Layers waiting in a cache file (GDAL conversions, query results) enter the
// project through the in-place pipeline; a layer that reads in place keeps
// its origin so the cache file can be made again when it has gone.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

bool valid_box(const geom::Extent& e) { return e.min_x <= e.max_x && e.min_y <= e.max_y; }

bool beyond_lon_lat(const geom::Extent& e) {
  return e.min_x < -181 || e.max_x > 181 || e.min_y < -91 || e.max_y > 91;
}

}  // namespace

CommandResult add_pending_layers(Session& s, const json& params, const std::string& what, const std::string& source,
                                 std::vector<PendingLayer> pending) {
  const bool map_was_empty = s.active_map().layers.empty();
  json ids = json::array();
  uint64_t features = 0;
  bool streamed = false;
  for (auto& p : pending) {
    json q = {{"name", p.name}};
    if (params.is_object()) {
      if (auto n = params.find("name"); n != params.end() && n->is_string() && pending.size() == 1) q["name"] = *n;
      if (auto st = params.find("stream"); st != params.end()) q["stream"] = *st;
    }
    auto r = add_layers_from_source(s, q, p.source, nullptr);
    if (!r) {
      if (pending.size() == 1) return r;
      s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", p.name, r.error())), 0);
      continue;
    }
    if (auto f = r->find("features"); f != r->end() && f->is_number_unsigned()) features += f->get<uint64_t>();
    if (auto st = r->find("streamed"); st != r->end() && st->is_boolean()) streamed = streamed || st->get<bool>();
    auto layers = r->find("layers");
    if (layers == r->end() || !layers->is_array()) continue;
    for (const auto& v : *layers) {
      if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) continue;
      const auto id = static_cast<uint32_t>(v.get<uint64_t>());
      ids.push_back(id);
      map::Layer* l = s.active_map_mut().layer_by_id(id);
      if (!l) continue;
      l->dataset.source = source;
      if (l->source && l->source->source) {
        if (p.duckdb) l->source->duckdb = p.duckdb;
        if (p.gdal) l->source->gdal = p.gdal;
      }
      const geom::Extent e = l->extent();
      if ((valid_box(e) && beyond_lon_lat(e)) || (p.missing_crs && p.gdal))
        s.notify(data::diagnostics::sanitize(fmt::format(
                     "{}: the data doesn't say its coordinate system; add it again with \"crs\" (such as EPSG:2263)",
                     p.name)),
                 0);
    }
  }
  if (map_was_empty) {
    geom::Extent all;
    bool any = false;
    for (const auto& id : ids) {
      const map::Layer* l = s.active_map().layer_by_id(id.get<uint32_t>());
      if (!l) continue;
      const geom::Extent e = l->extent();
      if (!valid_box(e)) continue;
      if (!any) all = e;
      else all.merge(e);
      any = true;
    }
    if (any) nav::navigate_active_map(s, all);
  }
  if (ids.empty()) return std::unexpected(fmt::format("{}: none of its layers could be added", what));
  return json{{"features", features}, {"layer", ids.front()}, {"layers", ids}, {"streamed", streamed}};
}

}  // namespace tolvane::engine::cmd::layer

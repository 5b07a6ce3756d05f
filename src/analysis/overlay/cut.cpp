#include "analysis/overlay/cut.hpp"

#include <geos_c.h>

#include <algorithm>

#include <fmt/format.h>

#include "analysis/params.hpp"

namespace tolvane::analysis::overlay {

namespace {

std::optional<data::Geometry> points_result(std::vector<data::Point> kept) {
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return data::Geometry{kept[0]};
  return data::Geometry{data::MultiPoint{std::move(kept)}};
}

bool point_meets(const planar::Shape& set, const data::Point& p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  auto q = planar::to_mercator(p);
  planar::GeomPtr pt(GEOSGeom_createPointFromXY_r(planar::context(), q.x, q.y));
  return planar::intersects(set, pt.get());
}

}  // namespace

planar::GeomPtr normalize_polygons(const std::vector<data::Polygon>& polygons) {
  auto g = planar::polygons_to_mercator(polygons, true);
  if (GEOSGetNumGeometries_r(planar::context(), g.get()) < 2) return g;
  auto u = planar::unite({g.get()});
  if (!u) return g;
  // Back to a plain multipolygon of oriented parts.
  return planar::multipolygon_of(planar::polygons_of(u.get()));
}

std::expected<PolygonLayer, std::string> polygon_layer_param(const InputProvider& provider,
                                                             const nlohmann::json& params, std::string_view key) {
  auto ds = layer_param(provider, params, key);
  if (!ds) return std::unexpected(ds.error());
  if ((*ds)->geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(fmt::format("'{}' is not a polygon layer", (*ds)->name));
  PolygonLayer out;
  out.dataset = *ds;
  std::vector<geom::Extent> boxes;
  const auto& features = (*ds)->features();
  for (uint64_t pos : selected_records(provider, params, key, **ds)) {
    const auto& f = features[pos];
    if (!f.geometry) continue;
    auto* mp = std::get_if<data::MultiPolygon>(&*f.geometry);
    if (!mp) continue;
    ClipPolygon item;
    item.polygons.geom = normalize_polygons(mp->polygons);
    item.position = pos;
    item.box = planar::is_empty(item.polygons.geom.get()) ? geom::Extent{} : data::geometry::bbox(*f.geometry);
    boxes.push_back(item.box);
    out.items.push_back(std::move(item));
  }
  out.grid = ItemGrid::build(std::move(boxes));
  return out;
}

const data::Geometry& union_parts(const data::Geometry& g, std::optional<data::Geometry>& storage) {
  auto* mp = std::get_if<data::MultiPolygon>(&g);
  if (!mp || mp->polygons.size() < 2) return g;
  auto projected = planar::polygons_to_mercator(mp->polygons, true);
  auto u = planar::unite({projected.get()});
  if (!u) return g;
  storage = planar::from_mercator_multipolygon(u.get());
  return storage ? *storage : g;
}

std::optional<data::Geometry> clip_geometry(const data::Geometry& g, const planar::Shape& set, bool keep_inside) {
  if (auto* p = std::get_if<data::Point>(&g)) {
    if (point_meets(set, *p) == keep_inside) return g;
    return std::nullopt;
  }
  if (auto* mp = std::get_if<data::MultiPoint>(&g)) {
    std::vector<data::Point> kept;
    for (const auto& p : mp->points)
      if (point_meets(set, p) == keep_inside) kept.push_back(p);
    return points_result(std::move(kept));
  }
  bool lines = std::holds_alternative<data::MultiLineString>(g);
  auto planar_g = planar::to_mercator_geo(g);
  if (planar::is_empty(planar_g.get())) return std::nullopt;
  // Whole-feature answers first: most features lie wholly in or out.
  if (!planar::intersects(set, planar_g.get())) {
    if (keep_inside) return std::nullopt;
    return lines ? planar::from_mercator_lines(planar_g.get()) : planar::from_mercator_multipolygon(planar_g.get());
  }
  if (planar::covers(set, planar_g.get())) {
    if (!keep_inside) return std::nullopt;
    return lines ? planar::from_mercator_lines(planar_g.get()) : planar::from_mercator_multipolygon(planar_g.get());
  }
  // Against a large polygon set only the part within the feature's box
  // matters: cutting by that part is the same and much cheaper.
  const GEOSGeometry* cutter = set.geom.get();
  planar::GeomPtr window;
  if (GEOSGetNumCoordinates_r(planar::context(), cutter) > 256) {
    auto b = planar::bounding_rect(planar_g.get());
    double pad = 1e-6 * std::max({1.0, b.max_x - b.min_x, b.max_y - b.min_y});
    if (b.is_valid()) {
      window.reset(GEOSClipByRect_r(planar::context(), cutter, b.min_x - pad, b.min_y - pad, b.max_x + pad, b.max_y + pad));
      if (window) cutter = window.get();
    }
  }
  auto cut = keep_inside ? planar::intersection(planar_g.get(), cutter) : planar::difference(planar_g.get(), cutter);
  if (!cut) return std::nullopt;
  return lines ? planar::from_mercator_lines(cut.get()) : planar::from_mercator_multipolygon(cut.get());
}

std::optional<data::Geometry> outside_polygons(const data::Geometry& stored, const data::Geometry& merged,
                                               const std::vector<const planar::Shape*>& sets) {
  if (sets.empty()) return stored;
  if (sets.size() == 1) return clip_geometry(merged, *sets[0], false);
  std::vector<const GEOSGeometry*> parts;
  for (const auto* s : sets) parts.push_back(s->geom.get());
  planar::Shape all{planar::unite(parts), nullptr};
  if (!all.geom) return std::nullopt;
  return clip_geometry(merged, all, false);
}

std::vector<uint32_t> candidates(const PolygonLayer& layer, const data::Geometry& g) {
  auto box = data::geometry::bbox(g);
  std::vector<uint32_t> out;
  for (uint32_t i : layer.grid.query(box))
    if (i < layer.items.size() && boxes_meet(box, layer.items[i].box)) out.push_back(i);
  return out;
}

std::optional<data::Geometry> erase_geometry(const data::Geometry& g, const PolygonLayer& erase) {
  auto cands = candidates(erase, g);
  if (cands.empty()) return g;
  std::optional<data::Geometry> storage;
  const data::Geometry& merged = union_parts(g, storage);
  auto planar_g = planar::to_mercator_geo(merged);
  bool area = std::holds_alternative<data::MultiPolygon>(merged);
  std::vector<const planar::Shape*> kept;
  for (uint32_t i : cands) {
    const auto& shape = erase.items[i].polygons;
    bool meets = area ? planar::interiors_meet(shape, planar_g.get()) : planar::intersects(shape, planar_g.get());
    if (meets) kept.push_back(&shape);
  }
  return outside_polygons(g, merged, kept);
}

}  // namespace tolvane::analysis::overlay

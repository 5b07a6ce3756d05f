#include "analysis/tools/statistics/tabulate_intersection.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "analysis/geo/geodesic_area.hpp"
#include "analysis/geo/geos.hpp"
#include "analysis/geo/map_area.hpp"
#include "analysis/grid_index.hpp"
#include "analysis/params.hpp"
#include "analysis/stats/stats.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

constexpr double kMaxLat = 85.05112878;

struct ZoneUnit {
  stats::GroupKey key;
  geo::Shape polygons;  // map plane
  geom::Extent box;     // degrees
  geom::Extent map_box;
  double map_area = 0;
};

struct Cell {
  std::vector<data::Geometry> parts;
  std::vector<double> sums;
};

const data::MultiPolygon* with_polygon(const data::Feature& f) {
  const auto* mp = f.geometry ? std::get_if<data::MultiPolygon>(&*f.geometry) : nullptr;
  if (!mp) return nullptr;
  for (const auto& poly : mp->polygons) {
    if (poly.empty()) continue;
    double twice = 0;
    const auto& r = poly[0];
    for (size_t i = 0; i < r.size(); ++i) twice += r[i].x * r[(i + 1) % r.size()].y - r[(i + 1) % r.size()].x * r[i].y;
    if (twice / 2 != 0 && !std::isnan(twice)) return mp;
  }
  return nullptr;
}

bool crosses_antimeridian(const data::MultiPolygon& mp) {
  for (const auto& poly : mp.polygons)
    for (const auto& r : poly)
      for (size_t i = 0; i < r.size(); ++i)
        if (std::fabs(r[(i + 1) % r.size()].x - r[i].x) > 180) return true;
  return false;
}

std::vector<uint64_t> selected_positions(const InputProvider& provider, const nlohmann::json& params,
                                         const char* key, const data::Dataset& ds) {
  auto p = selected_records(provider, params, key, ds);
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return p;
}

geo::GeomPtr unite(std::vector<geo::GeomPtr> parts) {
  GEOSContextHandle_t h = geo::context();
  std::vector<GEOSGeometry*> polys;
  for (auto& g : parts) {
    if (!g) continue;
    for (int i = 0; i < GEOSGetNumGeometries_r(h, g.get()); ++i)
      polys.push_back(GEOSGeom_clone_r(h, GEOSGetGeometryN_r(h, g.get(), i)));
  }
  if (polys.empty()) return nullptr;
  geo::GeomPtr all(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), unsigned(polys.size())));
  geo::GeomPtr merged(GEOSUnaryUnion_r(h, all.get()));
  if (!merged) {
    geo::GeomPtr fixed(GEOSMakeValid_r(h, all.get()));
    if (fixed) merged.reset(GEOSUnaryUnion_r(h, fixed.get()));
  }
  return merged;
}

std::optional<double> sum_value(const data::Value& v) {
  if (const auto* i = v.as_int()) return double(*i);
  if (const auto* b = v.as_bool()) return *b ? 1.0 : 0.0;
  if (const auto* f = v.as_float()) return std::isfinite(*f) ? std::optional(*f) : std::nullopt;
  if (const auto* t = v.as_text()) {
    nlohmann::json j = *t;
    auto x = number_param(&j);
    if (x && std::isfinite(*x)) return x;
  }
  return std::nullopt;
}

std::string counted(uint64_t n, const char* kind) {
  return n == 1 ? fmt::format("1 {} feature", kind) : fmt::format("{} {} features", n, kind);
}

}  // namespace

ToolOutcome tabulate_intersection(const InputProvider& provider, const nlohmann::json& params) {
  auto zones_p = layer_param(provider, params, "zones");
  if (!zones_p) return std::unexpected(zones_p.error());
  auto classes_p = layer_param(provider, params, "classes");
  if (!classes_p) return std::unexpected(classes_p.error());
  const data::Dataset& zones = **zones_p;
  const data::Dataset& classes = **classes_p;
  for (const auto* ds : {&zones, &classes})
    if (ds->geometry_type != data::GeometryKind::Polygon)
      return std::unexpected(fmt::format("'{}' is not a polygon layer", ds->name));
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
  };
  auto zone_fields = stats::field_list_param(zones, member("zoneFields"), "Zone Field");
  if (!zone_fields) return std::unexpected(zone_fields.error());
  if (zone_fields->empty()) return std::unexpected(std::string("'Zone Fields' is required"));
  auto class_fields = stats::field_list_param(classes, member("classFields"), "Class Field");
  if (!class_fields) return std::unexpected(class_fields.error());
  auto sum_fields = stats::field_list_param(classes, member("sumFields"), "Sum Field");
  if (!sum_fields) return std::unexpected(sum_fields.error());
  for (size_t f : *sum_fields) {
    auto ty = classes.fields[f].ty;
    if (ty != data::FieldType::Integer && ty != data::FieldType::Double)
      return std::unexpected(fmt::format("the sum field '{}' is not numeric", classes.fields[f].name));
    if (std::find(class_fields->begin(), class_fields->end(), f) != class_fields->end())
      return std::unexpected(fmt::format("the sum field '{}' can't also be a class field", classes.fields[f].name));
  }
  const size_t n_sums = sum_fields->size();
  auto zpos = selected_positions(provider, params, "zones", zones);
  auto cpos = selected_positions(provider, params, "classes", classes);

  struct Counts {
    uint64_t without = 0, beyond = 0, across = 0;
  } zc, cc;
  auto count = [](const data::Dataset& ds, const std::vector<uint64_t>& pos, Counts& c) {
    for (uint64_t p : pos) {
      const auto* mp = with_polygon(ds.features()[p]);
      if (!mp) {
        ++c.without;
        continue;
      }
      auto box = data::geometry::bbox(*ds.features()[p].geometry);
      if (box.max_y > kMaxLat || box.min_y < -kMaxLat) ++c.beyond;
      if (crosses_antimeridian(*mp)) ++c.across;
    }
  };
  count(zones, zpos, zc);
  count(classes, cpos, cc);

  std::vector<ZoneUnit> units;
  for (auto& g : stats::group_records(zones, zpos, *zone_fields)) {
    ZoneUnit u;
    u.key = std::move(g.key);
    std::vector<geo::GeomPtr> parts;
    for (uint64_t p : g.records) {
      const auto& f = zones.features()[p];
      if (!with_polygon(f)) continue;
      parts.push_back(geo::to_mercator_geo(*f.geometry));
      u.box.merge(data::geometry::bbox(*f.geometry));
    }
    u.polygons.geom = unite(std::move(parts));
    u.map_box = geo::bounding_rect(u.polygons.geom.get());
    if (auto back = geo::to_stored(u.polygons.geom.get())) u.map_area = map_area::multipolygon(*back);
    units.push_back(std::move(u));
  }
  std::vector<geom::Extent> boxes;
  for (const auto& u : units) boxes.push_back(u.box);
  auto grid = GridIndex::build(boxes);
  auto class_groups = stats::group_records(classes, cpos, *class_fields);

  GEOSContextHandle_t h = geo::context();
  std::map<std::pair<size_t, size_t>, Cell> cells;
  std::vector<uint64_t> no_value(n_sums, 0);
  uint64_t narrow = 0, outside = 0;
  for (size_t gi = 0; gi < class_groups.size(); ++gi)
    for (uint64_t p : class_groups[gi].records) {
      const auto& f = classes.features()[p];
      const auto* mp = with_polygon(f);
      if (!mp) continue;
      auto box = data::geometry::bbox(*f.geometry);
      std::vector<size_t> cand;
      for (uint64_t z : grid.query(box))
        if (boxes_meet(units[z].box, box)) cand.push_back(z);
      if (cand.empty()) {
        if (n_sums) ++outside;
        continue;
      }
      data::Geometry working = *f.geometry;
      if (mp->polygons.size() > 1) {
        std::vector<geo::GeomPtr> one;
        one.push_back(geo::to_mercator_geo(working));
        if (auto merged = unite(std::move(one)))
          if (auto back = geo::to_stored(merged.get())) working = std::move(*back);
      }
      std::vector<std::optional<double>> values(n_sums);
      for (size_t k = 0; k < n_sums; ++k) {
        size_t field = (*sum_fields)[k];
        if (field < f.attrs.size())
          values[k] = sum_value(f.attrs[field]);
      }
      geom::Extent cand_box;
      for (size_t z : cand) cand_box.merge(units[z].map_box);
      auto [g, rho] = overlay::snap_bound(working, cand_box);
      geo::GeomPtr wgeo = geo::to_mercator_geo(working);
      std::optional<double> af_cache;
      auto af = [&] {
        if (!af_cache) af_cache = map_area::multipolygon(working);
        return *af_cache;
      };
      bool recorded = false, whole_taken = false, by_cut = false, interacts = false;
      auto relate = [&](const ZoneUnit& z) -> std::string {
        if (!z.polygons.geom || !wgeo) return "FFFFFFFFF";
        char* m = GEOSRelate_r(h, z.polygons.geom.get(), wgeo.get());
        if (!m) return "FFFFFFFFF";
        std::string s(m);
        GEOSFree_r(h, m);
        return s;
      };
      for (size_t z : cand) {
        const auto& unit = units[z];
        auto part = geo::intersection(wgeo.get(), unit.polygons.geom.get());
        double a = part && std::holds_alternative<data::MultiPolygon>(*part) ? map_area::multipolygon(*part) : 0;
        bool whole_now = false;
        if (!(a > 0 && std::isfinite(a))) {
          if (rho <= 0.01) continue;
          auto m = relate(unit);
          bool touch = m[0] != 'F' || m[1] != 'F' || m[3] != 'F' || m[4] != 'F';
          if (touch && m[6] == 'F' && m[7] == 'F' && af() > 0) {
            part = working;
            a = af();
          } else {
            if (m[0] != 'F') by_cut = true;
            continue;
          }
        }
        auto [gz, rz] = overlay::snap_bound(working, unit.map_box);
        if (af() > 0 && a >= (1 - rz) * af()) {
          geo::GeomPtr rest_geo(wgeo && unit.polygons.geom ? GEOSDifference_r(h, wgeo.get(), unit.polygons.geom.get()) : nullptr);
          auto rest = rest_geo && GEOSisEmpty_r(h, rest_geo.get()) == 0 ? geo::to_stored(rest_geo.get()) : std::nullopt;
          if (!rest || (rz <= 0.01 && !overlay::wider_than_grid(gz, *rest))) {
            part = working;
            a = af();
            whole_taken = true;
            whole_now = true;
          }
        }
        auto& cell = cells[{z, gi}];
        if (cell.sums.empty()) cell.sums.assign(n_sums, 0);
        cell.parts.push_back(*part);
        if (n_sums) {
          double share = af() > 0 ? std::min(a / af(), 1.0) : 0;
          for (size_t k = 0; k < n_sums; ++k)
            if (values[k]) cell.sums[k] += *values[k] * share;
        }
        recorded = true;
        if (!whole_now) by_cut = true;
      }
      if (recorded) {
        for (size_t k = 0; k < n_sums; ++k)
          if (!values[k]) ++no_value[k];
        interacts = true;
      } else {
        for (size_t z : cand)
          if (relate(units[z])[0] != 'F') interacts = true;
      }
      if (rho > 0.01 && (by_cut || (interacts && !recorded))) ++narrow;
      if (n_sums && !whole_taken) {
        if (!interacts) {
          ++outside;
        } else {
          std::vector<geo::GeomPtr> zs;
          for (size_t z : cand)
            if (units[z].polygons.geom) zs.emplace_back(GEOSGeom_clone_r(h, units[z].polygons.geom.get()));
          auto u = cand.size() == 1 ? std::move(zs[0]) : unite(std::move(zs));
          geo::GeomPtr rest_geo(wgeo && u ? GEOSDifference_r(h, wgeo.get(), u.get()) : nullptr);
          auto rest = rest_geo && GEOSisEmpty_r(h, rest_geo.get()) == 0 ? geo::to_stored(rest_geo.get()) : std::nullopt;
          if (rest && overlay::wider_than_grid(g, *rest)) ++outside;
        }
      }
    }

  std::vector<data::Field> fields;
  for (size_t f : *zone_fields) fields.push_back(zones.fields[f]);
  for (size_t f : *class_fields) {
    auto copy = classes.fields[f];
    copy.name = unique_field_name(fields, copy.name);
    fields.push_back(std::move(copy));
  }
  fields.push_back(data::Field{unique_field_name(fields, "area_km2"), data::FieldType::Double, std::nullopt});
  fields.push_back(data::Field{unique_field_name(fields, "percentage"), data::FieldType::Double, std::nullopt});
  for (size_t f : *sum_fields)
    fields.push_back(data::Field{unique_field_name(fields, classes.fields[f].name), data::FieldType::Double, std::nullopt});
  data::Dataset out(output_name(params, zones.name + "_Tabulate"), data::GeometryKind::Table, std::move(fields));
  out.crs_incomplete = zones.crs_incomplete || classes.crs_incomplete;

  std::vector<bool> has_rows(units.size(), false);
  for (auto& [key, cell] : cells) {
    const auto& unit = units[key.first];
    data::Geometry part = cell.parts.front();
    if (cell.parts.size() > 1) {
      std::vector<geo::GeomPtr> ps;
      for (const auto& p : cell.parts) ps.push_back(geo::to_mercator_geo(p));
      auto merged = unite(std::move(ps));
      auto back = merged ? geo::to_stored(merged.get()) : std::nullopt;
      if (!back || !std::holds_alternative<data::MultiPolygon>(*back)) {
        std::string zone_values;
        for (const auto& v : unit.key) zone_values += (zone_values.empty() ? "" : ", ") + v.fmt();
        return std::unexpected(fmt::format(
            "Tabulate Intersection: the parts of a class in the zone '{}' could not be combined", zone_values));
      }
      part = std::move(*back);
    }
    std::vector<data::Value> row = unit.key;
    for (const auto& v : class_groups[key.second].key) row.push_back(v);
    row.emplace_back(geo::geodesic_area_perimeter(part).first / 1e6);
    if (unit.map_area > 0) row.emplace_back(map_area::multipolygon(part) / unit.map_area * 100);
    else row.emplace_back();
    for (double s : cell.sums) row.emplace_back(s);
    out.push_feature(std::nullopt, std::move(row));
    has_rows[key.first] = true;
  }
  uint64_t zones_without_rows = 0;
  for (size_t z = 0; z < units.size(); ++z)
    if (units[z].box.is_valid() && !has_rows[z]) ++zones_without_rows;

  ToolResult result;
  auto& m = result.messages;
  m.push_back(out.size() == 1 ? std::string("Tabulate Intersection: 1 row")
                              : fmt::format("Tabulate Intersection: {} rows", out.size()));
  for (auto [n, kind] : {std::pair{zc.without, "zone"}, std::pair{cc.without, "class"}})
    if (n)
      m.push_back(n == 1 ? fmt::format("1 {} feature has no polygon and was left out", kind)
                         : fmt::format("{} {} features have no polygon and were left out", n, kind));
  if (zones_without_rows)
    m.push_back(zones_without_rows == 1
                    ? std::string("1 zone overlaps no class feature, so it has no rows")
                    : fmt::format("{} zones overlap no class feature, so they have no rows", zones_without_rows));
  std::vector<size_t> missing;
  for (size_t k = 0; k < n_sums; ++k)
    if (no_value[k]) missing.push_back(k);
  if (missing.size() == 1) {
    uint64_t n = no_value[missing[0]];
    const auto& name = classes.fields[(*sum_fields)[missing[0]]].name;
    m.push_back(n == 1 ? fmt::format("1 class feature has no value in '{}', left out of its shares", name)
                       : fmt::format("{} class features have no value in '{}', left out of its shares", n, name));
  } else if (missing.size() > 1) {
    std::string list;
    for (size_t k : missing)
      list += fmt::format("{}{} in '{}'", list.empty() ? "" : ", ", counted(no_value[k], "class"),
                          classes.fields[(*sum_fields)[k]].name);
    m.push_back("class features with no value in a sum field are left out of its shares: " + list);
  }
  auto subject = [](uint64_t z, uint64_t c) {
    std::string s;
    if (z) s = counted(z, "zone");
    if (c) s += (s.empty() ? "" : " and ") + counted(c, "class");
    return s;
  };
  if (zc.beyond + cc.beyond)
    m.push_back(fmt::format("{} {} beyond 85.05° latitude, where the map ends: parts there are taken as lying along it, "
                            "with no area",
                            subject(zc.beyond, cc.beyond), zc.beyond + cc.beyond == 1 ? "reaches" : "reach"));
  if (zc.across + cc.across)
    m.push_back(fmt::format("{} {} the antimeridian without being split there: the map draws them the long way round, "
                            "and their percentages and shares follow the map, while area_km2 follows the ground",
                            subject(zc.across, cc.across), zc.across + cc.across == 1 ? "crosses" : "cross"));
  if (narrow)
    m.push_back(narrow == 1 ? std::string("1 class feature is so narrow next to its zones that the overlay's rounding "
                                          "can move its area by more than 1%: its parts are measured only roughly")
                            : fmt::format("{} class features are so narrow next to their zones that the overlay's "
                                          "rounding can move their areas by more than 1%: their parts are measured "
                                          "only roughly",
                                          narrow));
  if (outside)
    m.push_back(outside == 1 ? std::string("1 class feature lies partly or wholly outside the zones: its value outside "
                                           "isn't shared out")
                             : fmt::format("{} class features lie partly or wholly outside the zones: their values "
                                           "outside aren't shared out",
                                           outside));
  result.output.kind = ToolResultOutput::Kind::Table;
  result.output.dataset = std::move(out);
  return result;
}

}  // namespace tolvane::analysis::gp_tools

#include "analysis/tools/overlay/spatial_join.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/geo/geos.hpp"
#include "analysis/near/near.hpp"
#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "analysis/values/merge_rules.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

using merge_rules::MergeKind;
using merge_rules::MergeRule;

enum class Match : uint8_t { Intersects, Contains, Within, CenterIn, LargestOverlap, Closest, WithinDistance };

constexpr double kSphere = 6371008.8;
constexpr double kRad = M_PI / 180;

Match parse_match(std::string_view text) {
  auto t = trim(text);
  if (ascii_iequal(t, "Contains")) return Match::Contains;
  if (ascii_iequal(t, "Within")) return Match::Within;
  if (ascii_iequal(t, "Have their center in")) return Match::CenterIn;
  if (ascii_iequal(t, "Largest overlap")) return Match::LargestOverlap;
  if (ascii_iequal(t, "Closest")) return Match::Closest;
  if (ascii_iequal(t, "Within a distance")) return Match::WithinDistance;
  return Match::Intersects;
}

const nlohmann::json* member(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// Unsigned area of a ring on the sphere (Chamberlain and Duquette).
double ring_area(const data::Ring& r) {
  double s = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const auto &a = r[i], &b = r[(i + 1) % r.size()];
    s += (b.x - a.x) * kRad * (2 + std::sin(a.y * kRad) + std::sin(b.y * kRad));
  }
  return std::fabs(s) * kSphere * kSphere / 2;
}

double sphere_area(const data::Geometry& g) {
  const auto* mp = std::get_if<data::MultiPolygon>(&g);
  if (!mp) return 0;
  double total = 0;
  for (const auto& poly : mp->polygons)
    for (size_t i = 0; i < poly.size(); ++i) total += (i == 0 ? 1 : -1) * ring_area(poly[i]);
  return total;
}

double sphere_length(const data::Geometry& g) {
  const auto* ml = std::get_if<data::MultiLineString>(&g);
  if (!ml) return 0;
  double total = 0;
  for (const auto& line : ml->lines)
    for (size_t i = 1; i < line.size(); ++i) {
      double p1 = line[i - 1].y * kRad, p2 = line[i].y * kRad;
      double dl = (line[i].x - line[i - 1].x) * kRad;
      double h = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
      total += 2 * kSphere * std::asin(std::min(1.0, std::sqrt(h)));
    }
  return total;
}

struct Found {
  uint64_t record;
  std::optional<double> distance;
};

}  // namespace

ToolOutcome spatial_join(const InputProvider& provider, const nlohmann::json& params) {
  auto target_p = layer_param(provider, params, "target");
  if (!target_p) return std::unexpected(target_p.error());
  auto join_p = layer_param(provider, params, "join");
  if (!join_p) return std::unexpected(join_p.error());
  const data::Dataset& target = **target_p;
  const data::Dataset& join = **join_p;

  const Match match = parse_match(get_text(params, "match"));
  const bool one_to_many = ascii_iequal(get_text(params, "operation"), "Join one to many");
  const bool keep_all = !ascii_iequal(get_text(params, "keepAll"), "Keep only matching");
  const bool distance_option = match == Match::Closest || match == Match::WithinDistance;

  std::string prefix = "join_";
  if (const auto* p = member(params, "prefix")) prefix = p->is_string() ? p->get<std::string>() : std::string();

  std::optional<double> distance;
  if (const auto* d = member(params, "distance");
      d && !d->is_null() && !(d->is_string() && trim(d->get_ref<const std::string&>()).empty())) {
    if (!distance_option)
      return std::unexpected(std::string("Search Distance applies only to Closest and Within a distance"));
    auto value = number_param(d);
    if (!value || !std::isfinite(*value)) return std::unexpected(std::string("Search Distance must be a number"));
    if (*value < 0) return std::unexpected(std::string("Search Distance can't be negative"));
    auto metres = distance_units(*value, get_text(params, "units"));
    if (!metres) return std::unexpected(metres.error());
    distance = *metres;
  }
  if (match == Match::WithinDistance && !distance)
    return std::unexpected(std::string("Within a distance needs a Search Distance"));
  double per_unit = 1;
  if (distance_option) {
    auto f = distance_units(1, get_text(params, "units"));
    if (!f) return std::unexpected(f.error());
    per_unit = *f;
  }
  std::string distance_field(trim(get_text(params, "distanceField")));
  if (!distance_field.empty() && !distance_option)
    return std::unexpected(std::string("Distance Field applies only to Closest and Within a distance"));
  auto rules = merge_rules::parse(member(params, "merge"), join);
  if (!rules) return std::unexpected(rules.error());
  if (one_to_many && !rules->empty())
    return std::unexpected(std::string("Merge rules apply to Join one to one (one to many keeps each match)"));
  if (match == Match::LargestOverlap &&
      !(join.geometry_type == data::GeometryKind::Polygon &&
        (target.geometry_type == data::GeometryKind::Polyline || target.geometry_type == data::GeometryKind::Polygon)))
    return std::unexpected(std::string("Largest overlap joins polygons to polygon or line target features"));

  // The output's fields: target's, the count, the join fields, the distance.
  data::Dataset out = output_like(target, output_name(params, target.name + "_SpatialJoin"), target.geometry_type);
  out.fields.push_back(data::Field{unique_field_name(out.fields, "join_count"), data::FieldType::Integer, std::nullopt});
  const size_t join_base = out.fields.size();
  for (size_t i = 0; i < join.fields.size(); ++i) {
    auto type = join.fields[i].ty;
    for (const auto& r : *rules)
      if (r.field == i) {
        if (r.kind == MergeKind::Join) type = data::FieldType::Text;
        else if (r.kind == MergeKind::Count) type = data::FieldType::Integer;
        else if (r.kind == MergeKind::Mean) type = data::FieldType::Double;
        break;
      }
    out.fields.push_back(data::Field{unique_field_name(out.fields, prefix + join.fields[i].name), type, std::nullopt});
  }
  if (!distance_field.empty())
    out.fields.push_back(data::Field{unique_field_name(out.fields, distance_field), data::FieldType::Double, std::nullopt});

  auto index = near::build_index(join, selected_records(provider, params, "join", join),
                                 match == Match::LargestOverlap);
  const auto& trows = target.features();
  const auto& jrows = join.features();
  std::vector<data::Feature> rows;
  uint64_t total_matches = 0;

  auto write_row = [&](const data::Feature& t, int64_t count, const data::Feature* j, std::optional<double> d) {
    std::vector<data::Value> values;
    values.reserve(out.fields.size());
    values.assign(t.attrs.begin(), t.attrs.begin() + std::min(t.attrs.size(), target.fields.size()));
    values.resize(target.fields.size());
    values.emplace_back(count);
    if (j) values.insert(values.end(), j->attrs.begin(), j->attrs.begin() + std::min(j->attrs.size(), join.fields.size()));
    values.resize(join_base + join.fields.size());
    if (!distance_field.empty()) {
      if (d) values.emplace_back(*d / per_unit);
      else values.emplace_back();
    }
    rows.push_back(data::Feature{uint64_t(rows.size() + 1), t.geometry, std::move(values)});
  };

  std::vector<Found> found;
  for (uint64_t tp : selected_records(provider, params, "target", target)) {
    const auto& t = trows[tp];
    found.clear();
    if (t.geometry) {
      const auto& g = *t.geometry;
      auto tbox = data::geometry::bbox(g);
      auto& items = index.items;
      if (match == Match::CenterIn) {
        if (auto pt = geo::feature_point(g)) {
          geom::Extent pbox{pt->x, pt->y, pt->x, pt->y};
          auto pgeo = geo::to_mercator_geo(data::Geometry(*pt));
          for (uint64_t c : index.grid.query(pbox))
            if (boxes_meet(items[c].box, pbox) && geo::meets(items[c].prepared, pgeo.get()))
              found.push_back({items[c].feature, std::nullopt});
        }
      } else if (match == Match::Closest) {
        auto tgeo = geo::to_mercator_geo(g);
        if (auto hit = near::find_nearest(index, {&g, tgeo.get(), tbox}, distance.has_value(), distance.value_or(0),
                                          false, 0))
          found.push_back({items[hit->item].feature, hit->distance});
      } else if (match == Match::WithinDistance) {
        auto tgeo = geo::to_mercator_geo(g);
        for (const auto& hit : near::within_distance(index, {&g, tgeo.get(), tbox}, *distance))
          found.push_back({items[hit.item].feature, hit.distance});
      } else if (tbox.is_valid()) {
        geo::Shape tshape{geo::to_mercator_geo(g, match == Match::LargestOverlap), nullptr};
        const GEOSGeometry* tgeo = tshape.geom.get();
        double best = 0;
        std::optional<uint64_t> best_record;
        for (uint64_t c : index.grid.query(tbox)) {
          const auto& item = items[c];
          switch (match) {
            case Match::Intersects:
              if (boxes_meet(item.box, tbox) && geo::meets(item.prepared, tgeo)) found.push_back({item.feature, {}});
              break;
            case Match::Contains:
              if (item.box.is_valid() && item.box.min_x >= tbox.min_x && item.box.max_x <= tbox.max_x &&
                  item.box.min_y >= tbox.min_y && item.box.max_y <= tbox.max_y &&
                  geo::contains(tshape, item.prepared.geom.get()))
                found.push_back({item.feature, {}});
              break;
            case Match::Within:
              if (item.box.is_valid() && item.box.min_x <= tbox.min_x && item.box.max_x >= tbox.max_x &&
                  item.box.min_y <= tbox.min_y && item.box.max_y >= tbox.max_y &&
                  geo::contains(item.prepared, tgeo))
                found.push_back({item.feature, {}});
              break;
            default: {  // largest overlap
              if (!boxes_meet(item.box, tbox) || !geo::is_multipolygon(item.prepared.geom.get())) break;
              double overlap = 0;
              if (geo::is_multipolygon(tgeo)) {
                if (auto cut = geo::intersection(tgeo, item.prepared.geom.get())) overlap = sphere_area(*cut);
              } else if (geo::is_multiline(tgeo)) {
                if (auto cut = geo::intersection(tgeo, item.prepared.geom.get())) overlap = sphere_length(*cut);
              } else {
                break;
              }
              if (overlap > 0 && (!best_record || overlap > best)) best = overlap, best_record = item.feature;
            }
          }
        }
        if (best_record) found.push_back({*best_record, std::nullopt});
      }
    }
    total_matches += found.size();
    const auto n = int64_t(found.size());
    if (n > 0 && one_to_many) {
      for (const auto& f : found) write_row(t, n, &jrows[f.record], f.distance);
    } else if (n > 0) {
      write_row(t, n, &jrows[found[0].record], found[0].distance);
      auto& values = rows.back().attrs;
      for (const auto& rule : *rules) {
        std::vector<data::Value> folded;
        folded.reserve(found.size());
        for (const auto& f : found) {
          const auto& attrs = jrows[f.record].attrs;
          folded.push_back(rule.field < attrs.size() ? attrs[rule.field] : data::Value());
        }
        values[join_base + rule.field] = merge_rules::apply(rule, join.fields[rule.field].ty, folded);
      }
    } else if (keep_all) {
      write_row(t, 0, nullptr, std::nullopt);
      for (const auto& rule : *rules)
        if (rule.kind == MergeKind::Count) rows.back().attrs[join_base + rule.field] = data::Value(int64_t(0));
    }
  }
  const auto written = rows.size();
  out.set_features(std::move(rows));
  return new_layer_result(std::move(out),
                          fmt::format("Spatial Join: {} features joined ({} matches)", written, total_matches));
}

}  // namespace tolvane::analysis::gp_tools

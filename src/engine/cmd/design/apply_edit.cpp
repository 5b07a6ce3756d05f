#include "engine/cmd/design/apply_edit.hpp"

#include <chrono>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "data/geometry/helpers.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"
#include "data/raster/raster_data.hpp"
#include "data/text.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::design {
namespace {

using data::Value;

constexpr size_t kMaxArchive = 100000;

// First field of that name, ASCII letter case ignored.
std::optional<size_t> find_field(const data::Dataset& ds, std::string_view name) {
  for (size_t i = 0; i < ds.fields.size(); ++i)
    if (data::text::iequals_ascii(ds.fields[i].name, name)) return i;
  return std::nullopt;
}

int64_t saturate_trunc(double f) {
  double t = std::trunc(f);
  if (t <= -9223372036854775808.0) return INT64_MIN;
  if (t >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(t);
}

// A subtype code as the row's value reads; none for null or unreadable text.
std::optional<int64_t> subtype_code(const Value& v) {
  if (auto i = v.as_int()) return *i;
  if (auto f = v.as_float()) return std::isfinite(*f) ? std::optional(saturate_trunc(*f)) : std::nullopt;
  if (auto b = v.as_bool()) return *b ? 1 : 0;
  if (auto t = v.as_text()) {
    Value n = Value::parse_as(data::text::trim(*t), data::FieldType::Double);
    if (auto f = n.as_float(); f && std::isfinite(*f)) return saturate_trunc(*f);
  }
  return std::nullopt;
}

// The height under a new feature, per the map's edit elevation.
std::optional<double> elevation_value(const Map& map, const map::ElevationMode& mode, const data::Feature& f) {
  using Kind = map::ElevationMode::Kind;
  if (mode.kind == Kind::None || !f.geometry) return std::nullopt;
  if (mode.kind == Kind::Constant) return mode.constant;
  const Layer* surface = nullptr;
  for (const Layer& l : map.layers)
    if (data::text::iequals_ascii(l.name, mode.surface)) {
      surface = &l;
      break;
    }
  if (!surface || !surface->raster || !surface->raster->data) return std::nullopt;
  const data::raster::RasterData& r = *surface->raster->data;
  if (r.bands.empty()) return std::nullopt;
  auto p = data::geometry::representative_point(*f.geometry);
  if (!p) return std::nullopt;
  auto cell = r.cell_at_lon_lat(p->x, p->y);
  if (!cell) return std::nullopt;
  const auto [col, row] = *cell;
  if (col >= r.width || row >= r.height) return std::nullopt;
  const auto& cells = r.bands[0].cells;
  const uint64_t at = row * uint64_t(r.width) + col;
  if (at >= cells.size()) return std::nullopt;
  const double v = cells[at];
  if (!std::isfinite(v)) return std::nullopt;
  if (r.nodata && static_cast<float>(*r.nodata) == cells[at]) return std::nullopt;
  return v;
}

bool domain_allows(const map::Domain& d, const Value& v) {
  if (v.is_null()) return true;
  if (auto range = std::get_if<map::RangeDomain>(&d.kind)) {
    std::optional<double> x;
    if (auto i = v.as_int()) x = double(*i);
    else if (auto f = v.as_float()) x = std::isfinite(*f) ? std::optional(*f) : std::nullopt;
    else if (auto b = v.as_bool()) x = *b ? 1.0 : 0.0;
    else if (auto t = v.as_text()) {
      Value n = Value::parse_as(data::text::trim(*t), data::FieldType::Double);
      if (auto f = n.as_float(); f && std::isfinite(*f)) x = *f;
    }
    return x && *x >= range->min && *x <= range->max;
  }
  const auto& coded = std::get<map::CodedDomain>(d.kind);
  const std::string shown = v.fmt();
  for (const auto& [code, description] : coded.codes)
    if (code == v || code.fmt() == shown) return true;
  return false;
}

double now_seconds() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return us < 0 ? 0.0 : double(us) / 1e6;
}

}  // namespace

Value convert_value(const Value& v, data::FieldType ty) {
  if (v.is_null()) return {};
  if (auto t = v.as_text()) return Value::parse_as(*t, ty);
  return Value::parse_as(v.fmt(), ty);
}

std::expected<void, std::string> apply_edit(Session& s, uint32_t layer_id, std::vector<FeatureEdit> edits,
                                            bool fill) {
  if (edits.empty()) return {};
  if (!s.active_map().editing.settings.enabled)
    return std::unexpected(std::string("editing is turned off (Edit \u203a Edit)"));

  Map& map = s.active_map_mut();
  Layer* layer = map.layer_by_id(layer_id);
  if (!layer) return std::unexpected(std::string("no such layer"));
  data::Dataset& ds = layer->dataset;

  std::vector<uint64_t> added;
  if (fill)
    for (const auto& e : edits)
      if (e.after && !e.before && *e.after < ds.size()) added.push_back(*e.after);
  const map::ElevationMode elevation = map.editing.settings.elevation;
  std::vector<std::optional<double>> heights;
  for (uint64_t row : added) heights.push_back(elevation_value(map, elevation, ds.features()[row]));

  // Subtype defaults fill only the empty fields of new rows.
  if (fill && layer->design.subtypes && !added.empty()) {
    const map::Subtypes& st = *layer->design.subtypes;
    if (auto field = find_field(ds, st.field)) {
      for (uint64_t row : added) {
        const auto& attrs = ds.features()[row].attrs;
        auto code = *field < attrs.size() ? subtype_code(attrs[*field]) : std::nullopt;
        if (!code) continue;
        const map::Subtype* sub = nullptr;
        for (const auto& candidate : st.subtypes)
          if (candidate.code == *code) {
            sub = &candidate;
            break;
          }
        if (!sub) continue;
        for (const auto& [name, value] : sub->defaults) {
          auto at = find_field(ds, name);
          if (!at) continue;
          auto& row_attrs = ds.features_mut()[row].attrs;
          if (*at < row_attrs.size() && row_attrs[*at].is_null())
            row_attrs[*at] = convert_value(value, ds.fields[*at].ty);
        }
      }
    }
  }

  if (elevation.kind != map::ElevationMode::Kind::None && !added.empty()) {
    ds.ensure_field("z", data::FieldType::Double);
    size_t z = 0;
    while (z < ds.fields.size() && ds.fields[z].name != "z" && ds.fields[z].name != "Z") ++z;
    if (z < ds.fields.size()) {
      auto& rows = ds.features_mut();
      for (size_t k = 0; k < added.size(); ++k) {
        auto& attrs = rows[added[k]].attrs;
        if (attrs.size() < ds.fields.size()) attrs.resize(ds.fields.size());
        attrs[z] = heights[k] ? Value(*heights[k]) : Value();
      }
    }
  }

  std::vector<uint64_t> edited;
  for (const auto& e : edits)
    if (e.after && *e.after < ds.size()) edited.push_back(*e.after);

  const std::optional<double> no_scale;
  for (const auto& rule : layer->design.rules) {
    if (rule.kind != map::RuleKind::Calculation) continue;
    auto field = find_field(ds, rule.field);
    if (!field) continue;
    auto expr = data::query::parse_expression(rule.expression, ds);
    if (!expr) continue;
    for (uint64_t row : edited) {
      Value v = convert_value(data::query::eval_value(*expr, ds, row, no_scale), ds.fields[*field].ty);
      auto& attrs = ds.features_mut()[row].attrs;
      if (attrs.size() < ds.fields.size()) attrs.resize(ds.fields.size());
      attrs[*field] = std::move(v);
    }
  }

  struct Constraint {
    const map::AttributeRule* rule;
    data::query::Expression expr;
  };
  std::vector<Constraint> constraints;
  for (const auto& rule : layer->design.rules) {
    if (rule.kind != map::RuleKind::Constraint) continue;
    if (auto expr = data::query::parse_expression(rule.expression, ds)) constraints.push_back({&rule, std::move(*expr)});
  }

  // The first before state of each changed row, looked up once per row.
  std::unordered_map<uint64_t, const data::Feature*> before_of;
  for (const auto& e : edits)
    if (e.after && e.before) before_of.emplace(*e.after, &*e.before);
  const bool checks = !layer->design.domains.empty() || !layer->design.contingent.empty() || !constraints.empty();
  for (uint64_t row : checks ? edited : std::vector<uint64_t>{}) {
    const data::Feature& now = ds.features()[row];
    auto found = before_of.find(row);
    const data::Feature* before = found == before_of.end() ? nullptr : found->second;
    auto value_at = [&](size_t field) { return field < now.attrs.size() ? now.attrs[field] : Value(); };
    auto changed = [&](size_t field) {
      if (!before) return true;
      if (field >= before->attrs.size() || field >= now.attrs.size()) return true;
      return !(before->attrs[field] == now.attrs[field]);
    };
    for (const auto& d : layer->design.domains) {
      auto field = find_field(ds, d.field);
      if (!field || !changed(*field)) continue;
      Value v = value_at(*field);
      if (!domain_allows(d, v)) return std::unexpected(fmt::format("{} isn't allowed in {} (its domain)", v.fmt(), d.field));
    }
    for (const auto& set : layer->design.contingent) {
      bool touched = false;
      std::vector<Value> values;
      for (const auto& name : set.fields) {
        auto field = find_field(ds, name);
        if (field && changed(*field)) touched = true;
        values.push_back(field ? value_at(*field) : Value());
      }
      if (!touched) continue;
      bool all_null = true;
      for (const auto& v : values) all_null = all_null && v.is_null();
      if (all_null) continue;
      bool matched = false;
      for (const auto& combo : set.combos) {
        bool ok = true;
        for (size_t i = 0; i < std::min(combo.size(), values.size()) && ok; ++i)
          if (!combo[i].is_null() && !values[i].is_null() && combo[i].fmt() != values[i].fmt()) ok = false;
        if (ok) {
          matched = true;
          break;
        }
      }
      if (!matched) {
        std::vector<std::string> shown;
        for (const auto& v : values) shown.push_back(v.fmt());
        return std::unexpected(fmt::format("{} isn't a valid combination of {} ({})", fmt::join(shown, ", "),
                                           fmt::join(set.fields, ", "), set.name));
      }
    }
    for (const auto& c : constraints) {
      data::query::EvalContext ctx{ds, no_scale, row};
      if (data::query::test_predicate(ctx, c.expr) != data::query::Truth::True)
        return std::unexpected(fmt::format("the edit breaks the rule {} ({})", c.rule->name, c.rule->expression));
    }
  }

  const double time = now_seconds();
  uint64_t counted = 0;
  std::vector<map::ArchiveEntry> entries;
  for (auto& e : edits) {
    const bool names_row = e.after && *e.after < ds.size();
    if ((!e.before && names_row) || (e.before && e.after) || (e.before && !e.after)) ++counted;
    if (!layer->design.archive) continue;
    map::ArchiveEntry entry;
    entry.time = time;
    if (names_row) entry.after = ds.features()[*e.after];
    entry.id = e.before ? e.before->id : entry.after ? entry.after->id : 0;
    entry.before = std::move(e.before);
    entries.push_back(std::move(entry));
  }
  if (auto& archive = layer->design.archive) {
    for (auto& entry : entries) archive->push_back(std::move(entry));
    if (archive->size() > kMaxArchive) archive->erase(archive->begin(), archive->end() - kMaxArchive);
  }
  s.layer_edit_counts[layer_id] += counted;
  return {};
}

}  // namespace tolvane::engine::cmd::design

// The data workflows over one feature layer's attribute table: profile,
// exploration (histograms and correlations), similar features and
// conversion to text formats; and the tool gallery lists.
#include <algorithm>
#include <array>
#include <span>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/builtin_table.hpp"
#include "analysis/registry.hpp"
#include "analysis/values/profile.hpp"
#include "data/formats/csv/write.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/formats/gpx/write.hpp"
#include "data/formats/kml/write.hpp"
#include "data/formats/wkt/write.hpp"
#include "data/io/atomic_write.hpp"
#include "data/io/export.hpp"
#include "data/geometry/geometry.hpp"
#include "data/text.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/cmd/workflows/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::workflows {
namespace {

using nlohmann::json;
using data::text::iequals_ascii;

std::vector<std::optional<double>> column(const data::Dataset& ds, size_t field) {
  std::vector<std::optional<double>> out;
  out.reserve(ds.size());
  for (const auto& f : ds.features()) out.push_back(field < f.attrs.size() ? f.attrs[field].is_number() : std::nullopt);
  return out;
}

json num_or_null(std::optional<double> v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); }

std::optional<uint64_t> json_unsigned(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

// Pearson over the rows where both have numbers; none under 3 pairs or with no spread.
std::optional<double> pearson(const std::vector<std::optional<double>>& a, const std::vector<std::optional<double>>& b) {
  std::vector<std::pair<double, double>> pairs;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] && b[i]) pairs.emplace_back(*a[i], *b[i]);
  if (pairs.size() < 3) return std::nullopt;
  double mx = 0, my = 0;
  for (auto [x, y] : pairs) mx += x, my += y;
  mx /= static_cast<double>(pairs.size());
  my /= static_cast<double>(pairs.size());
  double sxy = 0, sxx = 0, syy = 0;
  for (auto [x, y] : pairs) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) * (x - mx);
    syy += (y - my) * (y - my);
  }
  if (sxx == 0 || syy == 0) return std::nullopt;
  return sxy / std::sqrt(sxx * syy);
}

json tool_entry(const analysis::ToolSpec& t) {
  return json{{"id", t.id}, {"name", t.label}, {"summary", t.description}, {"command", "gp.run"}};
}

}  // namespace

std::expected<const Layer*, std::string> resolve_feature_layer(const Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  if (engine::model::is_raster(*l)) return std::unexpected(std::string("this works on feature layers"));
  return l;
}

std::expected<std::vector<size_t>, std::string> numeric_fields_param(const json& params, const data::Dataset& ds) {
  auto numeric = [&](size_t i) {
    return ds.fields[i].ty == data::FieldType::Integer || ds.fields[i].ty == data::FieldType::Double;
  };
  std::vector<size_t> out;
  if (params.is_object() && params.contains("fields") && params["fields"].is_array()) {
    for (const auto& f : params["fields"]) {
      if (!f.is_string()) return std::unexpected(std::string("fields are names"));
      const std::string& name = f.get_ref<const std::string&>();
      std::optional<size_t> found;
      for (size_t i = 0; i < ds.fields.size() && !found; ++i)
        if (iequals_ascii(ds.fields[i].name, name)) found = i;
      if (!found || !numeric(*found)) return std::unexpected(fmt::format("no numeric field '{}'", name));
      out.push_back(*found);
    }
    return out;
  }
  for (size_t i = 0; i < ds.fields.size(); ++i)
    if (numeric(i)) out.push_back(i);
  return out;
}

CommandResult data_profile(Session& s, const json& params) {
  auto l = resolve_feature_layer(s, params);
  if (!l) return std::unexpected(l.error());
  const data::Dataset& ds = (*l)->dataset;
  json fields = json::array();
  for (const auto& p : analysis::profile::field_profile(ds)) {
    json top = json::array();
    for (const auto& [v, c] : p.top) top.push_back(json::array({v, c}));
    fields.push_back(json{{"field", p.name}, {"type", p.type}, {"count", p.rows}, {"nulls", p.nulls},
                          {"distinct", p.distinct}, {"truncated", p.truncated}, {"min", num_or_null(p.min)},
                          {"max", num_or_null(p.max)}, {"mean", num_or_null(p.mean)}, {"top", std::move(top)}});
  }
  return json{{"layer", ds.name}, {"features", ds.size()}, {"fields", std::move(fields)}};
}

CommandResult data_explore(Session& s, const json& params) {
  auto l = resolve_feature_layer(s, params);
  if (!l) return std::unexpected(l.error());
  const data::Dataset& ds = (*l)->dataset;
  auto fields = numeric_fields_param(params, ds);
  if (!fields) return std::unexpected(fields.error());
  if (fields->empty()) return std::unexpected(std::string("the layer has no numeric fields"));
  size_t bins = 10;
  if (auto b = json_unsigned(params, "bins")) bins = static_cast<size_t>(std::clamp<uint64_t>(*b, 2, 100));
  std::vector<std::vector<std::optional<double>>> cols;
  json histograms = json::array(), names = json::array();
  for (size_t f : *fields) {
    cols.push_back(column(ds, f));
    const auto& c = cols.back();
    std::optional<double> lo, hi;
    for (const auto& x : c)
      if (x) {
        lo = lo ? std::min(*lo, *x) : *x;
        hi = hi ? std::max(*hi, *x) : *x;
      }
    std::vector<uint64_t> counts(bins, 0);
    for (const auto& x : c) {
      if (!x) continue;
      size_t bin = 0;
      if (*lo < *hi) {
        double at = std::floor(static_cast<double>(bins) * (*x - *lo) / (*hi - *lo));
        bin = std::min(bins - 1, static_cast<size_t>(std::max(0.0, at)));
      }
      ++counts[bin];
    }
    histograms.push_back(json{{"field", ds.fields[f].name}, {"min", num_or_null(lo)}, {"max", num_or_null(hi)},
                              {"counts", counts}});
    names.push_back(ds.fields[f].name);
  }
  json corr = json::array();
  for (size_t i = 0; i < cols.size(); ++i) {
    json row = json::array();
    for (size_t j = 0; j < cols.size(); ++j) row.push_back(num_or_null(pearson(cols[i], cols[j])));
    corr.push_back(std::move(row));
  }
  return json{{"histograms", std::move(histograms)}, {"fields", std::move(names)}, {"correlation", std::move(corr)}};
}

CommandResult data_similar(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  const Layer* l = s.active_map().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  const data::Dataset& ds = l->dataset;
  std::optional<uint64_t> row = json_unsigned(params, "row");
  if (!row) {
    if (l->selection.empty()) return std::unexpected(std::string("select a feature (or give row)"));
    row = l->selection.front();
  }
  if (*row >= ds.size()) return std::unexpected(std::string("no such row"));
  auto fields = numeric_fields_param(params, ds);
  if (!fields) return std::unexpected(fields.error());
  if (fields->empty()) return std::unexpected(std::string("the layer has no numeric fields to compare"));
  size_t count = 10;
  if (auto c = json_unsigned(params, "count")) count = static_cast<size_t>(std::clamp<uint64_t>(*c, 1, 1000));

  // z-scores per field; a row lacking a number in any field takes no part.
  std::vector<std::vector<std::optional<double>>> z;
  for (size_t f : *fields) {
    auto c = column(ds, f);
    double sum = 0, n = 0;
    for (const auto& x : c)
      if (x) sum += *x, n += 1;
    double mean = n > 0 ? sum / n : 0, var = 0;
    for (const auto& x : c)
      if (x) var += (*x - mean) * (*x - mean);
    double sd = n > 0 ? std::sqrt(var / n) : 0;
    if (sd == 0) sd = 1;
    for (auto& x : c)
      if (x) x = (*x - mean) / sd;
    z.push_back(std::move(c));
  }
  auto complete = [&](size_t r) {
    return std::all_of(z.begin(), z.end(), [&](const auto& c) { return c[r].has_value(); });
  };
  std::vector<std::pair<double, size_t>> found;
  if (complete(*row))
    for (size_t r = 0; r < ds.size(); ++r) {
      if (r == *row || !complete(r)) continue;
      double d = 0;
      for (const auto& c : z) d += (*c[r] - *c[*row]) * (*c[r] - *c[*row]);
      found.emplace_back(std::sqrt(d), r);
    }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (found.size() > count) found.resize(count);
  json similar = json::array();
  for (auto [d, r] : found) similar.push_back(json{{"row", r}, {"distance", num_or_null(d)}});
  if (params::get_bool(params, "select").value_or(false)) {
    std::vector<uint64_t> sel;
    for (auto [d, r] : found) sel.push_back(r);
    sel.push_back(*row);
    Map& m = s.active_map_mut();
    for (auto& other : m.layers)
      if (other.id != *id) other.selection.clear();
    if (Layer* w = m.layer_by_id(*id)) w->selection = std::move(sel);
  }
  return json{{"similar", std::move(similar)}};
}

CommandResult data_convert(Session& s, const json& params) {
  auto l = resolve_feature_layer(s, params);
  if (!l) return std::unexpected(l.error());
  const data::Dataset& ds = (*l)->dataset;
  std::optional<size_t> name_field;
  if (auto nf = params::get_str(params, "nameField"))
    for (size_t i = 0; i < ds.fields.size() && !name_field; ++i)
      if (iequals_ascii(ds.fields[i].name, *nf)) name_field = i;
  if (!name_field)
    for (size_t i = 0; i < ds.fields.size() && !name_field; ++i)
      if (iequals_ascii(ds.fields[i].name, "name")) name_field = i;
  if (!params.is_object() || !params.contains("format") || !params["format"].is_string())
    return std::unexpected(std::string("format is required"));
  const std::string format = params["format"].get<std::string>();
  std::string text;
  if (format == "geojson") {
    text = data::geojson::dataset_to_value(ds).dump();
  } else if (format == "csv") {
    auto csv = data::csv::write_dataset(ds);
    if (!csv) return std::unexpected(csv.error());
    text = std::move(*csv);
  } else if (format == "kml") {
    text = data::kml::write_kml(ds, name_field);
  } else if (format == "gpx") {
    text = data::gpx::write_gpx(ds, name_field);
  } else if (format == "wkt") {
    text = data::wkt::write_dataset(ds);
  } else {
    return std::unexpected(fmt::format("unknown format '{}'", format));
  }
  geom::Extent box;
  for (const auto& f : ds.features())
    if (f.geometry) map::union_box(box, data::geometry::bbox(*f.geometry));
  auto path = params::get_str(params, "path");
  auto notes = share::geometry_loss_notes(ds, box, path ? *path : ds.name, data::Crs::wgs84());
  if (auto n = data::io::csv_geometry_note(ds, format, path ? *path : ds.name)) notes.push_back(std::move(*n));
  json result;
  if (path) {
    if (auto w = data::io::write_atomically(*path, text); !w)
      return std::unexpected(fmt::format("{}: {}", *path, w.error().message));
    result = json{{"path", *path}, {"bytes", text.size()}};
  } else {
    result = json{{"text", std::move(text)}};
  }
  for (auto& n : notes) s.notify(std::move(n), 2);
  return result;
}

CommandResult gallery(Session& s, const json& params) {
  std::string kind = "ready";
  if (params.is_object() && params.contains("kind") && params["kind"].is_string()) kind = params["kind"].get<std::string>();
  static constexpr std::string_view kReady[] = {"buffer", "dissolve", "countPoints", "clip", "summaryStatistics",
                                                "selectByLocation"};
  static constexpr std::string_view kFeature[] = {
      "buffer", "near",  "clip",     "erase",        "intersect",      "identity", "union",      "symmetricalDifference",
      "update", "split", "dissolve", "convexHull",   "featureToPoint", "simplify", "countPoints", "calculateGeometry"};
  json out = json::array();
  auto tools = [&](std::span<const std::string_view> ids) {
    for (auto id : ids)
      if (const auto* t = analysis::find_tool(id)) out.push_back(tool_entry(*t));
  };
  if (kind == "ready") {
    tools(kReady);
  } else if (kind == "feature") {
    tools(kFeature);
  } else if (kind == "raster") {
    static constexpr std::array<std::array<std::string_view, 3>, 4> kWorkflows = {{
        {"raster.function", "Raster Functions",
         "Slope, aspect, hillshade, NDVI, band math, remap, threshold and resampling."},
        {"analysis.suitability", "Suitability Modeler", "Weighted overlay of scored rasters."},
        {"analysis.viewshed", "Viewshed", "The cells visible from an observer on a DEM."},
        {"analysis.interpolate", "Interpolate (IDW)", "A raster surface from point values."},
    }};
    // A workflow is listed only when its command is part of this build.
    for (const auto& w : kWorkflows)
      if (const CommandSpec* spec = s.find_spec(w[0]); spec && spec->run)
        out.push_back(json{{"id", w[0]}, {"name", w[1]}, {"summary", w[2]}, {"command", w[0]}});
    size_t added = 0;
    auto raster_tool = [](const analysis::ToolSpec& t) {
      return data::text::ascii_lower(t.category).find("raster") != std::string::npos;
    };
    for (const auto& t : analysis::builtin_tools())
      if (added < 40 && raster_tool(t)) out.push_back(tool_entry(t)), ++added;
    for (const auto* t : analysis::registered_tools())
      if (added < 40 && raster_tool(*t)) out.push_back(tool_entry(*t)), ++added;
  } else {
    return std::unexpected(fmt::format("unknown gallery '{}'", kind));
  }
  return out;
}

}  // namespace tolvane::engine::cmd::workflows

#include "analysis/tools/raster/zonal_stats.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/control.hpp"
#include "analysis/parallel.hpp"
#include "analysis/params.hpp"
#include "analysis/raster/zonal_kernel.hpp"
#include "analysis/text.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::zonal {

namespace {
constexpr std::array<ZonalStat, 6> kAll = {ZonalStat::Mean, ZonalStat::Min,   ZonalStat::Max,
                                           ZonalStat::Sum,  ZonalStat::Count, ZonalStat::StdDev};
constexpr std::array<const char*, 6> kSuffix = {"mean", "min", "max", "sum", "count", "stddev"};
}  // namespace

const char* kSuffixOf(ZonalStat s) { return kSuffix[size_t(s)]; }

std::expected<std::vector<size_t>, std::string> parse_bands(const nlohmann::json* value, size_t band_count) {
  if (band_count == 0) return std::unexpected(std::string("raster has no bands"));
  if (!value || value->is_null()) return std::vector<size_t>{0};
  if (value->is_number()) {
    auto b = rasterops::band_number(value->get<double>(), band_count);
    if (!b) return std::unexpected(b.error());
    return std::vector<size_t>{*b};
  }
  if (value->is_string()) return rasterops::parse_band_list(value->get_ref<const std::string&>(), band_count);
  if (!value->is_array())
    return std::unexpected(std::string("bands must be a number, string, or array of numbers/strings"));
  if (value->empty()) return std::unexpected(std::string("bands array cannot be empty"));
  std::vector<size_t> out;
  for (const auto& item : *value) {
    if (!item.is_number() && !item.is_string())
      return std::unexpected(std::string("band items must be numbers or strings"));
    if (item.is_string() && trim(item.get_ref<const std::string&>()).empty())
      return std::unexpected(std::string("band items cannot be empty strings"));
    auto bands = parse_bands(&item, band_count);
    if (!bands) return std::unexpected(bands.error());
    for (size_t b : *bands)
      if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  }
  return out;
}

std::expected<std::vector<ZonalStat>, std::string> parse_stat_name(std::string_view name) {
  auto n = ascii_lower(trim(name));
  if (n == "all") return std::vector<ZonalStat>(kAll.begin(), kAll.end());
  for (size_t i = 0; i < 5; ++i)
    if (n == kSuffix[i]) return std::vector<ZonalStat>{kAll[i]};
  if (n == "std" || n == "stddev" || n == "std_dev") return std::vector<ZonalStat>{ZonalStat::StdDev};
  return std::unexpected(
      fmt::format("unknown statistic '{}': choose from mean, min, max, sum, count, stddev, or all", n));
}

std::expected<std::vector<ZonalStat>, std::string> parse_stats(const nlohmann::json& params) {
  const nlohmann::json* v = nullptr;
  if (params.is_object())
    if (auto it = params.find("stats"); it != params.end()) v = &*it;
  if (!v || v->is_null()) return std::vector<ZonalStat>(kAll.begin(), kAll.end());
  std::vector<ZonalStat> out;
  auto append = [&](std::string_view name) -> std::optional<std::string> {
    auto s = parse_stat_name(name);
    if (!s) return s.error();
    out.insert(out.end(), s->begin(), s->end());
    return std::nullopt;
  };
  if (v->is_array()) {
    if (v->empty()) return std::unexpected(std::string("stats array cannot be empty"));
    for (const auto& item : *v) {
      if (!item.is_string()) return std::unexpected(std::string("statistic names must be strings"));
      if (trim(item.get_ref<const std::string&>()).empty())
        return std::unexpected(std::string("statistic name cannot be empty"));
      if (auto e = append(item.get_ref<const std::string&>())) return std::unexpected(*e);
    }
    return out;
  }
  if (!v->is_string()) return std::unexpected(std::string("stats parameter must be a string or array of strings"));
  std::string_view text = trim(v->get_ref<const std::string&>());
  if (text.empty()) return std::unexpected(std::string("stats parameter cannot be empty string"));
  auto entries = list_entries(text, "stats parameter cannot be empty brackets",
                              "stats selection contains an empty statistic entry");
  if (!entries) return std::unexpected(entries.error());
  for (std::string_view piece : *entries)
    if (auto e = append(piece)) return std::unexpected(*e);
  return out;
}

}  // namespace tolvane::analysis::zonal

namespace tolvane::analysis::gp_tools {

namespace {

using zonal::ZonalStat;

struct ZoneResult {
  std::vector<rasterops::ZonalSummary> summaries;
  uint64_t parts_left_out = 0;
  bool valid = true;
  std::optional<std::string> note;
};

std::string_view kind_word(data::GeometryKind k) {
  switch (k) {
    case data::GeometryKind::Point: return "Point";
    case data::GeometryKind::Polyline: return "Polyline";
    case data::GeometryKind::Polygon: return "Polygon";
    case data::GeometryKind::Table: return "Table";
  }
  return "Table";
}

}  // namespace

ToolOutcome zonal_stats(const InputProvider& provider, const nlohmann::json& params) {
  std::string name = get_text(params, "raster");
  if (name.empty()) name = get_text(params, "layer");
  if (name.empty()) return std::unexpected(std::string("parameter 'raster' is required"));
  auto input = provider.raster_by_name(name);
  if (!input || !input->raster) return std::unexpected(fmt::format("no raster layer named '{}'", name));
  const data::raster::RasterData& raster = *input->raster;
  if (!raster.georeferenced)
    return std::unexpected(fmt::format("{} has no coordinates: georeference it first (raster.georeference)", raster.name));

  const char* zone_key = get_text(params, "polygons").empty() ? "input" : "polygons";
  auto zones_p = layer_param(provider, params, zone_key);
  if (!zones_p) return std::unexpected(zones_p.error());
  const data::Dataset& zones = **zones_p;
  if (zones.geometry_type != data::GeometryKind::Polygon)
    return std::unexpected(fmt::format("layer '{}' is {} data; zonal statistics needs polygon geometries", zones.name,
                                       kind_word(zones.geometry_type)));
  const nlohmann::json* bands_value = nullptr;
  if (params.is_object())
    if (auto it = params.find("bands"); it != params.end()) bands_value = &*it;
  auto bands = zonal::parse_bands(bands_value, raster.bands.size());
  if (!bands) return std::unexpected(bands.error());
  auto stats = zonal::parse_stats(params);
  if (!stats) return std::unexpected(stats.error());

  data::Dataset out = output_like(zones, output_name(params, zones.name + "_ZonalStats"), zones.geometry_type);
  const size_t base_fields = out.fields.size();
  const std::string prefix(trim(get_text(params, "prefix")));
  const size_t n_bands = bands->size();
  for (size_t b : *bands) {
    const std::string& band_name = raster.bands[b].name;
    bool meaningful = !band_name.empty() && !band_name.starts_with("Band ") && band_name != "Gray";
    std::string base;
    if (!prefix.empty()) base = n_bands == 1 ? prefix : fmt::format("{}_b{}", prefix, b + 1);
    else if (meaningful) base = n_bands == 1 ? band_name : fmt::format("{}_{}", raster.name, band_name);
    else base = n_bands == 1 ? raster.name : fmt::format("{}_b{}", raster.name, b + 1);
    for (ZonalStat s : *stats) {
      std::string field = fmt::format("{}_{}", base, zonal::kSuffixOf(s));
      out.fields.push_back(data::Field{unique_field_name(out.fields, field),
                                       s == ZonalStat::Count ? data::FieldType::Integer : data::FieldType::Double,
                                       std::nullopt});
    }
  }

  auto positions = selected_records(provider, params, zone_key, zones);
  control::start_progress(positions.size());
  std::vector<ZoneResult> results(positions.size());
  const auto cells = uint64_t(raster.width) * raster.height;
  const unsigned threads =
      parallel::worker_count(positions.size(), 256, cells > UINT64_MAX / 2 ? UINT64_MAX : 2 * cells);
  const auto& rows = zones.features();
  auto error = parallel::for_each_index(positions.size(), threads, [&](uint64_t i) -> std::optional<std::string> {
    if (control::is_cancelled()) return control::cancelled_error();
    const auto& f = rows[positions[i]];
    auto& r = results[i];
    r.summaries.resize(n_bands);
    const auto* mp = f.geometry ? std::get_if<data::MultiPolygon>(&*f.geometry) : nullptr;
    if (!mp || mp->polygons.empty()) {
      r.valid = false;
      r.note = fmt::format("feature {}: missing or empty geometry", f.id);
    } else if (auto ok = rasterops::check_polygons(mp->polygons); !ok) {
      r.valid = false;
      r.note = fmt::format("feature {}: {}", f.id, ok.error());
    } else {
      std::vector<size_t> left_out;
      auto s = rasterops::zonal_band_stats(raster, *bands, mp->polygons, left_out);
      if (!s) return s.error();
      r.summaries = std::move(*s);
      if (!left_out.empty()) {
        r.parts_left_out = left_out.size();
        r.note = fmt::format("feature {}: raster projection failed for polygon part(s) [{}]", f.id,
                             fmt::join(left_out, ", "));
      }
    }
    control::add_done(1);
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);

  uint64_t invalid = 0, parts = 0;
  std::vector<std::string> notes;
  std::vector<data::Feature> out_rows;
  out_rows.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto& f = rows[positions[i]];
    const auto& r = results[i];
    invalid += r.valid ? 0 : 1;
    parts += r.parts_left_out;
    if (r.note) notes.push_back(*r.note);
    std::vector<data::Value> values(f.attrs.begin(), f.attrs.begin() + std::min(f.attrs.size(), base_fields));
    values.resize(base_fields);
    for (const auto& s : r.summaries)
      for (ZonalStat st : *stats) {
        std::optional<double> v;
        switch (st) {
          case ZonalStat::Mean: v = s.mean; break;
          case ZonalStat::Min: v = s.min; break;
          case ZonalStat::Max: v = s.max; break;
          case ZonalStat::Sum: v = s.sum; break;
          case ZonalStat::StdDev: v = s.std_dev; break;
          case ZonalStat::Count: break;
        }
        if (st == ZonalStat::Count) values.emplace_back(int64_t(s.count));
        else if (v) values.emplace_back(*v);
        else values.emplace_back();
      }
    out_rows.push_back(data::Feature{f.id, f.geometry, std::move(values)});
  }
  out.set_features(std::move(out_rows));
  ToolResult result;
  result.messages.push_back(fmt::format("Calculated zonal statistics for {} feature(s)", out.size()));
  if (invalid) result.messages.push_back(fmt::format("{} feature(s) had invalid geometry", invalid));
  if (parts)
    result.messages.push_back(fmt::format(
        "{} polygon part(s) could not be projected onto the raster grid; valid parts were retained", parts));
  for (size_t i = 0; i < notes.size() && i < 5; ++i) result.messages.push_back(notes[i]);
  if (notes.size() > 5) result.messages.push_back(fmt::format("... and {} more feature failure(s)", notes.size() - 5));
  result.output.kind = ToolResultOutput::Kind::Layer;
  result.output.dataset = std::move(out);
  return result;
}

}  // namespace tolvane::analysis::gp_tools

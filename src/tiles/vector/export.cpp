#include "tiles/vector/export.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "tiles/pmtiles/writer.hpp"
#include "tiles/vector/encode.hpp"
#include "tiles/vector/export_geometry.hpp"

namespace tolvane::tiles::vector_export {
namespace {

struct TileFeature {
  uint64_t id = 0;
  mvt::GeomType type = mvt::GeomType::Point;
  std::vector<mvt::Part> parts;
  std::vector<std::pair<std::string, mvt::Value>> properties;
};

std::string_view tilejson_field_type(data::FieldType t) {
  switch (t) {
    case data::FieldType::Integer:
    case data::FieldType::Double: return "Number";
    case data::FieldType::Text: return "String";
    case data::FieldType::Boolean: return "Boolean";
  }
  return "String";
}

nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

}  // namespace

std::expected<std::vector<std::pair<std::string, mvt::Value>>, std::string> feature_properties(
    const data::Dataset& ds, const data::Feature& row) {
  std::vector<std::pair<std::string, mvt::Value>> out;
  const size_t n = std::min(ds.fields.size(), row.attrs.size());
  constexpr int64_t kExact = int64_t(1) << 53;
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = ds.fields[i].name;
    const auto& v = row.attrs[i].v;
    if (const auto* iv = std::get_if<int64_t>(&v)) {
      if (*iv < -kExact || *iv > kExact)
        return std::unexpected(fmt::format("field '{}' contains an integer outside the exact ±2^53 range", name));
      out.emplace_back(name, static_cast<double>(*iv));
    } else if (const auto* d = std::get_if<double>(&v)) {
      if (!std::isfinite(*d)) return std::unexpected(fmt::format("field '{}' contains a non-finite number", name));
      out.emplace_back(name, *d);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      out.emplace_back(name, *t);
    } else if (const auto* b = std::get_if<bool>(&v)) {
      out.emplace_back(name, *b);
    }
  }
  return out;
}

std::expected<MvtExport, std::string> export_mvt(const data::Dataset& ds, const std::vector<uint64_t>& selection,
                                                 uint8_t min_zoom, uint8_t max_zoom, std::string_view source_layer,
                                                 bool incomplete) {
  using Fail = std::unexpected<std::string>;
  if (!(min_zoom <= max_zoom && max_zoom <= 16))
    return Fail("zoom range must satisfy 0 <= minZoom <= maxZoom <= 16");
  if (data::text::trim(source_layer).empty()) return Fail("source layer ID must not be empty");
  if (incomplete || ds.crs_incomplete) return Fail("export requires a complete, fully georeferenced vector layer");

  ExportBudget budget;
  auto input = input_bytes(ds, selection.size());
  if (!input) return Fail(input.error());
  if (auto ok = budget.reserve(*input); !ok) return Fail(ok.error());
  if (auto ok = budget.reserve(uint64_t(16) * source_layer.size()); !ok) return Fail(ok.error());
  std::set<std::string_view> names;
  for (const auto& f : ds.fields) {
    if (f.name.empty() || !names.insert(f.name).second) return Fail("MVT fields must have nonempty, unique names");
    if (auto ok = budget.reserve(f.name.size() + 128); !ok) return Fail(ok.error());
  }

  ExportCounters counters;
  LonLatBounds bounds;
  std::map<TileKey, std::vector<TileFeature>> tiles;
  const auto& rows = ds.features();
  const size_t count = selection.empty() ? rows.size() : selection.size();
  for (size_t k = 0; k < count; ++k) {
    const uint64_t index = selection.empty() ? k : selection[k];
    if (index >= rows.size()) return Fail(fmt::format("feature row {} is out of range", index));
    const data::Feature& row = rows[index];
    if (!row.geometry) {
      ++counters.skipped;
      continue;
    }
    auto p_bytes = property_bytes(ds, row);
    if (!p_bytes) return Fail(p_bytes.error());
    auto row_charge = mul(*p_bytes, 8);
    if (!row_charge) return Fail(row_charge.error());
    if (auto ok = budget.reserve(*row_charge); !ok) return Fail(ok.error());
    auto props = feature_properties(ds, row);
    if (!props) return Fail(props.error());

    TileParts per_row;
    mvt::GeomType type = mvt::GeomType::Point;
    auto point = [&](const data::Point& pt) -> std::expected<void, std::string> {
      auto u = project_point(pt.x, pt.y, counters, bounds);
      if (!u) return std::unexpected(u.error());
      return clip_component({{*u}}, ComponentKind::Point, min_zoom, max_zoom, per_row, budget, counters);
    };
    std::expected<void, std::string> done;
    const data::Geometry& g = *row.geometry;
    if (const auto* pt = std::get_if<data::Point>(&g)) {
      done = point(*pt);
    } else if (const auto* mp = std::get_if<data::MultiPoint>(&g)) {
      for (const auto& q : mp->points)
        if (done = point(q); !done) break;
    } else if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
      type = mvt::GeomType::LineString;
      for (const auto& line : ml->lines) {
        auto est = component_bytes(line.size(), 1, false);
        if (!est) return Fail(est.error());
        if (auto ok = budget.fits(*est); !ok) return Fail(ok.error());
        auto u = unwrap_path(line, std::nullopt, counters, bounds);
        if (!u) return Fail(u.error());
        if (done = clip_component({std::move(*u)}, ComponentKind::Line, min_zoom, max_zoom, per_row, budget, counters);
            !done)
          break;
      }
    } else if (const auto* pg = std::get_if<data::MultiPolygon>(&g)) {
      type = mvt::GeomType::Polygon;
      for (const auto& poly : pg->polygons) {
        uint64_t pts = 0;
        for (const auto& r : poly) pts += r.size();
        auto est = component_bytes(pts, poly.size(), true);
        if (!est) return Fail(est.error());
        if (auto ok = budget.fits(*est); !ok) return Fail(ok.error());
        if (poly.empty()) continue;
        auto ext = unwrap_path(poly[0], std::nullopt, counters, bounds);
        if (!ext) return Fail(ext.error());
        std::optional<double> centre;
        if (!ext->empty()) {
          double lo = INFINITY, hi = -INFINITY;
          for (const auto& p : *ext)
            if (!std::isnan(p.x)) {
              lo = std::min(lo, p.x);
              hi = std::max(hi, p.x);
            }
          centre = (lo + hi) / 2;
        }
        std::vector<UnitPath> rings{std::move(*ext)};
        for (size_t i = 1; i < poly.size(); ++i) {
          auto in = unwrap_path(poly[i], centre, counters, bounds);
          if (!in) return Fail(in.error());
          rings.push_back(std::move(*in));
        }
        if (auto ok = clip_component(rings, ComponentKind::Polygon, min_zoom, max_zoom, per_row, budget, counters); !ok)
          return Fail(fmt::format("feature {}: {}", row.id, ok.error()));
      }
    }
    if (!done) return Fail(done.error());

    for (auto& [key, parts] : per_row) {
      auto it = tiles.find(key);
      if (it == tiles.end() && tiles.size() >= kMaxTiles) return Fail(std::string(kTileLimitMessage));
      auto pair_charge = mul(*p_bytes, 2);
      if (!pair_charge) return Fail(pair_charge.error());
      if (auto ok = budget.reserve(*pair_charge + 512); !ok) return Fail(ok.error());
      tiles[key].push_back(TileFeature{row.id, type, std::move(parts), *props});
    }
    if (auto ok = budget.release(*row_charge); !ok) return Fail(ok.error());
  }
  if (tiles.empty()) return Fail("no geometry survives clipping and quantization at the requested zooms");
  if (counters.shifted) {
    bounds.min_lon = -180;
    bounds.max_lon = 180;
  }

  uint64_t meta = ds.name.size() + source_layer.size() + 1024;
  for (const auto& f : ds.fields) meta += f.name.size() + 128;
  if (auto ok = budget.reserve(meta * 32); !ok) return Fail(ok.error());
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& f : ds.fields) fields[f.name] = std::string(tilejson_field_type(f.ty));
  nlohmann::json metadata = {
      {"bounds",
       {number_or_null(bounds.min_lon), number_or_null(bounds.min_lat), number_or_null(bounds.max_lon),
        number_or_null(bounds.max_lat)}},
      {"format", "pbf"},
      {"maxzoom", max_zoom},
      {"minzoom", min_zoom},
      {"name", ds.name},
      {"type", "overlay"},
      {"vector_layers",
       {{{"fields", fields}, {"id", std::string(source_layer)}, {"maxzoom", max_zoom}, {"minzoom", min_zoom}}}}};

  std::vector<pmtiles::TileInput> encoded;
  uint64_t total = 0;
  for (auto& [key, feats] : tiles) {
    mvt::Tile tile;
    mvt::Layer layer;
    layer.name = std::string(source_layer);
    layer.extent = 4096;
    for (auto& f : feats) {
      mvt::Feature mf;
      mf.id = f.id;
      mf.geom_type = f.type;
      mf.parts = std::move(f.parts);
      mf.properties = std::move(f.properties);
      layer.features.push_back(std::move(mf));
    }
    feats.clear();
    auto lb = layer_bytes(layer);
    if (!lb) return Fail(lb.error());
    auto peak = mul(*lb, 16);
    if (!peak) return Fail(peak.error());
    if (auto ok = budget.fits(*peak); !ok) return Fail(ok.error());
    tile.layers.push_back(std::move(layer));
    std::vector<uint8_t> bytes = mvt::encode_tile(tile);
    total += bytes.size();
    if (auto ok = budget.reserve((bytes.size() + 128) * 2); !ok) return Fail(ok.error());
    encoded.push_back({key.x, key.y, key.z, std::move(bytes)});
  }
  auto archive_peak = add(total * 8, uint64_t(2048) * encoded.size());
  if (!archive_peak) return Fail(archive_peak.error());
  if (auto ok = budget.fits(*archive_peak); !ok) return Fail(ok.error());

  pmtiles::WriterOptions o;
  o.min_lon = bounds.min_lon;
  o.min_lat = bounds.min_lat;
  o.max_lon = bounds.max_lon;
  o.max_lat = bounds.max_lat;
  o.metadata = std::move(metadata);
  o.tile_type = 1;  // MVT
  o.tile_compression = pmtiles::Compression::None;
  const size_t tile_count = encoded.size();
  auto bytes = pmtiles::write_archive(std::move(encoded), o);
  if (!bytes) return Fail(bytes.error());

  MvtExport out;
  out.bytes = std::move(*bytes);
  out.messages.push_back(fmt::format(
      "Exported {} tiles at zooms {}\u2013{}; clipping buffer is 8/4096 tile units.", tile_count, min_zoom, max_zoom));
  if (counters.clamped)
    out.messages.push_back(fmt::format("Clamped {} coordinates to Web Mercator's ±85.0511287798066° latitude limit.",
                                       counters.clamped));
  if (counters.dropped)
    out.messages.push_back(fmt::format(
        "Dropped {} geometry parts collapsed or made topologically invalid by integer quantization.", counters.dropped));
  if (counters.repaired)
    out.messages.push_back(fmt::format(
        "Repaired {} polygon parts whose outline crossed itself on the tile grid.", counters.repaired));
  if (counters.skipped) out.messages.push_back(fmt::format("Skipped {} features without geometry.", counters.skipped));
  return out;
}

}  // namespace tolvane::tiles::vector_export

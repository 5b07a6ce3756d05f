// Layers and standalone tables written to vector files by the path's
// extension, through the one vector export entry, with the notices of what
// the file loses (heights, datum shifts, positions that aren't lon/lat) and
// what dBase can't hold.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/crs/crs.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/formats/shapefile/write.hpp"
#include "data/io/export.hpp"
#include "data/io/streamed_export.hpp"
#include "data/text.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/share/seam_wrap.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "map/source/streamed_export.hpp"

namespace tolvane::engine::cmd::share {
namespace {

using nlohmann::json;

std::vector<std::string> shapefile_notes(const data::Dataset& d, const std::string& path) {
  std::vector<std::string> out;
  if (auto n = data::shapefile::fit_field_names(d.fields, path)) out.push_back(std::move(*n));
  for (auto& n : data::shapefile::dbf_value_notices(d, path)) out.push_back(std::move(n));
  return out;
}

// The layer's features copied from its source to the file chunk by chunk.
CommandResult export_streamed(Session& s, const map::Layer& layer, const map::StreamedExport& src,
                              const std::string& p, const std::string& ext, const data::Crs* requested) {
  data::Dataset described(src.name, layer.dataset.geometry_type, src.fields);
  described.crs = src.crs;
  described.zm_dropped = src.zm_dropped;
  const data::Crs target = requested ? *requested : data::io::default_export_crs(described, ext);
  auto counts = map::source::export_streamed_layer(*src.source, described, p, target);
  if (!counts) return std::unexpected(counts.error().fmt());
  std::vector<std::string> notes;
  if (counts->left_out)
    notes.push_back(fmt::format("{}: {} features without drawable geometry were left out", p, counts->left_out));
  if (counts->unreadable)
    notes.push_back(fmt::format("{}: {} rows couldn't be read and were left out", p, counts->unreadable));
  for (auto& n : geometry_loss_notes(described, layer.extent(), p, target)) notes.push_back(std::move(n));
  if (auto n = data::io::csv_geometry_note(described, ext, p)) notes.push_back(std::move(*n));
  notes.push_back(fmt::format("Exported {}", p));
  for (const auto& n : notes) s.notify(data::diagnostics::sanitize(n), 2);
  return json{{"path", p}, {"features", counts->written}, {"leftOut", counts->left_out}, {"crs", target.code_text()}};
}

geom::Extent table_box(const data::Dataset& d) {
  geom::Extent box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& f : d.features()) {
    if (!f.geometry) continue;
    auto b = data::geometry::bbox(*f.geometry);
    if (!(b.min_x <= b.max_x && b.min_y <= b.max_y)) continue;
    box.min_x = std::min(box.min_x, b.min_x);
    box.min_y = std::min(box.min_y, b.min_y);
    box.max_x = std::max(box.max_x, b.max_x);
    box.max_y = std::max(box.max_y, b.max_y);
  }
  return box;
}

}  // namespace

std::vector<std::string> geometry_loss_notes(const data::Dataset& d, const geom::Extent& box, const std::string& path,
                                             const data::Crs& written) {
  std::vector<std::string> out;
  if (d.zm_dropped)
    out.push_back(
        fmt::format("{}: its geometry has no Z or M values, which were dropped when {} was read", path, d.name));
  if (d.crs && !(*d.crs == written) && d.crs->datum_shift_missing())
    out.push_back(fmt::format("{}: the positions of {} are approximate, possibly a few hundred metres off: its "
                              "coordinate system ({}) has no shift to WGS 84",
                              path, d.name, d.crs->code_text()));
  if (box.min_x <= box.max_x && box.min_y <= box.max_y &&
      (box.min_x < -180.5 || box.max_x > 180.5 || box.min_y < -90.5 || box.max_y > 90.5))
    out.push_back(fmt::format("{}: the coordinates of {} aren't longitude/latitude, so they're out of place: define "
                              "its projection and export again",
                              path, d.name));
  return out;
}

CommandResult export_layer(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required"));
  const map::Layer* layer = s.active_map().layer_by_id(*id);
  if (!layer) return std::unexpected(std::string("no layer"));
  const std::string p(*path);
  const std::string ext = data::io::export_extension(p);

  data::Crs requested;
  bool crs_given = false;
  if (auto text = params::get_str(params, "crs"); text && !data::text::trim(*text).empty()) {
    auto parsed = data::Crs::parse(data::text::trim(*text));
    if (!parsed) return std::unexpected(parsed.error());
    requested = *parsed;
    crs_given = true;
  }

  // A layer read in place goes to the file a chunk at a time when the format
  // can be written that way, so it is never held whole.
  if (layer->source && data::io::can_export_streamed(ext)) {
    auto streamed = layer->streamed_export_source();
    if (!streamed) return std::unexpected(streamed.error());
    if (*streamed) return export_streamed(s, *layer, **streamed, p, ext, crs_given ? &requested : nullptr);
  }

  // Otherwise from its whole table: the one it holds, or its source read once.
  data::Dataset table;
  uint64_t unreadable = 0;
  if (layer->source) {
    auto full = layer->load_full_table_counted();
    if (!full) return std::unexpected(full.error());
    table = std::move(full->dataset);
    unreadable = full->unreadable;
  } else {
    table = layer->dataset;
  }
  // Outlines kept continuous past ±180° (buffers near the antimeridian) are
  // written cut at the seam; only data that is out of range otherwise gets
  // the projection advice below.
  const bool wrapped = wrap_at_seam(table) > 0;
  const data::Crs target = crs_given ? requested : data::io::default_export_crs(table, ext);
  auto left = data::io::write_vector_file(table, p, target);
  if (!left) return std::unexpected(left.error().fmt());
  const uint64_t total = table.size();
  const uint64_t written = total > *left ? total - *left : 0;

  std::vector<std::string> notes;
  if (*left) notes.push_back(fmt::format("{}: {} features without drawable geometry were left out", p, *left));
  if (unreadable) notes.push_back(fmt::format("{}: {} rows couldn't be read and were left out", p, unreadable));
  for (auto& n : geometry_loss_notes(table, wrapped ? table_box(table) : layer->extent(), p, target))
    notes.push_back(std::move(n));
  if (auto n = data::io::csv_geometry_note(table, ext, p)) notes.push_back(std::move(*n));
  const bool shapefile = ext == "shp" || ext == "zip";
  if (shapefile) {
    for (auto& n : shapefile_notes(table, p)) notes.push_back(std::move(n));
    if (!target.to_wkt())
      notes.push_back(fmt::format("{}: no .prj written, as {} has no WKT form", p, target.code_text()));
  }
  notes.push_back(fmt::format("Exported {}", p));
  for (const auto& n : notes) s.notify(data::diagnostics::sanitize(n), 2);
  return json{{"path", p}, {"features", written}, {"leftOut", *left}, {"crs", target.code_text()}};
}

CommandResult export_table(Session& s, const json& params) {
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required"));
  auto index = s.resolve_table(params);
  if (!index) return std::unexpected(index.error());
  if (*index >= s.project.tables.size()) return std::unexpected(std::string("no such table"));
  std::optional<data::Dataset> wrapped;
  if (crosses_seam(s.project.tables[*index].dataset)) {
    wrapped = s.project.tables[*index].dataset;
    wrap_at_seam(*wrapped);
  }
  const data::Dataset& table = wrapped ? *wrapped : s.project.tables[*index].dataset;
  const std::string p(*path);
  const std::string ext = data::io::export_extension(p);
  auto loss = geometry_loss_notes(table, table_box(table), p, data::Crs::wgs84());
  std::vector<std::string> shp;
  if (ext == "shp" || ext == "zip") shp = shapefile_notes(table, p);
  auto left = data::io::write_vector_file(table, p, data::Crs::wgs84());
  if (!left) return std::unexpected(left.error().fmt());
  std::vector<std::string> notes;
  if (*left) notes.push_back(fmt::format("{}: {} features without drawable geometry were left out", p, *left));
  for (auto& n : loss) notes.push_back(std::move(n));
  if (auto n = data::io::csv_geometry_note(table, ext, p)) notes.push_back(std::move(*n));
  for (auto& n : shp) notes.push_back(std::move(n));
  for (const auto& n : notes) s.notify(data::diagnostics::sanitize(n), 2);
  return json{{"path", p}};
}

}  // namespace tolvane::engine::cmd::share

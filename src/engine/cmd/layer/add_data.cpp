// layer.addData: one local path to whichever reader owns its kind. Kinds whose
// readers are not part of this build are refused by name, never read by a
// reader meant for something else.
#include <sys/stat.h>

#include <array>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/formats/dxf/read.hpp"
#include "data/formats/spreadsheet/cells.hpp"
#include "data/formats/geojson/in_place.hpp"
#include "data/io/file_text.hpp"
#include "data/io/import.hpp"
#include "data/raster/open.hpp"
#include "data/text.hpp"
#include "data/formats/zarr/store.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/cmd/zarr/commands.hpp"
#include "engine/session.hpp"
#include "data/external/gdal_raster.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/formats/filegdb/read.hpp"
#include "data/formats/shapefile/read.hpp"
#include "data/formats/shapefile/shp_record.hpp"
#include "map/source/file_openers.hpp"
#include "map/source/geojson_source.hpp"
#include "map/source/shapefile_source.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kWholeReadLimit = 536'870'912;  // 512 MiB
constexpr uint64_t kCityModelLimit = 268'435'456;  // 256 MiB

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string extension(std::string_view lower) {
  size_t slash = lower.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? lower : lower.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

bool is_one_of(const std::string& ext, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (ext == e) return true;
  return false;
}

// The kinds layer.addData knows but whose readers are not in this build, with
// the words the refusal uses.
std::optional<std::string_view> unread_kind(const std::string& ext) {
  if (is_one_of(ext, {"jp2", "j2k", "img", "hgt", "dem", "dt0", "dt1", "dt2", "nc", "nc4", "hdf", "hdf5", "h5",
                      "he5", "bil", "bsq", "bip", "envi", "grd", "rst", "sdat", "kea", "ers", "ntf", "nitf", "ecw",
                      "sid", "gsb", "bt", "rsw"}))
    return "rasters read through GDAL";
  if (ext == "tolvlyr") return "layer files";
  if (is_one_of(ext, {"pmtiles", "mbtiles"})) return "tile archives";
  if (is_one_of(ext, {"ddb", "duckdb"})) return "DuckDB databases";
  return std::nullopt;
}

std::string not_read_yet(std::string_view path, std::string_view what) {
  return fmt::format("{}: {} aren't read in this build", path, what);
}

std::string path_error(std::string_view path, const std::error_code& ec) {
  return fmt::format("{}: {}", path, ec.message());
}


bool nonblank(const json& params, std::string_view key) {
  auto v = params::get_str(params, key);
  return v && !data::text::trim(*v).empty();
}

// The path made absolute against the current folder; the path as given when
// that fails.
std::string absolute_text(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.string();
}

// A file converted by the GDAL programs: each converted layer is a pending
// layer whose origin is the file and layer it came from.
CommandResult add_through_gdal(Session& s, const json& params, const std::string& path) {
  std::optional<std::string> crs, layer;
  if (auto c = params::get_str(params, "crs"); c && !data::text::trim(*c).empty()) crs = std::string(data::text::trim(*c));
  if (auto l = params::get_str(params, "layer")) layer = *l;
  auto opened = data::gdal::open_vector(path, layer, crs);
  if (!opened) return std::unexpected(fmt::format("{}: {}", path, opened.error().fmt()));
  for (const auto& note : opened->notes) s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", path, note)), 0);
  const std::string source = absolute_text(path);
  std::vector<PendingLayer> pending;
  for (const auto& c : opened->layers) {
    PendingLayer p;
    p.source = c.path.string();
    p.name = c.display_name;
    const std::optional<uint8_t> family =
        c.family == data::gdal::GeometryKind::None ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(c.family));
    p.gdal = map::GdalOrigin{source, c.layer, family, crs};
    p.missing_crs = c.unprojected;
    pending.push_back(std::move(p));
  }
  return add_pending_layers(s, params, path, source, std::move(pending));
}

// Every feature class and table of a File Geodatabase folder (or the one
// "layer" names) through the program's own reader; what it can't read goes
// to the GDAL programs when they are installed.
CommandResult add_geodatabase(Session& s, const json& params, const std::string& path) {
  std::optional<std::string> wanted;
  if (auto layer = params::get_str(params, "layer"); layer && !data::text::trim(*layer).empty())
    wanted = std::string(data::text::trim(*layer));
  const bool gdal = data::gdal::has_vector_programs();
  auto read = data::filegdb::open_folder(path, wanted);
  if (!read) {
    if (!gdal) return std::unexpected(fmt::format("{}: {}", path, read.error().fmt()));
    auto through = add_through_gdal(s, params, path);
    if (!through) return std::unexpected(fmt::format("{}: {}; through GDAL: {}", path, read.error().fmt(), through.error()));
    return through;
  }
  std::vector<data::io::ImportedLayer> layers;
  for (auto& t : read->tables) {
    data::io::ImportedLayer l;
    l.dataset = std::move(t.dataset);
    l.notes = std::move(t.notes);
    if (t.unreadable) l.notes.push_back(fmt::format("{} shapes were unreadable or unsupported", t.unreadable));
    l.skipped = t.unreadable;
    layers.push_back(std::move(l));
  }
  std::vector<json> added;
  std::vector<std::string> errors;
  json p = params;
  if (p.is_object()) p.erase("layer");
  if (!layers.empty()) {
    auto r = add_import_results(s, p, path, std::move(layers), {});
    if (r)
      added.push_back(*r);
    else if (!r.error().empty())
      errors.push_back(r.error());
  }
  for (const auto& [table, reason] : read->unreadable) {
    if (!gdal) {
      s.notify(data::diagnostics::sanitize(
                   fmt::format("{}: {} not read: {} (GDAL, when installed, reads it)", path, table, reason)),
               0);
      continue;
    }
    json q = params;
    if (q.is_object()) {
      q["layer"] = table;
      q.erase("name");
    }
    auto through = add_through_gdal(s, q, path);
    if (through)
      added.push_back(*through);
    else
      s.notify(data::diagnostics::sanitize(
                   fmt::format("{}: {} not read: {}; through GDAL: {}", path, table, reason, through.error())),
               0);
  }
  if (added.empty()) {
    if (errors.empty()) return std::unexpected(fmt::format("{}: nothing could be added", path));
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    return std::unexpected(joined);
  }
  for (const auto& e : errors) s.notify(data::diagnostics::sanitize(e), 0);
  json ids = json::array(), tables = json::array();
  uint64_t features = 0;
  for (const auto& r : added) {
    if (r.contains("layers"))
      for (const auto& id : r["layers"]) ids.push_back(id);
    if (r.contains("tables"))
      for (const auto& t : r["tables"]) tables.push_back(t);
    if (r.contains("features") && r["features"].is_number_unsigned()) features += r["features"].get<uint64_t>();
  }
  json out = {{"layers", ids}, {"tables", tables}, {"features", features}};
  if (!ids.empty()) out["layer"] = ids.front();
  return out;
}

}  // namespace

// The whole file, at most `limit` bytes, checked from metadata first.
std::expected<std::string, std::string> read_whole_file(const std::string& path, uint64_t limit) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(path_error(path, ec));
  if (size > limit) return std::unexpected(fmt::format("{} is too large to open", path));
  auto bytes = data::io::read_file_text(path);
  if (!bytes)
    return std::unexpected(
        fmt::format("{}: {}", path, bytes.error() == std::errc::io_error ? "read failed" : "cannot be opened"));
  return std::move(*bytes);
}

bool auto_stream_shapefile(const std::string& path) {
  constexpr uint64_t kLimit = 268'435'456;
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (!ec && size > kLimit) return true;
  fs::path dbf = path;
  dbf.replace_extension("dbf");
  size = fs::file_size(dbf, ec);
  return !ec && size > kLimit;
}

bool is_geojson_path(std::string_view path) {
  std::string lower = lower_ascii(path);
  return lower.ends_with(".geojson") || lower.ends_with(".json");
}

CommandResult add_data(Session& s, const json& params) {
  auto path_param = params.is_object() ? params.find("path") : params.end();
  if (!params.is_object() || path_param == params.end() || !path_param->is_string())
    return std::unexpected(std::string("path is required"));
  // A path relative to the working folder is made absolute now: the project
  // file stores it relative to its own folder, which may be another one.
  const std::string given = path_param->get<std::string>();
  const std::string path = given.empty() ? given : absolute_text(given);
  const std::string lower = lower_ascii(path);
  const std::string ext = extension(lower);

  auto scan = raster::parse_as_scan(params, path);
  if (!scan) return std::unexpected(scan.error());
  auto text_param = [&](const char* key) -> std::optional<std::string> {
    if (!nonblank(params, key)) return std::nullopt;
    return std::string(*params::get_str(params, key));
  };
  // A picture read as a scan keeps nothing of its coordinates.
  if (*scan) {
    auto opened = data::raster::open_with_sidecars(path);
    if (opened) opened = data::raster::RasterData::to_unreferenced(std::move(*opened));
    if (!opened) return std::unexpected(fmt::format("{}: {}", path, opened.error().fmt()));
    const std::string name = text_param("name").value_or(opened->name);
    return raster::add_raster_layer(s, name, map::RasterLayer::from_raster_data(std::move(*opened), path));
  }
  // A photo goes to the photo layer.
  if (is_jpeg_name(path)) {
    auto name = params::get_str(params, "name");
    std::string layer = name && !data::text::trim(*name).empty() ? std::string(data::text::trim(*name)) : "Photos";
    return add_photos(s, json{{"paths", json::array({path})}, {"name", layer}});
  }
  // A GeoPackage (every feature table, or the one "layer" names), a
  // FlatGeobuf, a GeoParquet file and a point cloud are read where they lie.
  if (is_one_of(ext, {"gpkg", "fgb", "parquet", "geoparquet", "las", "laz"}))
    return add_layers_from_source(s, params, path, nullptr);
  if (data::filegdb::is_gdb_path(path)) return add_geodatabase(s, params, path);
  if (data::gdal::is_gdal_vector_path(path)) return add_through_gdal(s, params, path);
  // A Zarr store folder: "layer" names the variable.
  if (data::zarr::is_store_folder(path)) {
    json zp{{"path", path}};
    for (auto [from, to] : {std::pair{"layer", "variable"}, std::pair{"name", "name"}, std::pair{"crs", "crs"}})
      if (auto it = params.find(from); it != params.end()) zp[to] = *it;
    return zarr::add_zarr_layer(s, zp);
  }
  if (is_one_of(ext, {"tif", "tiff", "asc", "png", "jpg", "jpeg"}) || data::gdal::is_gdal_raster_path(path)) {
    auto opened = data::raster::open_source(path, text_param("variable"), text_param("crs"));
    if (!opened) return std::unexpected(fmt::format("{}: {}", path, opened.error().fmt()));
    const std::string name = text_param("name").value_or(opened->name);
    auto record = map::RasterLayer::from_raster_data(std::move(*opened), path);
    record.subdataset = text_param("variable");
    record.crs = text_param("crs");
    return raster::add_raster_layer(s, name, std::move(record));
  }
  if (auto kind = unread_kind(ext)) return std::unexpected(not_read_yet(path, *kind));
  if (data::spreadsheet::is_spreadsheet_path(path)) {
    auto bytes = read_whole_file(path, kWholeReadLimit);
    if (!bytes) return std::unexpected(bytes.error());
    return add_spreadsheet_bytes(s, params, path, *bytes);
  }

  // A city model named .json is told from GeoJSON by its content, and only
  // when an option meant for city models is given.
  if (lower.ends_with(".json") && (nonblank(params, "crs") || nonblank(params, "layer"))) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= kCityModelLimit) {
      auto bytes = read_whole_file(path, kWholeReadLimit);
      if (!bytes) return std::unexpected(bytes.error());
      if (data::io::is_cityjson(path, *bytes)) return add_file_bytes(s, params, absolute_text(path), *bytes);
    }
  }

  // A large GeoJSON FeatureCollection (or any, with "stream") stays on disk
  // and is read a view at a time; anything else that is GeoJSON is read whole.
  if (is_geojson_path(path) && !lower.ends_with(".city.json")) {
    const std::optional<bool> stream = params::get_bool(params, "stream");
    if (stream.value_or(false) || (!stream && stream_by_size(path))) {
      auto index = data::geojson::read_in_place(path, data::io::layer_name_of(path));
      if (index)
        return add_layers_from_source(s, params, path, std::make_shared<const map::GeoJsonSource>(std::move(*index)));
      if (index.error().kind != data::DataError::Kind::UnsupportedFileType)
        return std::unexpected(fmt::format("{}: {}", path, index.error().fmt()));
    }
  }

  // A Shapefile too large to read whole stays on disk, read a view at a time.
  if (ext == "shp") {
    std::optional<data::Crs> crs;
    if (auto text = params::get_str(params, "crs"); text && !data::text::trim(*text).empty()) {
      auto parsed = data::Crs::parse(data::text::trim(*text));
      if (!parsed) return std::unexpected(parsed.error());
      crs = *parsed;
    }
    const std::optional<bool> stream = params::get_bool(params, "stream");
    json p = params;
    bool in_place = stream.value_or(false);
    if (!stream) {
      auto count = data::shapefile::shx::record_count(path);
      in_place = (count.known && count.count >= 100'001) || auto_stream_shapefile(path);
      if (in_place && p.is_object()) p["stream"] = true;
    }
    if (in_place) {
      auto src = map::shapefile::open_source(path, data::io::layer_name_of(path), crs);
      if (!src) return std::unexpected(fmt::format("{}: {}", path, src.error().fmt()));
      return add_layers_from_source(s, p, path, *src);
    }
    auto layer = data::shapefile::read_file(path, crs);
    if (!layer) return std::unexpected(fmt::format("{}: {}", path, layer.error().fmt()));
    layer->dataset.source = path;
    return add_dataset(s, params, std::move(layer->dataset), layer->notes);
  }

  // A DXF drawing with the drawing's own options: its "crs", its layer, its layouts.
  if (ext == "dxf") {
    data::dxf::DxfOptions options;
    if (auto text = params::get_str(params, "crs"); text && !data::text::trim(*text).empty()) {
      auto parsed = data::Crs::parse(data::text::trim(*text));
      if (!parsed) return std::unexpected(parsed.error());
      options.crs = *parsed;
    }
    if (auto layer = params::get_str(params, "layer"); layer && !data::text::trim(*layer).empty())
      options.layer = std::string(data::text::trim(*layer));
    options.paper_space = params::get_bool(params, "paperSpace").value_or(false);
    auto bytes = read_whole_file(path, kWholeReadLimit);
    if (!bytes) return std::unexpected(bytes.error());
    std::string name = absolute_text(path);
    auto layers = data::dxf::read_dxf(name, *bytes, options);
    if (!layers) return std::unexpected(layers.error().fmt());
    for (auto& l : *layers) l.dataset.source = name;
    return add_import_results(s, params, name, std::move(*layers), {});
  }

  // A file the import reads from memory may hold several layers.
  if (data::io::is_vector_file_path(path) || lower.ends_with(".topojson")) {
    auto bytes = read_whole_file(path, kWholeReadLimit);
    if (!bytes) return std::unexpected(bytes.error());
    std::string name = absolute_text(path);
    return add_file_bytes(s, params, name, *bytes);
  }

  auto delimited = read_delimited_file(params, path);
  if (!delimited) return std::unexpected(delimited.error());
  if (*delimited) {
    (*delimited)->dataset.source = path;
    return add_dataset(s, params, std::move((*delimited)->dataset), (*delimited)->notes);
  }

  auto layer = data::io::read_vector_file(path);
  if (!layer) return std::unexpected(fmt::format("{}: {}", path, layer.error().fmt()));
  if (!layer->dataset.source || layer->dataset.source->empty()) layer->dataset.source = path;
  return add_dataset(s, params, std::move(layer->dataset), layer->notes);
}

}  // namespace tolvane::engine::cmd::layer

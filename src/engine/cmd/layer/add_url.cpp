// layer.addUrl: data named by a web address reaches the project the cheapest
// way its kind allows. A PMTiles archive becomes a tile layer; a window
// ("bbox") of a cloud-optimised GeoTIFF becomes a raster layer; a
// cloud-optimised GeoTIFF, or a FlatGeobuf or GeoParquet file, is read in
// place by byte ranges; anything else (and a file that can't be read in
// place) is downloaded whole and added as the file it is.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/s3/saved_address.hpp"
#include "data/date.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/formats/cityjson/read.hpp"
#include "data/io/sniff.hpp"
#include "data/raster/open.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/layer/add_url.hpp"
#include "engine/cmd/layer/adding_support.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "map/source/address_openers.hpp"
#include "map/source/file_openers.hpp"
#include "tiles/cog/header.hpp"
#include "tiles/remote/downloads.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool ordered(const geom::Extent& e) { return e.max_x >= e.min_x && e.max_y >= e.min_y; }

// The file name the downloaded bytes are read by: the address's last path
// segment without control characters, ':' or '\', at most 120 characters.
std::string download_name(std::string_view address) {
  std::string_view path = address.substr(0, address.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < segment.size() && count < 120;) {
    unsigned char c = static_cast<unsigned char>(segment[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, segment.size() - i);
    bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && len == 2 && static_cast<unsigned char>(segment[i + 1]) < 0xA0);
    if (!control && c != ':' && c != '\\') {
      out.append(segment.substr(i, len));
      ++count;
    }
    i += len;
  }
  return out;
}

// The path of an address: the text before its first '?' or '#'.
std::string_view address_path(std::string_view address) { return address.substr(0, address.find_first_of("?#")); }

// The address checks look at: a saved storage address's inner address.
std::string inner_address(std::string_view address) { return std::string(data::s3_address::target_of(address)); }

constexpr std::string_view kKnownExtensions[] = {
    "geojson", "csv",  "tsv",     "txt",  "shp",  "zip",  "kml",        "kmz", "gpx",   "gpkg", "parquet",
    "geoparquet", "fgb", "xlsx", "xlsm", "xlsb", "xls",  "ods",        "rss", "atom",  "georss", "landxml",
    "xml",     "gml",  "dxf",     "mif",  "pbf",  "topojson", "las", "laz"};

// A FlatGeobuf or GeoParquet file that can't be read in place: downloaded
// whole and read from memory.
CommandResult add_streamable_downloaded(Session& s, const json& params, const std::string& address) {
  auto bytes = ::tolvane::tiles::remote::download(address);
  if (!bytes) return std::unexpected(address_message(address, bytes.error()));
  const std::string name = download_name(address);
  auto src = map::source::read_layer_from_bytes(
      name, std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->end()));
  if (!src) return std::unexpected(address_message(address, src.error().fmt()));
  auto whole = map::source::read_whole_layer(**src, address);
  if (!whole) return std::unexpected(address_message(address, whole.error().fmt()));
  if (auto n = params::get_str(params, "name"); n && !data::text::trim(*n).empty())
    whole->dataset.name = std::string(data::text::trim(*n));
  whole->dataset.source = address;
  if (whole->left_out)
    whole->notes.push_back(
        fmt::format("{}: {} rows couldn't be read and were left out", whole->dataset.name, whole->left_out));
  return add_dataset(s, params, std::move(whole->dataset), whole->notes);
}

CommandResult add_downloaded(Session& s, const json& params, const std::string& address) {
  auto bytes = ::tolvane::tiles::remote::download(address);
  if (!bytes) return std::unexpected(address_message(address, bytes.error()));
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto name = download_file_name(address, view);
  if (!name) return std::unexpected(address_message(address, name.error()));
  auto added = raster::add_data_path(s, params, *name, std::vector<uint8_t>(bytes->begin(), bytes->end()));
  if (!added) return std::unexpected(address_message(address, added.error()));
  return added;
}

}  // namespace

bool is_tif_address(std::string_view address) {
  const std::string path = lower_ascii(address_path(inner_address(address)));
  return path.ends_with(".tif") || path.ends_with(".tiff");
}

bool address_names_no_file(std::string_view address) {
  const std::string inner = inner_address(address);
  std::string_view path = address_path(inner);
  const size_t scheme = path.find("://");
  if (scheme == std::string_view::npos) return false;
  path.remove_prefix(scheme + 3);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  path.remove_prefix(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  const std::string_view last = path.substr(path.rfind('/') + 1);
  return last.find('.') == std::string_view::npos;
}

std::optional<std::string> address_extension(std::string_view address) {
  std::string_view path = address_path(address);
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) path.remove_prefix(scheme + 3);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  path.remove_prefix(slash + 1);
  const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = last.substr(dot + 1);
  if (ext.empty() || ext.size() > 10) return std::nullopt;
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return lower_ascii(ext);
}

std::expected<std::string, std::string> download_file_name(std::string_view address, std::string_view bytes) {
  const std::string name = download_name(address);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : lower_ascii(std::string_view(name).substr(dot + 1));
  const bool known = dot != std::string::npos && ext != "json" &&
                     std::find(std::begin(kKnownExtensions), std::end(kKnownExtensions), ext) != std::end(kKnownExtensions);
  if (data::raster::is_jpeg2000_path(name) || known || data::raster::is_raster_path(name) ||
      data::cityjson::is_cityjson_path(name))
    return name;
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty()) stem = "data";
  if (data::utf8::is_valid(bytes) && data::cityjson::looks_like_cityjson(bytes)) return stem + ".city.json";
  if (auto kind = data::io::sniff_file_kind(bytes)) return fmt::format("{}.{}", stem, *kind);
  return std::unexpected(std::string(
      "not a data format Tarnwick reads (GeoJSON, CSV, GeoParquet, FlatGeobuf, GeoPackage, zipped Shapefiles, KML, "
      "GPX, GeoTIFF)"));
}

CommandResult add_remote_streamed(Session& s, const json& params, const std::string& address,
                                  map::SharedSource source) {
  const map::SourceHeader desc = source->header();
  std::string name = desc.name;
  if (auto n = params::get_str(params, "name"); n && !data::text::trim(*n).empty())
    name = std::string(data::text::trim(*n));
  const bool had_layers = s.active_map_index() && !s.active_map().layers.empty();
  map::SourceLayer rec;
  rec.path = address;
  rec.source = source;
  const std::string unique = unique_layer_name(s, name);
  for (const auto& note : desc.notes) s.notify(data::diagnostics::sanitize(fmt::format("{}: {}", unique, note)), 2);
  Map& m = s.active_map_mut();
  const uint32_t id = m.add_source_layer(unique, std::move(rec));
  m.layers.front().dataset.zm_dropped = desc.zm_dropped;
  s.active_layer = id;
  const std::string total = desc.total ? std::to_string(*desc.total) : std::string("many");
  s.notify(data::diagnostics::sanitize(
               fmt::format("{}: {} features, read in place by range from its address, a view at a time", unique, total)),
           2);
  const std::optional<bool> zoom = params::get_bool(params, "zoom");
  const bool move = had_layers ? zoom.value_or(false) : zoom.value_or(true);
  if (move && ordered(desc.extent)) nav::navigate_active_map(s, desc.extent);
  return json{{"layer", id},
              {"layers", json::array({id})},
              {"features", desc.total ? json(*desc.total) : json(nullptr)},
              {"streamed", true},
              {"inPlace", true}};
}

CommandResult add_url(Session& s, const json& params) {
  if (!params.is_object() || params.empty()) return std::unexpected(std::string("url is required"));
  for (const char* key : {"ambrelProject", "ambrelLayer", "ambrelZarr"})
    if (params.contains(key))
      return std::unexpected(std::string("Ambrel download state is internal; use project.importAmbrel"));
  auto url = params::get_str(params, "url");
  const std::string address = url ? std::string(data::text::trim(*url)) : std::string();
  if (address.empty()) return std::unexpected(std::string("url is required"));
  const std::string lower = lower_ascii(inner_address(address));
  if (!lower.starts_with("https://") && !lower.starts_with("http://") && !lower.starts_with("s3://"))
    return std::unexpected(fmt::format("{}: give an http://, https:// or s3:// address (Add Data opens files)", address));
  bool scan = false;
  if (params.contains("as") && !params["as"].is_null()) {
    if (params["as"] != "scan") return std::unexpected(fmt::format("unknown \"as\": {} (\"scan\")", params["as"].dump()));
    scan = true;
  }
  const bool whole = params::get_bool(params, "whole").value_or(false);
  const bool cog = params::get_bool(params, "cog").value_or(false);
  const bool dated = data::value::has_date_placeholders(address);
  auto present = [&](const char* key) { return params.contains(key) && !params[key].is_null(); };

  if (present("bbox")) {
    if (scan || whole || dated)
      return std::unexpected(fmt::format(
          "{}: \"bbox\" reads a window of one cloud-optimised GeoTIFF with its coordinates: leave out \"as\" and "
          "\"whole\", and give a single file's address",
          address));
    if (!cog)
      if (auto ext = non_tiff_extension(address_extension(inner_address(address))))
        return std::unexpected(fmt::format(
            "{}: \"bbox\" reads a window of a cloud-optimised GeoTIFF, and this address names a .{} file: leave out "
            "\"bbox\" (or give \"cog\": true for a GeoTIFF by another name)",
            address, *ext));
    std::string keys;
    for (const char* key : {"layer", "x", "y", "wkt", "crs", "delimiter", "paperSpace", "stream", "start", "end",
                            "unit", "interval", "dates"})
      if (present(key)) keys += (keys.empty() ? "" : ", ") + std::string(key);
    if (!keys.empty())
      return std::unexpected(fmt::format("{}: a window (\"bbox\") doesn't read {}: leave it out", address, keys));
    return add_cog_window(s, params, address);
  }
  if (present("cellSize"))
    return std::unexpected(fmt::format("{}: \"cellSize\" goes with \"bbox\": give a box, or leave it out", address));

  if (lower_ascii(address_path(lower)).ends_with(".pmtiles")) {
    if (scan)
      return std::unexpected(
          fmt::format("{}: a PMTiles archive is tiles, not a picture: it can't be opened as a scan", address));
    json tile{{"url", address}, {"kind", "pmtiles"}, {"top", true}};
    if (auto it = params.find("name"); it != params.end() && it->is_string()) tile["name"] = *it;
    return map_tiles::add_tiles(s, tile);
  }
  if (dated) {
    if (scan)
      return std::unexpected(fmt::format(
          "{}: a dated address is read in place with its coordinates, so it can't be opened as a scan", address));
    if ((lower.starts_with("https://") || lower.starts_with("http://")) && is_tif_address(address))
      return add_remote_source(s, params, address);
    return std::unexpected(fmt::format(
        "{}: dated addresses work for cloud-optimised GeoTIFFs on the web (http, https) here, and for tile layers "
        "(map.addTiles)",
        address));
  }
  const bool streamable = map::source::is_remote_streamable_address(address);
  if (scan && streamable) return std::unexpected(fmt::format("{}: \"as\": \"scan\" opens a TIFF, PNG or JPEG", address));

  if (streamable && !whole && !cog) {
    auto opened = map::source::open_address(address);
    if (opened) return add_remote_streamed(s, params, address, *opened);
    const std::string error = opened.error().fmt();
    if (error.find("can't be read in place") == std::string::npos)
      return std::unexpected(address_message(address, error));
  }
  const bool tif = is_tif_address(address) || cog;
  const bool candidate = !tif && address_names_no_file(address);
  if (!scan && !whole && (tif || candidate)) {
    auto probe = ::tolvane::tiles::cog::open_blocking(address);
    if (probe && *probe) return add_remote_source(s, params, address);
    if (!probe && tif) return std::unexpected(address_message(address, probe.error()));
  }
  if (streamable) return add_streamable_downloaded(s, params, address);
  return add_downloaded(s, params, address);
}

}  // namespace tolvane::engine::cmd::layer

#include "data/io/import.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/formats/dxf/read.hpp"
#include "data/formats/cityjson/read.hpp"
#include "data/formats/geojson/read.hpp"
#include "data/io/picked_files.hpp"
#include "data/formats/gml/read.hpp"
#include "data/formats/gpkg/read.hpp"
#include "data/formats/kml/read.hpp"
#include "data/formats/georss/read.hpp"
#include "data/formats/gpx/read.hpp"
#include "data/formats/landxml/read.hpp"
#include "data/formats/las/cloud.hpp"
#include "data/formats/mif/read.hpp"
#include "data/formats/osm/decode.hpp"
#include "data/formats/osm/read.hpp"
#include "data/formats/shapefile/read.hpp"
#include "data/formats/zip/read.hpp"
#include "data/formats/topojson/read.hpp"
#include "data/io/file_text.hpp"
#include "data/io/text_decoding.hpp"
#include "data/io/zip_layers.hpp"

namespace tolvane::data::io {
namespace {

namespace fs = std::filesystem;

std::string last_component(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

DataError io_error(const std::error_code& ec) { return DataError::from_io(IoError{ec, {}, false}); }

std::expected<std::string, DataError> read_whole(const fs::path& path) {
  auto bytes = read_file_text(path);
  if (!bytes) return std::unexpected(io_error(bytes.error()));
  return std::move(*bytes);
}

DataError too_large(uint64_t size) { return DataError::message(fmt::format("file is too large ({} bytes)", size)); }

// Kinds whose readers belong to other parts of the data layer and are not
// built yet: refused as file types this build does not read.
bool reader_missing(std::string_view kind) {
  for (std::string_view k : {"zip", "gpx", "pbf", "las", "laz", "fgb", "parquet",
                             "geoparquet", "rss", "atom", "georss", "xml", "landxml"})
    if (kind == k) return true;
  return false;
}

// A KML document or KMZ archive: ".kml", ".kmz", or ".xml" holding "<kml"
// within its first 8192 bytes.
bool is_kml(std::string_view kind, std::string_view bytes) {
  return kind == "kml" || kind == "kmz" ||
         (kind == "xml" && bytes.substr(0, 8192).find("<kml") != std::string_view::npos);
}

// A LandXML file: ".landxml", or ".xml" holding "<LandXML" near its start.
bool is_landxml(std::string_view kind, std::string_view bytes) {
  return kind == "landxml" || (kind == "xml" && landxml::looks_like_landxml(bytes));
}

// A feed: ".rss", ".atom", ".georss", or ".xml" that looks like one (LandXML
// is tried first).
bool is_georss(std::string_view kind, std::string_view bytes) {
  return kind == "rss" || kind == "atom" || kind == "georss" ||
         (kind == "xml" && !is_landxml(kind, bytes) && georss::looks_like_georss(bytes));
}

// A GPX document: ".gpx", or ".xml" holding "<gpx" within its first 8192
// bytes (feeds are tried first).
bool is_gpx(std::string_view kind, std::string_view bytes) {
  return kind == "gpx" || (kind == "xml" && !is_landxml(kind, bytes) && !is_georss(kind, bytes) &&
                           bytes.substr(0, 8192).find("<gpx") != std::string_view::npos);
}

std::expected<ImportedLayer, DataError> read_geojson_text(std::string_view text, std::string_view layer) {
  return geojson::read_text(text, layer);
}

std::mutex streamable_reader_lock;
std::shared_ptr<const StreamableBytesReader> streamable_reader;

std::shared_ptr<const StreamableBytesReader> installed_streamable_reader() {
  std::lock_guard lock(streamable_reader_lock);
  return streamable_reader;
}

}  // namespace

void install_streamable_bytes_reader(StreamableBytesReader reader) {
  auto shared = std::make_shared<const StreamableBytesReader>(std::move(reader));
  std::lock_guard lock(streamable_reader_lock);
  streamable_reader = std::move(shared);
}

std::optional<std::string> extension_of(std::string_view name) {
  std::string last = last_component(name);
  if (last == "..") return std::nullopt;
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = last.substr(dot + 1);
  if (!csv::is_valid_utf8(ext)) return std::nullopt;
  return lower(ext);
}

std::string layer_name_of(std::string_view name) {
  std::string last = last_component(name);
  if (last.empty() || last == "." || last == "..") return "layer";
  size_t dot = last.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? last : last.substr(0, dot);
  if (stem.empty() || !csv::is_valid_utf8(stem)) return "layer";
  return stem;
}

std::expected<void, DataError> check_file_size(const fs::path& path) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(io_error(ec));
  if (size > MAX_IMPORT_BYTES) return std::unexpected(too_large(size));
  return {};
}

std::optional<fs::path> find_mid_sidecar(const fs::path& mif) {
  for (const char* ext : {"mid", "MID", "Mid"}) {
    fs::path candidate = mif;
    candidate.replace_extension(ext);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> read_prj_sidecar(const fs::path& data_file) {
  fs::path prj = data_file;
  prj.replace_extension("prj");
  std::error_code ec;
  auto status = fs::symlink_status(prj, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  uint64_t size = fs::file_size(prj, ec);
  if (ec || size > 1'048'576) return std::nullopt;
  auto bytes = read_whole(prj);
  if (!bytes || !csv::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

bool is_cityjson(std::string_view name, std::string_view bytes) {
  std::string l = lower(std::string(name));
  if (l.size() < 5 || !l.ends_with(".json")) return false;
  if (l.ends_with(".city.json")) return true;
  if (!csv::is_valid_utf8(bytes)) return false;
  return cityjson::looks_like_cityjson(bytes);
}

bool is_vector_file_path(std::string_view path) {
  if (lower(std::string(path)).ends_with(".city.json")) return true;
  auto ext = extension_of(path);
  if (!ext) return false;
  for (std::string_view k : {"zip", "kml", "kmz", "gpx", "rss", "xml", "gml", "dxf", "pbf", "atom", "georss",
                             "landxml", "topojson"})
    if (*ext == k) return true;
  return false;
}

bool is_dxf_path(std::string_view path) { return extension_of(path) == "dxf"; }

std::expected<ImportedLayer, DataError> read_layer_bytes(std::string_view name, std::string_view bytes) {
  if (bytes.size() > MAX_IMPORT_BYTES) return std::unexpected(too_large(bytes.size()));
  std::string kind = extension_of(name).value_or("");
  std::string layer = layer_name_of(name);
  std::expected<ImportedLayer, DataError> out = std::unexpected(DataError::unsupported_file_type(kind));
  bool set_source = true;
  if (kind == "csv" || kind == "tsv" || kind == "txt") {
    out = read_delimited_file(name, bytes, layer);
  } else if (kind == "mif") {
    out = mif::read(bytes, std::nullopt, layer);
  } else if (kind == "shp") {
    return std::unexpected(DataError::unsupported_file_type(
        "shp on its own: add it together with its .dbf, which it needs, and its .shx and .prj if it has them (pick "
        "or drop them at once), or add them zipped"));
  } else if (kind == "dbf" || kind == "shx" || kind == "prj" || kind == "cpg") {
    return std::unexpected(DataError::unsupported_file_type(
        fmt::format("{} on its own: it is part of a Shapefile; add it together with its .shp", kind)));
  } else if (kind == "topojson" || kind == "gpkg" || kind == "gml" || kind == "dxf" || is_kml(kind, bytes) ||
             is_gpx(kind, bytes) || is_georss(kind, bytes) || is_landxml(kind, bytes) || kind == "pbf" || kind == "las" || kind == "laz" ||
             kind == "zip") {
    out = read_first_layer(name, bytes);
    set_source = false;
  } else if (kind == "json") {
    if (is_cityjson(name, bytes)) {
      out = read_first_layer(name, bytes);
      set_source = false;
    } else if (auto text = require_utf8(bytes, name); !text) {
      return std::unexpected(DataError::message(text.error()));
    } else if (topojson::looks_like_topojson(bytes)) {
      out = read_first_layer(name, bytes);
      set_source = false;
    } else {
      out = read_geojson_text(bytes, layer);
    }
  } else if (kind == "geojson") {
    if (auto text = require_utf8(bytes, name); !text) return std::unexpected(DataError::message(text.error()));
    out = read_geojson_text(bytes, layer);
  } else if (kind == "fgb" || kind == "parquet" || kind == "geoparquet") {
    if (auto reader = installed_streamable_reader(); reader && *reader) out = (*reader)(name, bytes);
  }
  if (out && set_source) out->dataset.source = std::string(name);
  return out;
}

std::expected<std::vector<ImportedFileLayer>, DataError> read_vector_bytes(std::string_view name,
                                                                           std::string_view bytes) {
  if (bytes.size() > MAX_IMPORT_BYTES) return std::unexpected(too_large(bytes.size()));
  std::string kind = extension_of(name).value_or("");
  std::vector<ImportedFileLayer> out;
  auto take = [&](std::vector<ImportedLayer> layers) {
    for (auto& l : layers) out.push_back(ImportedFileLayer{std::move(l), {}});
  };
  if (kind == "topojson" || (kind == "json" && !is_cityjson(name, bytes) && csv::is_valid_utf8(bytes) &&
                             topojson::looks_like_topojson(bytes))) {
    if (auto text = require_utf8(bytes, name); !text) return std::unexpected(DataError::message(text.error()));
    auto layers = topojson::read(name, bytes);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (kind == "gpkg") {
    auto layers = gpkg::read_bytes(bytes);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (is_landxml(kind, bytes)) {
    auto layers = landxml::read_landxml(name, bytes, std::nullopt);
    if (!layers) return std::unexpected(DataError::message(layers.error()));
    take(std::move(*layers));
  } else if (is_georss(kind, bytes)) {
    auto layers = georss::read_georss(name, bytes);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (is_gpx(kind, bytes)) {
    auto layers = gpx::read_gpx(name, bytes);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (is_kml(kind, bytes)) {
    auto layers = kml::read_kml(name, bytes);
    if (!layers) return std::unexpected(DataError::message(layers.error()));
    for (auto& l : *layers) {
      for (const auto& [id, st] : l.styles)
        l.layer.styles.push_back(KmlStyle{id, st.stroke, st.width, st.fill, st.filled, st.outlined, st.icon, st.scale});
      out.push_back(ImportedFileLayer{std::move(l.layer), {}});
    }
  } else if (kind == "dxf") {
    auto layers = dxf::read_dxf(name, bytes);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (kind == "gml") {
    auto layers = gml::read_gml(name, bytes);
    if (!layers) return std::unexpected(DataError::message(layers.error()));
    take(std::move(*layers));
  } else if (kind == "zip") {
    auto layers = read_zip_layers(name, bytes, std::nullopt);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (kind == "las" || kind == "laz") {
    auto layer = las::read_whole_bytes(bytes, layer_name_of(name), std::nullopt);
    if (!layer) return std::unexpected(layer.error());
    out.push_back(ImportedFileLayer{std::move(*layer), {}});
  } else if (kind == "pbf" && osm::looks_like_pbf(bytes)) {
    auto layers = osm::read_pbf(name, bytes);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (kind == "json" && is_cityjson(name, bytes)) {
    auto layers = cityjson::read_city_model(name, bytes, std::nullopt, false);
    if (!layers) return std::unexpected(layers.error());
    take(std::move(*layers));
  } else if (reader_missing(kind)) {
    return std::unexpected(DataError::unsupported_file_type(kind));
  } else {
    auto one = read_layer_bytes(name, bytes);
    if (!one) return std::unexpected(one.error());
    out.push_back(ImportedFileLayer{std::move(*one), {}});
  }
  for (auto& l : out)
    if (!l.layer.dataset.source || l.layer.dataset.source->empty()) l.layer.dataset.source = std::string(name);
  if (out.empty()) return std::unexpected(DataError::message(fmt::format("{}: nothing to draw", name)));
  return out;
}

std::expected<ImportedLayer, DataError> read_first_layer(std::string_view name, std::string_view bytes) {
  auto all = read_vector_bytes(name, bytes);
  if (!all) return std::unexpected(all.error());
  if (all->empty()) return std::unexpected(DataError::message(fmt::format("{}: empty", name)));
  ImportedLayer first = std::move((*all)[0].layer);
  if (all->size() > 1) {
    std::string others;
    for (size_t i = 1; i < all->size(); ++i) {
      if (i > 1) others += ", ";
      others += (*all)[i].layer.dataset.name;
    }
    std::string file = last_component(name);
    if (file.empty() || !csv::is_valid_utf8(file)) file = std::string(name);
    first.notes.push_back(fmt::format("{}: read its first layer; it also holds {}", file, others));
  }
  return first;
}

std::expected<ImportedLayer, DataError> read_vector_file(const fs::path& path) {
  std::string display = path.string();
  std::string kind = extension_of(display).value_or("");
  std::string layer = layer_name_of(display);
  std::string file = last_component(display);
  std::expected<ImportedLayer, DataError> out = std::unexpected(DataError::unsupported_file_type(kind));
  auto whole = [&]() -> std::expected<std::string, DataError> {
    if (auto s = check_file_size(path); !s) return std::unexpected(s.error());
    return read_whole(path);
  };
  if (kind == "csv" || kind == "tsv" || kind == "txt") {
    auto bytes = whole();
    if (!bytes) return std::unexpected(bytes.error());
    out = read_delimited_file(csv::is_valid_utf8(file) ? file : "layer.csv", *bytes, layer);
  } else if (kind == "las" || kind == "laz") {
    out = las::read_whole_file(path, layer, std::nullopt);
  } else if (kind == "topojson" || kind == "kml" || kind == "kmz" || kind == "gml" || kind == "dxf" || reader_missing(kind)) {
    auto bytes = whole();
    if (!bytes) return std::unexpected(bytes.error());
    out = read_layer_bytes(display, *bytes);
  } else if (kind == "mif") {
    std::optional<std::string> mid;
    if (auto mid_path = find_mid_sidecar(path)) {
      if (auto s = check_file_size(*mid_path); !s) return std::unexpected(s.error());
      auto bytes = read_whole(*mid_path);
      if (!bytes) return std::unexpected(bytes.error());
      mid = std::move(*bytes);
    }
    auto bytes = whole();
    if (!bytes) return std::unexpected(bytes.error());
    out = mif::read(*bytes, mid ? std::optional<std::string_view>(*mid) : std::nullopt, layer);
  } else if (kind == "json" || kind == "geojson") {
    auto bytes = whole();
    if (!bytes) return std::unexpected(bytes.error());
    if (!csv::is_valid_utf8(*bytes))
      return std::unexpected(DataError::from_io(
          IoError::with_message(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8")));
    std::string name = csv::is_valid_utf8(file) ? file : "layer.json";
    if (kind == "json" && (is_cityjson(name, *bytes) || topojson::looks_like_topojson(*bytes))) {
      out = read_first_layer(name, *bytes);
    } else {
      out = read_geojson_text(*bytes, layer);
    }
  } else if (kind == "gpkg") {
    // Read where it lies: the first feature table, with a note naming the others.
    auto c = gpkg::open_read_only(display);
    if (!c) return std::unexpected(c.error());
    auto table = gpkg::open_table(std::move(*c), std::nullopt, std::nullopt);
    if (!table) return std::unexpected(table.error());
    out = gpkg::read_dataset(**table);
  } else if (kind == "shp") {
    out = shapefile::read_file(path);
  }
  if (out) out->dataset.source = display;
  return out;
}

}  // namespace tolvane::data::io

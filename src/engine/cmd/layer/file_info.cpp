// info.fileLayers and info.fileColumns: what a file holds, looked at before
// it is added, so its layer, sheet or coordinate columns can be named. Both
// only read; the project is never changed.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/crs/crs.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/formats/cityjson/read.hpp"
#include "data/formats/dxf/read.hpp"
#include "data/formats/filegdb/read.hpp"
#include "data/formats/spreadsheet/cells.hpp"
#include "data/formats/spreadsheet/read.hpp"
#include "data/io/import.hpp"
#include "data/io/text_decoding.hpp"
#include "data/io/zip_layers.hpp"
#include "data/raster/open.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/layer/adding_support.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "map/source/file_openers.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kSpreadsheetLimit = 536'870'912;  // 512 MiB
constexpr uint64_t kFileLimit = 268'435'456;         // 256 MiB
constexpr uint64_t kColumnsPreview = 8'388'608;      // 8 MiB of a delimited file

std::string lower(std::string_view s) { return data::text::ascii_lower(s); }

std::string stem_or_layer(const std::string& path) {
  std::string stem = fs::path(path).stem().string();
  return stem.empty() || !data::utf8::is_valid(stem) ? "layer" : stem;
}

json names_result(const std::vector<std::string>& names) {
  return json{{"count", names.size()}, {"layers", names}};
}

// A file inside a ".gdb" folder stands for the whole geodatabase.
std::string gdb_folder_of(const std::string& path) {
  fs::path p(path);
  fs::path parent = p.parent_path();
  if (!lower(p.filename().string()).ends_with(".gdb") && lower(parent.filename().string()).ends_with(".gdb"))
    return parent.string();
  return path;
}

// Metadata that says a file (links followed), or "{}: no such file".
std::expected<uint64_t, std::string> file_size_of(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::unexpected(fmt::format("{}: no such file", path));
  uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("{}: no such file", path));
  return size;
}

std::expected<std::string, std::string> read_prefix(const std::string& path, uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", path, std::error_code(errno, std::system_category()).message()));
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::unexpected(fmt::format("{}: read failed", path));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool is_read_kind(const std::string& path) {
  auto ext = data::io::extension_of(path);
  if (!ext) return false;
  static constexpr std::string_view kKinds[] = {
      "geojson", "json", "csv",  "tsv", "txt",  "shp", "zip",     "kml",    "kmz",  "gpx", "gpkg",
      "parquet", "geoparquet", "fgb", "xlsx", "xlsm", "xlsb", "xls", "ods", "rss", "atom", "georss",
      "landxml", "xml",  "gml",  "dxf", "mif",  "pbf", "topojson", "las",  "laz"};
  for (auto k : kKinds)
    if (*ext == k) return true;
  return false;
}

std::vector<std::string> layer_names_of(const std::vector<data::io::ImportedFileLayer>& layers) {
  std::vector<std::string> out;
  for (const auto& l : layers) out.push_back(l.layer.dataset.name);
  return out;
}

}  // namespace

CommandResult file_layers(Session&, const json& params) {
  if (!params.is_object() || !params.contains("path") || !params["path"].is_string())
    return std::unexpected(std::string("path is required"));
  const std::string path = gdb_folder_of(params["path"].get<std::string>());
  const bool gdal = data::gdal::has_vector_programs();
  auto gdal_names = [&]() -> CommandResult {
    auto layers = data::gdal::list_layers(path);
    if (!layers) return std::unexpected(fmt::format("{}: {}", path, layers.error().fmt()));
    std::vector<std::string> names;
    for (const auto& l : *layers) names.push_back(l.name);
    return names_result(names);
  };

  if (data::filegdb::is_gdb_folder(path)) {
    auto tables = data::filegdb::list_tables(path);
    if (tables) return names_result(*tables);
    if (!gdal) return std::unexpected(fmt::format("{}: {}", path, tables.error().fmt()));
    return gdal_names();
  }
  if (data::gdal::is_gdal_vector_path(path)) return gdal_names();
  const auto ext = data::io::extension_of(path).value_or("");
  if (ext == "ddb" || ext == "duckdb") return std::unexpected(fmt::format("{}: DuckDB databases aren't read in this build", path));
  if (map::source::is_streamable_file_path(path)) {
    auto names = map::source::file_layer_names(path);
    if (!names) return std::unexpected(fmt::format("{}: {}", path, names.error().fmt()));
    if (names->empty()) names->push_back(data::io::layer_name_of(path));
    return names_result(*names);
  }
  auto size = file_size_of(path);
  if (!size) return std::unexpected(size.error());
  const std::string lname = lower(path);
  if (data::spreadsheet::is_spreadsheet_path(path)) {
    if (*size > kSpreadsheetLimit) return std::unexpected(fmt::format("{} is too large to open", path));
    auto bytes = read_prefix(path, *size);
    if (!bytes) return std::unexpected(bytes.error());
    auto names = data::spreadsheet::sheet_names(*bytes);
    if (!names) return std::unexpected(fmt::format("{}: {}", path, names.error()));
    return names_result(*names);
  }
  if (ext == "pbf" && *size > kFileLimit && gdal) return gdal_names();
  if (data::io::is_dxf_path(path)) {
    if (*size > kFileLimit) return std::unexpected(fmt::format("{} is too large to open", path));
    auto bytes = read_prefix(path, *size);
    if (!bytes) return std::unexpected(bytes.error());
    auto names = data::dxf::layer_names(path, *bytes);
    if (!names) return std::unexpected(fmt::format("{}: {}", path, names.error().fmt()));
    return names_result(*names);
  }
  const bool vector_path = data::io::is_vector_file_path(path);
  if (vector_path || (lname.ends_with(".json") && *size <= kFileLimit)) {
    if (*size > kSpreadsheetLimit) return std::unexpected(fmt::format("{} is too large to open", path));
    auto bytes = read_prefix(path, *size);
    if (!bytes) return std::unexpected(bytes.error());
    const bool city = data::io::is_cityjson(path, *bytes);
    std::vector<std::string> names;
    auto crs_text = params::get_str(params, "crs");
    std::optional<std::string> crs_given;
    if (crs_text && !data::text::trim(*crs_text).empty()) crs_given = std::string(data::text::trim(*crs_text));
    crs_given = info::crs_for_zip_or_cityjson(std::move(crs_given), lname.ends_with(".zip"), path, *bytes);
    const std::string crs_trimmed = crs_given.value_or(std::string());
    if (crs_given && lname.ends_with(".zip")) {
      auto crs = data::Crs::parse(crs_trimmed);
      if (!crs) return std::unexpected(crs.error());
      auto layers = data::io::read_zip_layers(path, *bytes, *crs);
      if (!layers) return std::unexpected(fmt::format("{}: {}", path, layers.error().fmt()));
      for (const auto& l : *layers) names.push_back(l.dataset.name);
    } else if (crs_given && city) {
      auto crs = data::Crs::parse(crs_trimmed);
      if (!crs) return std::unexpected(crs.error());
      auto layers = data::cityjson::read_city_model(path, *bytes, *crs, false);
      if (!layers) return std::unexpected(fmt::format("{}: {}", path, layers.error().fmt()));
      for (const auto& l : *layers) names.push_back(l.dataset.name);
    } else if (vector_path || city) {
      auto layers = data::io::read_vector_bytes(path, *bytes);
      if (!layers) return std::unexpected(fmt::format("{}: {}", path, layers.error().fmt()));
      names = layer_names_of(*layers);
    }
    if (!names.empty() || vector_path) return names_result(names);
  }
  if (is_read_kind(path) || data::raster::is_raster_path(path)) return names_result({stem_or_layer(path)});
  return std::unexpected(fmt::format("{}: not a data file Tarnwick reads", path));
}

CommandResult file_columns(Session&, const json& params) {
  if (!params.is_object() || !params.contains("path") || !params["path"].is_string())
    return std::unexpected(std::string("path is required"));
  const std::string path = params["path"].get<std::string>();
  auto size = file_size_of(path);
  if (!size) return std::unexpected(size.error());
  const bool sheet = data::spreadsheet::is_spreadsheet_path(path);
  if (*size > (sheet ? kSpreadsheetLimit : kFileLimit)) return std::unexpected(fmt::format("{} is too large to open", path));
  auto bytes = read_prefix(path, sheet ? *size : std::min(*size, kColumnsPreview));
  if (!bytes) return std::unexpected(bytes.error());
  auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };

  if (sheet) {
    std::optional<std::string> wanted;
    if (auto l = params::get_str(params, "layer"); l && !data::text::trim(*l).empty())
      wanted = std::string(data::text::trim(*l));
    auto table = data::spreadsheet::read_sheet(*bytes, wanted);
    if (!table) return std::unexpected(fmt::format("{}: {}", path, table.error()));
    auto guess = data::io::guess_coordinate_columns(table->header, table->rows);
    return json{{"columns", table->header}, {"x", opt(guess.x_column)}, {"y", opt(guess.y_column)},
                {"wkt", opt(guess.geometry_column)}, {"delimiter", nullptr}};
  }
  if (!is_delimited_text_path(path))
    return std::unexpected(fmt::format("{}: not delimited text (CSV, TSV, TXT) or a spreadsheet", path));

  std::string_view text = *bytes;
  std::optional<data::io::DecodedText> decoded;
  if (!data::utf8::is_valid(text)) {
    // The 8 MiB cut may split the last character; the text before it is fine.
    size_t keep = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      if ((static_cast<unsigned char>(text[text.size() - back]) & 0xC0) != 0x80) {
        keep = text.size() - back;
        break;
      }
    }
    if (*size > bytes->size() && data::utf8::is_valid(text.substr(0, keep))) {
      text = text.substr(0, keep);
    } else {
      auto d = data::io::decode_text_lossy(path, *bytes);
      if (!d) return std::unexpected(d.error().fmt());
      decoded = std::move(*d);
      text = decoded->text();
    }
  }
  std::optional<std::string> delimiter_text;
  if (auto it = params.find("delimiter"); it != params.end() && it->is_string()) delimiter_text = it->get<std::string>();
  auto delimiter = parse_delimiter(delimiter_text);
  if (!delimiter) return std::unexpected(delimiter.error());
  auto preview = data::io::preview_delimited(text, *delimiter);
  if (!preview) return std::unexpected(fmt::format("{}: {}", path, preview.error().fmt()));
  return json{{"columns", preview->headers}, {"x", opt(preview->x_column)}, {"y", opt(preview->y_column)},
              {"wkt", opt(preview->geometry_column)},
              {"delimiter", preview->delimiter ? json(std::string(1, *preview->delimiter)) : json(nullptr)}};
}

}  // namespace tolvane::engine::cmd::layer

#include "data/external/gdal_vector.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/external/program.hpp"
#include "data/formats/flatgeobuf/reader.hpp"
#include "data/geometry/type_name.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"

namespace tolvane::data::gdal {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr seconds kListLimit{300};
constexpr seconds kConvertLimit{1800};

DataError needs_gdal() { return DataError::unsupported_file_type(std::string(kNeedsGdal)); }

std::string_view word(GeometryKind k) {
  switch (k) {
    case GeometryKind::Points: return "points";
    case GeometryKind::Lines: return "lines";
    case GeometryKind::Polygons: return "polygons";
    default: return "";
  }
}

std::string_view nlt(GeometryKind k) {
  switch (k) {
    case GeometryKind::Points: return "MULTIPOINT";
    case GeometryKind::Lines: return "MULTILINESTRING";
    case GeometryKind::Polygons: return "MULTIPOLYGON";
    default: return "PROMOTE_TO_MULTI";
  }
}

std::string_view where(GeometryKind k) {
  switch (k) {
    case GeometryKind::Points: return "OGR_GEOMETRY IN ('POINT', 'MULTIPOINT')";
    case GeometryKind::Lines:
      return "OGR_GEOMETRY IN ('LINESTRING', 'MULTILINESTRING', 'CIRCULARSTRING', 'COMPOUNDCURVE', 'MULTICURVE')";
    case GeometryKind::Polygons:
      return "OGR_GEOMETRY IN ('POLYGON', 'MULTIPOLYGON', 'CURVEPOLYGON', 'MULTISURFACE', 'TRIANGLE', 'TIN', "
             "'POLYHEDRALSURFACE', 'GEOMETRYCOLLECTION')";
    default: return "";
  }
}

std::optional<LayerInfo> parse_ogrinfo(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string()) return std::nullopt;
  auto g = j.find("geometryFields");
  if (g == j.end() || !g->is_array() || g->empty()) return std::nullopt;
  const auto& first = (*g)[0];
  LayerInfo info;
  info.name = j["name"].get<std::string>();
  std::string type = first.is_object() && first.contains("type") && first["type"].is_string()
                         ? first["type"].get<std::string>()
                         : std::string("Geometry");
  info.kind = kind_of_type(type);
  info.has_crs = first.is_object() && first.contains("coordinateSystem") && !first["coordinateSystem"].is_null();
  if (auto c = j.find("featureCount"); c != j.end() && c->is_number_integer()) info.feature_count = c->get<int64_t>();
  return info;
}

// The summary text of programs too old for JSON: "Layer name:", "Geometry:",
// "Feature Count:" and "Layer SRS WKT:" of each layer.
std::vector<LayerInfo> parse_summary_text(std::string_view text) {
  std::vector<LayerInfo> out;
  std::istringstream in{std::string(text)};
  std::string line;
  bool srs_next = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (srs_next) {
      if (!out.empty()) out.back().has_crs = line != "(unknown)";
      srs_next = false;
      continue;
    }
    if (line.starts_with("Layer name: ")) {
      out.push_back(LayerInfo{line.substr(12), GeometryKind::None, false, std::nullopt});
    } else if (out.empty()) {
      continue;
    } else if (line.starts_with("Geometry: ")) {
      out.back().kind = kind_of_type(line.substr(10));
    } else if (line.starts_with("Feature Count: ")) {
      auto n = text::parse_number(line.substr(15));
      if (n && *n >= 0 && *n < 9e18) out.back().feature_count = static_cast<int64_t>(*n);
    } else if (line.starts_with("Layer SRS WKT:")) {
      srs_next = true;
    }
  }
  if (out.size() > 64) out.resize(64);
  return out;
}

std::string error_detail(std::string_view err, int code) {
  std::string text = io::utf8_lossy(err);
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::string errors;
  int n = 0;
  for (const auto& l : lines)
    if (l.find("ERROR") != std::string::npos && n < 3) errors += (n++ ? " " : "") + l;
  if (!errors.empty()) return errors;
  for (const auto& l : lines)
    if (!text::trim(l).empty()) return l;
  return code < 0 ? fmt::format("ogr2ogr failed (exit code: 0x{:x})", static_cast<uint32_t>(code))
                  : fmt::format("ogr2ogr failed (exit code: {})", code);
}

bool cache_name(std::string_view name) {
  if (name.size() < 18 || name[16] != '.') return false;
  for (size_t i = 0; i < 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string_view rest = name.substr(17);
  if (rest == "fgb" || rest == "empty" || rest == "key") return true;
  size_t digits = rest.find_first_not_of("0123456789");
  return digits != 0 && digits != std::string_view::npos && rest.substr(digits) == ".tmp.fgb";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The converted file reads and holds at least one feature.
bool has_features(const fs::path& fgb_path) {
  auto src = fgb::file_source(fgb_path.string());
  if (!src) return false;
  auto header = fgb::read_header(**src);
  if (!header) return false;
  return fgb::read_feature_at(**src, *header, 0).has_value();
}

struct Converted {
  std::optional<fs::path> path;  // none: no features
  bool unprojected = false;
};

std::expected<Converted, DataError> convert(const fs::path& cache, const fs::path& source, const std::string& layer,
                                            GeometryKind asked, GeometryKind listed,
                                            const std::optional<std::string>& code, bool has_crs) {
  if (layer.starts_with("-"))
    return std::unexpected(DataError::message(fmt::format("layer '{}': a name starting with '-' isn't read", layer)));
  auto ogr2ogr = ext_program::find("TOLVANE_GDAL_BIN", "ogr2ogr");
  if (!ogr2ogr) return std::unexpected(needs_gdal());
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  ext_program::prune_cache(cache, cache_name, seconds(2'592'000));
  auto stamp = ext_program::source_stamp(source);
  if (!stamp) return std::unexpected(stamp.error());
  const std::string_view type = nlt(asked != GeometryKind::None ? asked : listed);
  auto some = [](std::optional<std::string_view> v) {
    return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
  };
  const std::string description = fmt::format(
      "{}\n{}\n{}\n{}\n{}\n{}\n{}", io::utf8_lossy(source.string()), layer,
      some(asked != GeometryKind::None ? std::optional<std::string_view>(word(asked)) : std::nullopt),
      some(code ? std::optional<std::string_view>(*code) : std::nullopt), type, stamp->size,
      ext_program::decimal(stamp->modified));
  const std::string key = fmt::format("{:016x}", ext_program::fnv1a(description));
  const fs::path out = cache / (key + ".fgb"), empty = cache / (key + ".empty"), key_file = cache / (key + ".key");
  const std::string stored = slurp(key_file);
  if (stored == description || stored == description + "\nunprojected") {
    const bool unprojected = stored != description;
    if (fs::exists(empty, ec)) {
      ext_program::touch(empty), ext_program::touch(key_file);
      return Converted{std::nullopt, false};
    }
    if (fs::is_regular_file(out, ec) && fs::file_size(out, ec) > 0) {
      ext_program::touch(out), ext_program::touch(key_file);
      return Converted{out, unprojected};
    }
  }
  static std::atomic<uint64_t> counter{0};
  const fs::path temp = cache / fmt::format("{}.{}{:04}.tmp.fgb", key, ::getpid(), counter++);
  std::vector<std::string> args = {"-f",  "FlatGeobuf", "-skipfailures",      "-nlt", std::string(type),
                                   "-dim", "XY",        "-lco", "SPATIAL_INDEX=YES"};
  bool unprojected = false;
  if (code) {
    args.insert(args.end(), {"-s_srs", *code, "-t_srs", "EPSG:4326"});
  } else if (has_crs) {
    args.insert(args.end(), {"-t_srs", "EPSG:4326"});
  } else {
    unprojected = true;
  }
  if (asked != GeometryKind::None) args.insert(args.end(), {"-where", std::string(where(asked))});
  args.insert(args.end(), {temp.string(), source.string(), layer});
  auto cleanup = [&] { fs::remove(temp, ec); };
  auto ran = ext_program::run(*ogr2ogr, args, kConvertLimit, "GDAL", std::nullopt);
  if (!ran) {
    cleanup();
    return std::unexpected(ran.error());
  }
  if (ran->exit_code != 0) {
    cleanup();
    return std::unexpected(DataError::message("GDAL: " + error_detail(ran->err, ran->exit_code)));
  }
  const bool features = fs::exists(temp, ec) && has_features(temp);
  fs::remove(key_file, ec);
  auto write = [&](const fs::path& p, std::string_view bytes) -> std::expected<void, DataError> {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) return std::unexpected(DataError::from_io(IoError::from_kind(std::errc::io_error)));
    return {};
  };
  if (features) {
    fs::remove(out, ec);
    fs::rename(temp, out, ec);
    if (ec) {
      cleanup();
      return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
    }
    fs::remove(empty, ec);
    if (auto w = write(key_file, unprojected ? description + "\nunprojected" : description); !w)
      return std::unexpected(w.error());
    return Converted{out, unprojected};
  }
  if (auto w = write(empty, ""); !w) {
    cleanup();
    return std::unexpected(w.error());
  }
  fs::remove(out, ec);
  if (auto w = write(key_file, description); !w) {
    cleanup();
    return std::unexpected(w.error());
  }
  cleanup();
  return Converted{std::nullopt, false};
}

}  // namespace

GeometryKind kind_of_type(std::string_view type) {
  auto kind = geometry::kind_from_type_name(type);
  if (!kind) return GeometryKind::None;
  if (*kind == data::GeometryKind::Point) return GeometryKind::Points;
  if (*kind == data::GeometryKind::Polygon) return GeometryKind::Polygons;
  return GeometryKind::Lines;
}

bool is_gdal_vector_path(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last == "..") return false;
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = text::ascii_lower(last.substr(dot + 1));
  for (const char* e : {"geojsonl", "geojsons", "dwg", "gdb", "tab", "osm", "gmt"})
    if (ext == e) return true;
  return false;
}

bool has_vector_programs() {
  return ext_program::find("TOLVANE_GDAL_BIN", "ogr2ogr") && ext_program::find("TOLVANE_GDAL_BIN", "ogrinfo");
}

std::expected<std::vector<LayerInfo>, DataError> list_layers(const fs::path& path) {
  auto ogrinfo = ext_program::find("TOLVANE_GDAL_BIN", "ogrinfo");
  if (!ogrinfo) return std::unexpected(needs_gdal());
  auto ran = ext_program::run(*ogrinfo, {"-json", "-ro", "-so", "-nomd", path.string()}, kListLimit, "GDAL", std::nullopt);
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0 || ran->out.empty()) {
    // Programs before JSON output list their layers as text.
    if (ran->err.find("-json") != std::string::npos || ran->out.find("-json") != std::string::npos) {
      auto text = ext_program::run(*ogrinfo, {"-ro", "-al", "-so", "-nomd", path.string()}, kListLimit, "GDAL",
                                   std::nullopt);
      if (!text) return std::unexpected(text.error());
      if (text->exit_code == 0) return parse_summary_text(text->out);
      ran = std::move(text);
    }
    return std::unexpected(DataError::message("GDAL: " + std::string(text::trim(io::utf8_lossy(ran->err)))));
  }
  auto doc = nlohmann::json::parse(ran->out, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(DataError::message("GDAL: unreadable ogrinfo output (not JSON)"));
  std::vector<LayerInfo> out;
  if (doc.is_object() && doc.contains("layers") && doc["layers"].is_array())
    for (const auto& l : doc["layers"]) {
      if (out.size() == 64) break;
      if (auto info = parse_ogrinfo(l)) out.push_back(std::move(*info));
    }
  return out;
}

std::expected<VectorOpen, DataError> open_vector(const fs::path& given, const std::optional<std::string>& wanted,
                                                 const std::optional<std::string>& code) {
  auto cache = ext_program::cache_folder("TOLVANE_GDAL_CACHE", "gdal");
  if (!cache) return std::unexpected(DataError::message("no cache folder for GDAL conversions"));
  {
    std::error_code abs_ec;
    fs::path absolute = fs::absolute(*cache, abs_ec);
    if (!abs_ec) cache = absolute;
  }
  if (code) {
    bool ok = code->size() <= 64 && !code->starts_with("-");
    for (char c : *code)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '_')) ok = false;
    if (!ok) return std::unexpected(DataError::message(fmt::format("crs '{}': give a code such as EPSG:2263", *code)));
  }
  if (!has_vector_programs()) return std::unexpected(needs_gdal());
  // An absolute path never reads as an option.
  std::error_code ec;
  fs::path source = fs::absolute(given, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  auto layers = list_layers(source);
  if (!layers) return std::unexpected(layers.error());
  std::vector<LayerInfo> kept;
  for (auto& l : *layers) {
    if (wanted ? text::iequals_ascii(l.name, *wanted) : !(l.feature_count && *l.feature_count == 0)) kept.push_back(l);
  }
  if (kept.empty())
    return std::unexpected(DataError::message(wanted ? fmt::format("no layer '{}'", *wanted) : "no layers with features"));
  VectorOpen out;
  std::optional<DataError> fallback;
  for (const auto& l : kept) {
    std::vector<GeometryKind> kinds;
    if (l.kind == GeometryKind::None)
      kinds = {GeometryKind::Points, GeometryKind::Lines, GeometryKind::Polygons};
    else
      kinds = {GeometryKind::None};
    size_t added = 0;
    std::optional<DataError> first_error;
    for (GeometryKind k : kinds) {
      auto c = convert(*cache, source, l.name, k, l.kind, code, l.has_crs);
      if (!c) {
        if (!first_error) first_error = c.error();
        continue;
      }
      if (!c->path) continue;
      ConvertedLayer cl;
      cl.path = *c->path;
      cl.layer = l.name;
      cl.kind = k;
      cl.family = k != GeometryKind::None ? k : l.kind;
      cl.display_name = k == GeometryKind::None ? l.name : fmt::format("{} ({})", l.name, word(k));
      cl.unprojected = c->unprojected;
      out.layers.push_back(std::move(cl));
      ++added;
    }
    if (!added && first_error) {
      out.notes.push_back(fmt::format("{}: {}", l.name, first_error->fmt()));
      fallback = first_error;
    }
  }
  if (out.layers.empty()) {
    if (fallback) return std::unexpected(*fallback);
    return std::unexpected(DataError::message("GDAL found no features to read"));
  }
  return out;
}

std::expected<CachedOpen, DataError> open_vector_cached(const fs::path& given, const std::string& layer, GeometryKind kind,
                                                       const std::optional<std::string>& code) {
  auto cache = ext_program::cache_folder("TOLVANE_GDAL_CACHE", "gdal");
  if (!cache) return std::unexpected(DataError::message("no cache folder for GDAL conversions"));
  std::error_code ec;
  fs::path absolute_cache = fs::absolute(*cache, ec);
  if (!ec) cache = absolute_cache;
  fs::path source = fs::absolute(given, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  auto layers = list_layers(source);
  if (!layers) return std::unexpected(layers.error());
  // The saved name as listed: exactly, else ignoring ASCII case; as saved when not found.
  std::string name = layer;
  GeometryKind listed = GeometryKind::None;
  bool has_crs = true;
  const LayerInfo* found = nullptr;
  for (const auto& l : *layers)
    if (l.name == layer) {
      found = &l;
      break;
    }
  if (!found)
    for (const auto& l : *layers)
      if (text::iequals_ascii(l.name, layer)) {
        found = &l;
        break;
      }
  if (found) {
    name = found->name;
    listed = found->kind;
    has_crs = found->has_crs;
  }
  // A layer of one listed kind was converted whole the first time: asking
  // for that kind again finds the same cache entry.
  GeometryKind asked = found && listed == kind ? GeometryKind::None : kind;
  auto c = convert(*cache, source, name, asked, listed, code, has_crs);
  if (!c) return std::unexpected(c.error());
  return CachedOpen{c->path, c->unprojected};
}

}  // namespace tolvane::data::gdal

#include "data/external/gdal_raster.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/external/program.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"

namespace tolvane::data::gdal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;

constexpr seconds kInfoLimit{300};
constexpr seconds kConvertLimit{1800};
constexpr std::string_view kFound{"\n\x01" "found\n", 8};

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A PROJ parameter that could make the projection library read files or run pipelines.
bool refused_proj_piece(std::string_view key, std::string_view value) {
  std::string k = text::ascii_lower(text::trim(key));
  if (k.empty()) return false;
  if (k.find("grid") != std::string::npos || k == "catalog" || k == "init" || k == "file" || k == "step") return true;
  return k == "proj" && text::ascii_lower(text::trim(value)) == "pipeline";
}

std::string error_detail(std::string_view err) {
  std::istringstream in(io::utf8_lossy(err));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  std::string errors;
  int n = 0;
  for (const auto& l : lines)
    if (l.find("ERROR") != std::string::npos && n < 3) errors += (n++ ? " " : "") + l;
  if (!errors.empty()) return errors;
  for (const auto& l : lines)
    if (!text::trim(l).empty()) return l;
  return "GDAL failed";
}

bool cache_name(std::string_view name) {
  if (name.size() < 18 || name[16] != '.') return false;
  for (size_t i = 0; i < 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string_view rest = name.substr(17);
  return rest == "tif" || rest == "rkey" || (rest.size() > 7 && rest.ends_with(".tmp.tif"));
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string some(const std::optional<std::string>& v) { return v ? fmt::format("Some(\"{}\")", *v) : "None"; }

std::string label_of(std::string_view name) {
  size_t colon = name.rfind(':');
  std::string_view l = colon == std::string_view::npos ? name : name.substr(colon + 1);
  while (!l.empty() && l.front() == '"') l.remove_prefix(1);
  while (!l.empty() && l.back() == '"') l.remove_suffix(1);
  return std::string(l);
}

std::optional<std::string> file_part(std::string_view name) {
  size_t q = name.find('"');
  if (q != std::string_view::npos) {
    size_t e = name.find('"', q + 1);
    if (e == std::string_view::npos) return std::nullopt;
    return std::string(name.substr(q + 1, e - q - 1));
  }
  size_t a = name.find(':');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = name.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(name.substr(a + 1, b - a - 1));
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code e1, e2;
  fs::path ca = fs::canonical(a, e1), cb = fs::canonical(b, e2);
  if (!e1 && !e2) return ca == cb;
  auto norm = [](std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return text::ascii_lower(s);
  };
  return norm(a) == norm(b);
}

struct Probe {
  std::optional<std::array<double, 4>> bounds;
  std::optional<double> cell_width;
  bool has_crs = false, geographic = false;
};

std::expected<json, DataError> gdalinfo(const fs::path& program, std::vector<std::string> args,
                                        const std::optional<ext_program::WorkspaceLimit>& ws) {
  auto ran = ext_program::run(program, args, kInfoLimit, "GDAL", ws);
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) return std::unexpected(DataError::message("GDAL: " + error_detail(ran->err)));
  try {
    return json::parse(ran->out);
  } catch (const json::exception& e) {
    return std::unexpected(DataError::message(fmt::format("GDAL: unreadable gdalinfo output ({})", e.what())));
  }
}

Probe read_probe(const json& j) {
  Probe p;
  if (!j.is_object()) return p;
  auto gt = j.find("geoTransform");
  auto cc = j.find("cornerCoordinates");
  auto pair = [&](const char* key) -> std::optional<std::array<double, 2>> {
    if (cc == j.end() || !cc->is_object() || !cc->contains(key)) return std::nullopt;
    const auto& a = (*cc)[key];
    if (!a.is_array() || a.size() < 2 || !a[0].is_number() || !a[1].is_number()) return std::nullopt;
    return std::array<double, 2>{a[0].get<double>(), a[1].get<double>()};
  };
  if (gt != j.end() && gt->is_array()) {
    auto ul = pair("upperLeft"), lr = pair("lowerRight");
    if (ul && lr)
      p.bounds = std::array<double, 4>{std::min((*ul)[0], (*lr)[0]), std::min((*ul)[1], (*lr)[1]),
                                       std::max((*ul)[0], (*lr)[0]), std::max((*ul)[1], (*lr)[1])};
    if (gt->size() > 1 && (*gt)[1].is_number() && std::isfinite((*gt)[1].get<double>()))
      p.cell_width = std::abs((*gt)[1].get<double>());
  }
  if (auto cs = j.find("coordinateSystem"); cs != j.end() && cs->is_object()) {
    if (auto w = cs->find("wkt"); w != cs->end() && w->is_string()) {
      std::string_view t = text::trim(w->get_ref<const std::string&>());
      p.has_crs = !t.empty();
      p.geographic = t.starts_with("GEOGCRS") || t.starts_with("GEOGCS");
    }
  }
  return p;
}


}  // namespace

bool is_gdal_raster_path(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last == "..") return false;
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = text::ascii_lower(last.substr(dot + 1));
  for (const char* e : {"jp2", "j2k", "img", "hgt", "dem", "dt0", "dt1", "dt2", "nc", "nc4", "hdf", "hdf5", "h5", "he5",
                        "bil", "bsq", "bip", "envi", "grd", "rst", "sdat", "kea", "ers", "ntf", "nitf", "ecw", "sid",
                        "gsb", "bt", "rsw"})
    if (ext == e) return true;
  return false;
}

bool acceptable_crs_text(std::string_view given) {
  std::string_view t = text::trim(given);
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7F) return false;
  // U+0080..U+009F in UTF-8: C2 80..C2 9F.
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (static_cast<unsigned char>(t[i]) == 0xC2 && static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(t[i + 1]) <= 0x9F)
      return false;
  const std::string up = text::ascii_upper(t);
  if (size_t colon = t.find(':'); colon != std::string_view::npos) {
    std::string auth = up.substr(0, colon);
    std::string_view code = t.substr(colon + 1);
    if ((auth == "EPSG" || auth == "ESRI" || auth == "IGNF" || auth == "OGC") && !code.empty() &&
        std::all_of(code.begin(), code.end(), [](char c) { return alnum(c) || c == '.'; }))
      return true;
  }
  if (t.starts_with("+proj=") && std::all_of(t.begin(), t.end(), [](char c) {
        return alnum(c) || std::string_view(" +=_.,-").find(c) != std::string_view::npos;
      })) {
    bool ok = true;
    size_t start = 0;
    while (start <= t.size()) {
      size_t end = t.find('+', start);
      std::string_view piece = t.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      size_t eq = piece.find('=');
      if (refused_proj_piece(piece.substr(0, eq), eq == std::string_view::npos ? "" : piece.substr(eq + 1))) ok = false;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    if (ok) return true;
  }
  if (t.size() > 15 && up.starts_with("URN:OGC:DEF:CRS:") &&
      std::all_of(t.begin(), t.end(), [](char c) { return alnum(c) || std::string_view(":._-").find(c) != std::string_view::npos; }))
    return true;
  for (const char* w : {"PROJCS", "GEOGCS", "PROJCRS", "GEOGCRS", "GEODCRS", "COMPD_CS", "COMPOUNDCRS", "LOCAL_CS",
                        "ENGCRS", "BOUNDCRS"})
    if (up.starts_with(w) && up.find('[') != std::string::npos) return true;
  return false;
}

std::expected<GdalRaster, DataError> convert_raster_cached(const fs::path& source,
                                                           const std::optional<std::string>& subdataset,
                                                           const std::optional<std::string>& crs_text) {
  auto cache = ext_program::cache_folder("TOLVANE_GDAL_CACHE", "gdal");
  if (!cache) return std::unexpected(DataError::message("no cache folder for GDAL conversions"));
  return open_raster(*cache, source, subdataset, crs_text, std::nullopt);
}

std::expected<GdalRaster, DataError> open_raster(const fs::path& given_cache, const fs::path& given_source,
                                                 const std::optional<std::string>& asked_subdataset,
                                                 const std::optional<std::string>& crs_text,
                                                 std::optional<uint64_t> workspace_bytes) {
  if (crs_text && !acceptable_crs_text(*crs_text))
    return std::unexpected(DataError::message(
        fmt::format("crs '{}': give an EPSG code (EPSG:32633), a PROJ string or WKT", *crs_text)));
  // Absolute paths never read as options of the programs.
  std::error_code ec;
  const fs::path source = fs::absolute(given_source, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  const fs::path cache = fs::absolute(given_cache, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  const std::string source_text = source.string();
  std::optional<std::string> asked;
  if (asked_subdataset && !text::trim(*asked_subdataset).empty()) asked = std::string(text::trim(*asked_subdataset));

  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  ext_program::prune_cache(cache, cache_name, seconds(2'592'000));
  auto stamp = ext_program::source_stamp(source);
  if (!stamp) return std::unexpected(stamp.error());
  const std::string description =
      fmt::format("raster {}\n{}\n{}\n{}\n{}\n{}", 2, io::utf8_lossy(source_text), some(asked), some(crs_text),
                  stamp->size, ext_program::decimal(stamp->modified));
  const std::string key = fmt::format("{:016x}", ext_program::fnv1a(description));
  const fs::path out = cache / (key + ".tif"), key_file = cache / (key + ".rkey");

  // A complete entry is reused without running anything.
  {
    const std::string stored = slurp(key_file);
    size_t sep = stored.find(kFound);
    if (sep == description.size() && stored.compare(0, sep, description) == 0 && fs::is_regular_file(out, ec) &&
        fs::file_size(out, ec) > 0 && !ec) {
      json j = json::parse(stored.substr(sep + kFound.size()), nullptr, false);
      if (!j.is_discarded() && j.is_object()) {
        ext_program::touch(out), ext_program::touch(key_file);
        GdalRaster r{out, std::nullopt, {}, false};
        if (auto s = j.find("subdataset"); s != j.end() && s->is_string()) r.subdataset = s->get<std::string>();
        if (auto o = j.find("others"); o != j.end() && o->is_array())
          for (const auto& x : *o)
            if (x.is_string()) r.others.push_back(x.get<std::string>());
        if (auto a = j.find("assumedLonLat"); a != j.end() && a->is_boolean()) r.assumed_lon_lat = a->get<bool>();
        return r;
      }
    }
  }

  auto translate = ext_program::find("TOLVANE_GDAL_BIN", "gdal_translate");
  auto info = translate ? ext_program::find("TOLVANE_GDAL_BIN", "gdalinfo") : std::nullopt;
  if (!translate || !info) return std::unexpected(DataError::unsupported_file_type(std::string(kRasterNeedsGdal)));
  std::optional<ext_program::WorkspaceLimit> ws;
  if (workspace_bytes) ws = ext_program::WorkspaceLimit{cache, *workspace_bytes};

  // Subdatasets of multi-variable containers.
  auto listing = gdalinfo(*info, {"-json", "-nogcp", "-norat", "-noct", source_text}, ws);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> names;
  if (listing->is_object())
    if (auto md = listing->find("metadata"); md != listing->end() && md->is_object())
      if (auto sd = md->find("SUBDATASETS"); sd != md->end() && sd->is_object())
        for (int n = 1; n <= 256; ++n) {
          auto it = sd->find(fmt::format("SUBDATASET_{}_NAME", n));
          if (it == sd->end() || !it->is_string()) break;
          names.push_back(it->get<std::string>());
        }
  GdalRaster result;
  std::string input = source_text;
  if (!names.empty()) {
    size_t chosen = 0;
    if (asked) {
      auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return n == *asked || text::ascii_lower(label_of(n)) == text::ascii_lower(*asked);
      });
      if (it == names.end()) {
        std::string labels;
        for (const auto& n : names) labels += (labels.empty() ? "" : ", ") + label_of(n);
        return std::unexpected(DataError::message(fmt::format("no subdataset '{}' (it has: {})", *asked, labels)));
      }
      chosen = static_cast<size_t>(it - names.begin());
    }
    auto file = file_part(names[chosen]);
    if (!file || !same_file(*file, source_text))
      return std::unexpected(DataError::message(fmt::format("subdataset '{}' isn't in this file", names[chosen])));
    input = names[chosen];
    result.subdataset = label_of(names[chosen]);
    for (size_t i = 0; i < names.size(); ++i)
      if (i != chosen) result.others.push_back(label_of(names[i]));
  } else if (asked) {
    return std::unexpected(DataError::message(fmt::format("no subdataset '{}': the file is one raster", *asked)));
  }

  auto probed = gdalinfo(*info, {"-json", "-nogcp", "-nomd", "-norat", "-noct", input}, ws);
  if (!probed) return std::unexpected(probed.error());
  const Probe probe = read_probe(*probed);
  if (!probe.bounds)
    return std::unexpected(
        DataError::message("the raster isn't georeferenced: GDAL finds no coordinates for its cells"));
  const auto [min_x, min_y, max_x, max_y] = *probe.bounds;
  std::optional<std::string> crs = crs_text;
  if (!crs && !probe.has_crs) {
    if (min_x >= -181 && max_x <= 361 && min_y >= -92 && max_y <= 92 && min_x < max_x && min_y < max_y) {
      crs = "EPSG:4326";
      result.assumed_lon_lat = true;
    } else {
      return std::unexpected(DataError::message(
          "the raster doesn't say its coordinate system: give it (\"crs\", such as EPSG:32633)"));
    }
  }
  const bool lon_lat = probe.geographic || result.assumed_lon_lat || (crs_text && text::ascii_upper(*crs_text) == "EPSG:4326");
  const double m = std::min(std::max(1.0, probe.cell_width.value_or(0)), 10.0);
  const bool recentre = lon_lat && min_x >= -m && max_x - min_x >= 300 && max_x > 180.5;

  static std::atomic<uint64_t> counter{0};
  const fs::path temp = cache / fmt::format("{}.{}{:04}.tmp.tif", key, ::getpid(), counter++);
  std::vector<std::string> args = {"-q", "-of", "COG", "-co", "COMPRESS=DEFLATE", "-co", "BIGTIFF=IF_SAFER",
                                   "-co", "OVERVIEWS=AUTO"};
  fs::path program = *translate;
  if (recentre) {
    auto warp = ext_program::find("TOLVANE_GDAL_BIN", "gdalwarp");
    if (!warp) return std::unexpected(DataError::unsupported_file_type(std::string(kRasterNeedsGdal)));
    program = *warp;
    args.insert(args.end(), {"-t_srs", "EPSG:4326", "-te", "-180", "-90", "180", "90", "--config", "CENTER_LONG", "0"});
    if (crs) args.insert(args.end(), {"-s_srs", *crs});
  } else if (crs) {
    args.insert(args.end(), {"-a_srs", *crs});
  }
  args.insert(args.end(), {input, temp.string()});
  auto ran = ext_program::run(program, args, kConvertLimit, "GDAL", ws);
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0 || !fs::is_regular_file(temp, ec))
    return std::unexpected(DataError::message("GDAL: " + error_detail(ran->err)));
  fs::remove(key_file, ec);
  fs::remove(out, ec);
  fs::rename(temp, out, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  json meta = json::object();
  meta["assumedLonLat"] = result.assumed_lon_lat;
  meta["others"] = result.others;
  meta["subdataset"] = result.subdataset ? json(*result.subdataset) : json(nullptr);
  std::ofstream f(key_file, std::ios::binary | std::ios::trunc);
  f << description << kFound << meta.dump();
  f.close();
  if (!f) return std::unexpected(DataError::from_io(IoError::from_kind(std::errc::io_error)));
  result.path = out;
  return result;
}

}  // namespace tolvane::data::gdal

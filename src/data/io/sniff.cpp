#include "data/io/sniff.hpp"

#include <array>
#include <span>
#include <string>
#include <variant>

#include "data/formats/sqlite/file.hpp"
#include "data/formats/sqlite/records.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"

namespace tolvane::data::io {
namespace {

constexpr std::string_view kDelimiters = ",;\t|";

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Skips TAB, LF, CR, space and U+FEFF.
std::string_view skip_blank(std::string_view s) {
  for (;;) {
    if (!s.empty() && (s[0] == '\t' || s[0] == '\n' || s[0] == '\r' || s[0] == ' ')) {
      s.remove_prefix(1);
    } else if (starts(s, "\xEF\xBB\xBF")) {
      s.remove_prefix(3);
    } else {
      return s;
    }
  }
}

bool looks_delimited(std::string_view text) {
  std::array<std::string_view, 2> lines;
  size_t found = 0, pos = 0;
  while (found < 2 && pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines[found++] = text.substr(pos);
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines[found++] = line;
    pos = nl + 1;
  }
  if (found < 2) return false;
  for (char d : kDelimiters) {
    size_t a = 0, b = 0;
    for (char c : lines[0]) a += c == d;
    for (char c : lines[1]) b += c == d;
    if (a > 0 && a == b) return true;
  }
  return false;
}

// MBTiles and GeoPackage are both SQLite databases: told apart by their
// tables (an MBTiles archive has tiles and metadata and no gpkg_contents),
// else, when the bytes are only the file's beginning, by the application id
// of the header ("MPBX" for MBTiles). Any other database counts as a
// GeoPackage, whose reader then says what it lacks.
std::string_view sqlite_kind(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (auto db = sqlite::DbFile::open(std::span<const uint8_t>(data, bytes.size()))) {
    bool tiles = false, metadata = false, gpkg = false;
    auto walked = sqlite::walk_btree(
        *db, 1, sqlite::TreeKind::Table,
        [&](int64_t, std::span<const uint8_t> payload) -> std::expected<sqlite::Flow, std::string> {
          auto rec = sqlite::decode_record(payload);
          if (!rec || rec->size() < 2) return sqlite::Flow::Continue;
          const auto* type = std::get_if<std::string>(&(*rec)[0]);
          const auto* name = std::get_if<std::string>(&(*rec)[1]);
          if (!type || !name || (*type != "table" && *type != "view")) return sqlite::Flow::Continue;
          tiles = tiles || text::iequals_ascii(*name, "tiles");
          metadata = metadata || text::iequals_ascii(*name, "metadata");
          gpkg = gpkg || text::iequals_ascii(*name, "gpkg_contents");
          return sqlite::Flow::Continue;
        });
    if (walked) return tiles && metadata && !gpkg ? "mbtiles" : "gpkg";
  }
  return bytes.size() >= 72 && bytes.substr(68, 4) == "MPBX" ? "mbtiles" : "gpkg";
}

}  // namespace

std::optional<std::string_view> sniff_file_kind(std::string_view bytes) {
  if (bytes.size() >= 12 && starts(bytes, std::string_view("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12)))
    return "jp2";
  if (bytes.size() >= 4 && starts(bytes, "\xFF\x4F\xFF\x51")) return "j2k";

  std::string window = utf8_lossy(bytes.substr(0, 4096));
  std::string_view text = skip_blank(window);
  bool delimited = looks_delimited(text);

  if (bytes.size() >= 4) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if ((starts(bytes, "II") && (b(2) == 0x2A || b(2) == 0x2B) && b(3) == 0) ||
        (starts(bytes, "MM") && b(2) == 0 && (b(3) == 0x2A || b(3) == 0x2B)))
      return "tif";
    if (starts(bytes, "PK\x03\x04")) return "zip";
    if (starts(bytes, "PAR1")) return "parquet";
    if (starts(bytes, "fgb")) return "fgb";
    if (bytes.size() >= 16 && starts(bytes, std::string_view("SQLite format 3\0", 16))) return sqlite_kind(bytes);
    if (starts(bytes, "LASF")) return (bytes.size() < 105 || b(104) < 0x40) ? "las" : "laz";
  } else if (bytes == "fgb") {
    return "fgb";
  }
  // An ArcGIS feature-service answer in protocol buffers ("pbf") is recognised
  // by that reader; it is not built yet.

  if (text.empty()) return std::nullopt;
  if (text[0] == '<') {
    if (window.find("<kml") != std::string::npos) return "kml";
    if (window.find("<gpx") != std::string::npos) return "gpx";
    return std::nullopt;
  }
  if (text[0] == '[' || text[0] == '{') return "geojson";
  if (delimited) {
    for (char c : bytes.substr(0, 4096)) {
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x08 || (u >= 0x0E && u <= 0x1F)) return std::nullopt;
    }
    return "csv";
  }
  return std::nullopt;
}

}  // namespace tolvane::data::io

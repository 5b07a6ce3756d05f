#include "data/io/sniff.hpp"

#include <array>
#include <string>

#include "data/io/text_decoding.hpp"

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
    if (bytes.size() >= 16 && starts(bytes, std::string_view("SQLite format 3\0", 16))) return "gpkg";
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

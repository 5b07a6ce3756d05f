#include "map/ramp_formats.hpp"

#include <string>
#include <vector>

#include "data/text.hpp"
#include "map/symbology/ramp_import.hpp"

namespace tolvane::map::ramps {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    if (i > start) parts.push_back(s.substr(start, i - start));
  }
  return parts;
}

bool is_number(std::string_view s) { return data::text::parse_number(s).has_value(); }

std::string_view strip_boms(std::string_view s) {
  while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

}  // namespace

std::optional<RampFileFormat> parse_format(std::string_view word) {
  std::string w = lower(data::text::trim(word));
  if (w == "json" || w == "tolvramp") return RampFileFormat::Json;
  if (w == "xml" || w == "qml" || w == "qgis") return RampFileFormat::Qgis;
  if (w == "txt" || w == "clr" || w == "gdal") return RampFileFormat::Gdal;
  if (w == "cpt" || w == "gmt") return RampFileFormat::Gmt;
  return std::nullopt;
}

RampFileFormat detect_format(std::optional<std::string_view> file_name, std::string_view contents) {
  std::string ext;
  if (file_name) {
    auto dot = file_name->rfind('.');
    if (dot != std::string_view::npos) ext = lower(file_name->substr(dot + 1));
  }
  if (ext == "xml" || ext == "qml") return RampFileFormat::Qgis;
  if (ext == "cpt") return RampFileFormat::Gmt;
  if (ext == "json" || ext == "tolvramp") return RampFileFormat::Json;
  std::string_view body = strip_boms(contents);
  if (!body.empty()) {
    if (body[0] == '<') return RampFileFormat::Qgis;
    if (body[0] == '[' || body[0] == '{') return RampFileFormat::Json;
  }
  if (ext == "txt" || ext == "clr") return RampFileFormat::Gdal;
  size_t start = 0;
  for (int n = 0; n < 200 && start <= body.size(); ++n) {
    size_t end = body.find('\n', start);
    std::string_view line = data::text::trim(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) start = body.size() + 1;
    else start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::string upper(line);
      for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (upper.find("COLOR_MODEL") != std::string::npos) return RampFileFormat::Gmt;
      continue;
    }
    if (line[0] == 'B' || line[0] == 'F' || line[0] == 'N') continue;
    auto parts = split_space(line.substr(0, line.find(';')));
    bool all_numbers = !parts.empty();
    for (auto p : parts) all_numbers = all_numbers && is_number(p);
    if (parts.size() < 8 && all_numbers) return RampFileFormat::Gdal;
    return gmt_line(line, ColourModel::Rgb) ? RampFileFormat::Gmt : RampFileFormat::Gdal;
  }
  return RampFileFormat::Gdal;
}

}  // namespace tolvane::map::ramps

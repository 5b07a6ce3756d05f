#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "data/formats/mbtiles/mbtiles.hpp"
#include "data/json/cursor.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::mbtiles {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const std::string* first_named(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (text::iequals_ascii(k, name)) return &v;
  return nullptr;
}

std::optional<uint8_t> zoom_of(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (!text::iequals_ascii(k, name)) continue;
    auto n = text::parse_number(text::trim(v));
    if (n && std::isfinite(*n)) return static_cast<uint8_t>(std::clamp(std::trunc(*n), 0.0, 24.0));
  }
  return std::nullopt;
}

std::string first_chars(std::string_view s, size_t n) { return std::string(utf8::first_chars(text::trim(s), n)); }

}  // namespace

TileFormat tile_format_from_name(std::string_view name) {
  std::string n = lower(text::trim(name));
  if (n == "png") return TileFormat::Png;
  if (n == "jpg" || n == "jpeg") return TileFormat::Jpeg;
  if (n == "webp") return TileFormat::Webp;
  if (n == "pbf" || n == "mvt") return TileFormat::Vector;
  return TileFormat::Unknown;
}

bool is_mbtiles_path(std::string_view path) {
  std::string l = lower(path);
  return l.size() >= 8 && l.ends_with(".mbtiles");
}

MbtilesInfo read_metadata(const Pairs& pairs, std::optional<std::pair<uint8_t, uint8_t>> zoom_range,
                          std::optional<std::span<const uint8_t>> probe) {
  MbtilesInfo info;
  const std::string* format = first_named(pairs, "format");
  info.format = format ? tile_format_from_name(*format) : TileFormat::Unknown;
  if (info.format == TileFormat::Unknown && probe && !probe->empty()) {
    const auto& p = *probe;
    if (p.size() >= 4 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G')
      info.format = TileFormat::Png;
    else if (p.size() >= 2 && p[0] == 0xFF && p[1] == 0xD8)
      info.format = TileFormat::Jpeg;
    else if (p.size() >= 12 && std::equal(p.begin(), p.begin() + 4, "RIFF") && std::equal(p.begin() + 8, p.begin() + 12, "WEBP"))
      info.format = TileFormat::Webp;
    else
      info.format = TileFormat::Vector;
  }
  auto mn = zoom_of(pairs, "minzoom");
  auto mx = zoom_of(pairs, "maxzoom");
  info.min_zoom = mn ? *mn : zoom_range ? zoom_range->first : 0;
  info.max_zoom = mx ? *mx : zoom_range ? zoom_range->second : 24;
  if (info.max_zoom < info.min_zoom) info.max_zoom = info.min_zoom;
  if (const std::string* b = first_named(pairs, "bounds")) {
    std::vector<double> v;
    bool ok = true;
    std::string_view rest = *b;
    for (;;) {
      size_t comma = rest.find(',');
      auto n = text::parse_number(text::trim(rest.substr(0, comma)));
      if (!n || !std::isfinite(*n)) ok = false;
      else v.push_back(*n);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (ok && v.size() == 4 && v[0] < v[2] && v[1] < v[3])
      info.bounds = {std::clamp(v[0], -180.0, 180.0), std::clamp(v[1], -85.06, 85.06), std::clamp(v[2], -180.0, 180.0),
                     std::clamp(v[3], -85.06, 85.06)};
  }
  if (const std::string* n = first_named(pairs, "name")) info.name = first_chars(*n, 120);
  if (const std::string* a = first_named(pairs, "attribution")) info.attribution = first_chars(*a, 500);
  if (const std::string* j = first_named(pairs, "json")) {
    auto parsed = json::parse(*j);
    const nlohmann::json doc = parsed ? std::move(*parsed) : nlohmann::json();
    if (doc.is_object() && doc.contains("vector_layers") && doc["vector_layers"].is_array())
      for (const auto& l : doc["vector_layers"])
        if (l.is_object() && l.contains("id") && l["id"].is_string()) info.vector_layers.push_back(l["id"].get<std::string>());
  }
  return info;
}

std::pair<uint8_t, uint8_t> zoom_bounds(std::span<const uint8_t> zooms, std::pair<uint8_t, uint8_t> start) {
  auto out = start;
  for (uint8_t z : zooms) {
    out.first = std::min(out.first, z);
    out.second = std::max(out.second, z);
  }
  return out;
}

}  // namespace tolvane::data::mbtiles

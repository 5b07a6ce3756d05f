#include "map/tile_layer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/s3/saved_address.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool istarts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && data::text::iequals_ascii(s.substr(0, p.size()), p);
}

bool iends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && data::text::iequals_ascii(s.substr(s.size() - p.size()), p);
}

// Decodes one UTF-8 code point at s[i]; invalid bytes read as themselves.
uint32_t code_point_at(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (i + extra >= s.size() + (extra ? 0 : 1)) extra = 0;
  uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += 1 + extra;
  return cp;
}

bool is_control(uint32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (is_control(code_point_at(s, i))) return true;
  return false;
}

bool has_space_or_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    uint32_t cp = code_point_at(s, i);
    if (is_control(cp)) return true;
    if (data::text::trim(s.substr(at, i - at)).empty()) return true;
  }
  return false;
}

// The first n Unicode scalar values of s.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) code_point_at(s, i);
  return std::string(s.substr(0, i));
}

std::string_view cut_fragment(std::string_view s) {
  auto p = s.find('#');
  return p == std::string_view::npos ? s : s.substr(0, p);
}

std::string_view address_of(std::string_view s, std::string& storage,
                            std::optional<std::string>* error) {
  // A saved storage address is judged by the address it holds.
  if (auto saved = data::s3_address::parse_saved(s)) {
    if (!*saved) {
      if (error) *error = saved->error();
      return {};
    }
    storage = std::string((*saved)->target);
    return storage;
  }
  return s;
}

std::string archive_stem(std::string_view url) {
  std::string_view s = url;
  for (;;) {
    if (s.starts_with("upload:")) {
      s.remove_prefix(7);
    } else if (s.starts_with("file://")) {
      s.remove_prefix(7);
    } else {
      break;
    }
  }
  auto slash = s.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last == "..") return std::string(last);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size() + (extra ? 0 : 1)) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += 1 + extra;
  }
  return true;
}

}  // namespace

std::string_view tile_kind_name(TileKind k) {
  switch (k) {
    case TileKind::Raster: return "raster";
    case TileKind::Vector: return "vector";
    case TileKind::Style: return "style";
    case TileKind::Pmtiles: return "pmtiles";
    case TileKind::Mbtiles: return "mbtiles";
    case TileKind::Cog: return "cog";
  }
  return "raster";
}

namespace text {
std::string keep_name_chars(std::string_view s, size_t n) {
  std::string out;
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    size_t at = i;
    uint32_t cp = code_point_at(s, i);
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                cp == '-' || cp == '.' || cp == '_';
    if (keep) out += s[at];
  }
  return out;
}
}  // namespace text

namespace url_template {
std::string set_size(std::string_view address, std::string_view w, std::string_view h) {
  const std::string_view original = address;
  std::string_view fragment;
  bool has_fragment = false;
  if (auto p = address.find('#'); p != std::string_view::npos) {
    fragment = address.substr(p + 1);
    address = address.substr(0, p);
    has_fragment = true;
  }
  auto q = address.find('?');
  if (q == std::string_view::npos) return std::string(original);
  std::string_view path = address.substr(0, q);
  std::string folded = lower_copy(path);
  bool export_path = folded.ends_with("/export") || folded.ends_with("/exportimage");
  std::string out(path);
  out += '?';
  std::string_view query = address.substr(q + 1);
  bool first = true;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view param =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = param.find('=');
    std::string_view key = param.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
    bool placeholder = value.find('{') != std::string_view::npos;
    if (!first) out += '&';
    first = false;
    if (!placeholder && export_path && data::text::iequals_ascii(key, "size")) {
      out += fmt::format("{}={},{}", key, w, h);
    } else if (!placeholder && !export_path && data::text::iequals_ascii(key, "width")) {
      out += fmt::format("{}={}", key, w);
    } else if (!placeholder && !export_path && data::text::iequals_ascii(key, "height")) {
      out += fmt::format("{}={}", key, h);
    } else {
      out += param;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (has_fragment) {
    out += '#';
    out += fragment;
  }
  return out;
}
}  // namespace url_template

namespace tile_layers {

std::vector<std::string> normalize_hidden_layers(const std::vector<std::string>& names) {
  constexpr size_t kMost = 256;
  std::vector<std::string> kept;
  for (const auto& n : names) {
    if (kept.size() >= kMost) break;
    if (n.empty() || data::utf8::char_count(n) > kMost) continue;
    if (std::find(kept.begin(), kept.end(), n) != kept.end()) continue;
    kept.push_back(n);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::string> normalize_hidden_layers(const nlohmann::json& value) {
  std::vector<std::string> texts;
  if (value.is_array())
    for (const auto& e : value)
      if (e.is_string()) texts.push_back(e.get<std::string>());
  return normalize_hidden_layers(texts);
}

bool is_http_address(std::string_view s) {
  return istarts_with(s, "http://") || istarts_with(s, "https://");
}

bool is_local_address(std::string_view s) {
  if (s.size() > 10 && s.starts_with("tolvane-s3:")) return false;
  return !(istarts_with(s, "https://") || istarts_with(s, "http://") || istarts_with(s, "s3://"));
}

bool has_size_parameters(std::string_view s) {
  auto q = s.find('?');
  if (q == std::string_view::npos) return false;
  std::string path = lower_copy(s.substr(0, q));
  bool export_path = path.ends_with("/export") || path.ends_with("/exportimage");
  std::vector<std::string_view> required =
      export_path ? std::vector<std::string_view>{"size"}
                  : std::vector<std::string_view>{"width", "height"};
  std::string_view query = s.substr(q + 1);
  auto passes = [](std::string_view v) {
    if (v.find('{') == std::string_view::npos) return true;
    for (std::string_view ok : {"{width}", "{height}", "{nw}", "{nh}", "{nw},{nh}", "{width},{height}"})
      if (v == ok) return true;
    return false;
  };
  for (std::string_view name : required) {
    bool found = false;
    size_t start = 0;
    while (!found && start <= query.size()) {
      size_t amp = query.find('&', start);
      std::string_view param =
          query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      auto eq = param.find('=');
      std::string_view key = param.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
      if (data::text::iequals_ascii(key, name) && passes(value)) found = true;
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    if (!found) return false;
  }
  return true;
}

bool is_export_template(std::string_view s) {
  std::string_view base = cut_fragment(s);
  bool box = base.find("{bbox-epsg-3857}") != std::string_view::npos ||
             base.find("{nbbox}") != std::string_view::npos;
  return box && has_size_parameters(base);
}

std::optional<std::string> host(std::string_view s) {
  std::string storage;
  std::optional<std::string> err;
  s = address_of(s, storage, &err);
  if (err) return std::nullopt;
  auto p = s.find("://");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = s.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find(':'));
  return std::string(rest);
}

std::optional<std::string> check_web_address(std::string_view s) {
  std::string storage;
  std::optional<std::string> err;
  s = address_of(s, storage, &err);
  if (err) return err;
  if (s.size() > 4096) return std::string("the address is too long");
  if (!(istarts_with(s, "https://") || istarts_with(s, "http://") || istarts_with(s, "s3://")))
    return fmt::format("'{}': tile addresses start with https://, http:// or s3://", s);
  auto h = host(s);
  if (!h || h->empty()) return fmt::format("'{}' has no host", s);
  if (has_space_or_control(s)) return fmt::format("'{}' has spaces in it", s);
  return std::nullopt;
}

std::optional<std::string> check_local_archive(std::string_view s, std::string_view ext) {
  bool prefixed = s.size() > 6 && s.starts_with("file://");
  std::string_view path = prefixed ? s.substr(7) : s;
  if (path.size() > 4096 || has_control(path))
    return std::string("the path is too long or has control characters");
  auto advice = [&] { return fmt::format("'{}': give the full path of the archive on this computer", path); };
  if (path.starts_with("\\\\") || path.starts_with("//")) return advice();
  bool rooted = path.starts_with('/');
  bool drive = !prefixed && path.size() >= 2 &&
               ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
               path[1] == ':';
  if (!rooted && !drive) return advice();
  if (!iends_with(path, fmt::format(".{}", ext))) return fmt::format("'{}' isn't a .{} file", path, ext);
  return std::nullopt;
}

std::expected<std::string, std::string> check_style_layers(std::string_view s) {
  if (s.size() >= 65537) return std::unexpected(fmt::format("style layers are at most {} KB", 64));
  auto j = nlohmann::json::parse(s, nullptr, false);
  if (j.is_array() && j.size() > 256) return std::unexpected(fmt::format("at most {} style layers", 256));
  bool ok = !j.is_discarded() && j.is_array() &&
            std::all_of(j.begin(), j.end(), [](const auto& e) { return e.is_object(); });
  if (!ok) return std::unexpected(std::string("style layers are a JSON array of MapLibre style layers"));
  return std::string(s);
}

std::optional<TileKind> parse_kind(std::string_view s) {
  std::string k = lower_copy(data::text::trim(s));
  if (k == "raster" || k == "xyz" || k == "tms" || k == "wms") return TileKind::Raster;
  if (k == "vector" || k == "mvt" || k == "pbf") return TileKind::Vector;
  if (k == "style" || k == "mapbox" || k == "maplibre") return TileKind::Style;
  if (k == "pmtiles") return TileKind::Pmtiles;
  if (k == "mbtiles") return TileKind::Mbtiles;
  if (k == "cog" || k == "geotiff") return TileKind::Cog;
  return std::nullopt;
}

TileKind kind_from_address(std::string_view s) {
  std::string a = lower_copy(s.substr(0, s.find_first_of("?#")));
  if (a.ends_with(".pmtiles")) return TileKind::Pmtiles;
  if (a.ends_with(".mbtiles")) return TileKind::Mbtiles;
  if (a.ends_with(".pbf") || a.ends_with(".mvt")) return TileKind::Vector;
  if (a.find("/{z}/{x}/{y}.vector") != std::string::npos) return TileKind::Vector;
  if (a.ends_with("style.json") ||
      (a.find("/styles/") != std::string::npos && a.find("{z}") == std::string::npos))
    return TileKind::Style;
  return TileKind::Raster;
}

}  // namespace tile_layers

bool TileLayer::is_view_image() const {
  if (kind != TileKind::Raster) return false;
  std::string_view a = url;
  std::string_view base = cut_fragment(a);
  if (base.find("{bbox-epsg-3857}") == std::string_view::npos) return false;
  if (base.find("{width}") != std::string_view::npos || base.find("{height}") != std::string_view::npos)
    return false;
  if (!tile_layers::has_size_parameters(base)) return false;
  auto hash = a.find('#');
  if (hash == std::string_view::npos) return true;
  std::string_view frag = a.substr(hash + 1);
  size_t start = 0;
  while (start <= frag.size()) {
    size_t semi = frag.find(';', start);
    std::string_view part =
        frag.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (part == "crs=3857") return true;
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return false;
}

void TileLayer::apply_tile_size() {
  if (!is_view_image()) return;
  std::string w = std::to_string(tile_size);
  url = url_template::set_size(url, w, w);
  if (time_url) time_url = url_template::set_size(*time_url, w, w);
}

std::optional<std::string> TileLayer::validate() {
  url = std::string(data::text::trim(url));
  if (time_url && (!tile_layers::is_http_address(*time_url) || time_url->size() > 4096)) time_url.reset();

  std::erase_if(time_urls, [](const TimeStep& s) {
    return !std::isfinite(s.at) || !tile_layers::is_http_address(s.url) || s.url.size() > 4096;
  });
  std::stable_sort(time_urls.begin(), time_urls.end(),
                   [](const TimeStep& a, const TimeStep& b) { return a.at < b.at; });
  time_urls.erase(std::unique(time_urls.begin(), time_urls.end(),
                              [](const TimeStep& a, const TimeStep& b) { return a.at == b.at; }),
                  time_urls.end());
  if (time_urls.size() > 20000) time_urls.resize(20000);

  bool archive = kind == TileKind::Pmtiles || kind == TileKind::Mbtiles;
  bool local = archive && tile_layers::is_local_address(url);
  if (url.size() >= 7 && url.starts_with("upload:") && kind == TileKind::Mbtiles) {
    std::string_view name_part = std::string_view(url).substr(7);
    if (name_part.empty() || name_part.size() > 512 || has_control(name_part))
      return std::string("an uploaded MBTiles file needs a name");
  } else if (!local) {
    if (auto e = tile_layers::check_web_address(url)) return e;
  } else if (!missing_archive) {
    if (auto e = tile_layers::check_local_archive(url, kind == TileKind::Pmtiles ? "pmtiles" : "mbtiles"))
      return e;
  }

  name = first_chars(data::text::trim(name), 120);
  if (name.empty()) {
    if (local) {
      std::string stem = archive_stem(url);
      if (valid_utf8(stem)) name = stem;
    } else if (auto h = tile_layers::host(url)) {
      name = *h;
    }
  }
  if (name.empty()) name = "Tiles";

  std::erase_if(layers, [](const std::string& l) {
    return data::text::trim(l).empty() || l.size() > 200 || has_control(l);
  });
  if (layers.size() > 64) layers.resize(64);

  if (!style_layers.empty() && !tile_layers::check_style_layers(style_layers)) style_layers.clear();

  if (bounds) {
    auto [w, s, e, n] = *bounds;
    bool ok = std::isfinite(w) && std::isfinite(s) && std::isfinite(e) && std::isfinite(n) &&
              w >= -180.5 && s >= -90.5 && e <= 180.5 && n <= 90.5 && w < e && s < n;
    if (!ok) bounds.reset();
  }

  max_zoom = std::min<uint8_t>(max_zoom, 24);
  min_zoom = std::min(min_zoom, max_zoom);

  if (tile_size < 384) {
    tile_size = 256;
  } else if (tile_size < 768) {
    tile_size = 512;
  } else {
    tile_size = is_view_image() ? 1024 : 512;
  }

  if (!std::isfinite(opacity)) opacity = 1;
  opacity = std::clamp(opacity, 0.0f, 1.0f);

  std::erase_if(subdomains, [](const std::string& d) {
    if (d.empty() || d.size() > 32) return true;
    return !std::all_of(d.begin(), d.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
  });
  if (subdomains.size() > 16) subdomains.resize(16);

  attribution = first_chars(attribution, 500);

  // Only kept characters count toward the 80.
  std::string kept = text::keep_name_chars(id, id.size());
  if (kept.size() > 80) kept.resize(80);
  id = std::move(kept);
  return std::nullopt;
}

}  // namespace tolvane::map

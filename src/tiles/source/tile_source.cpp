#include "tiles/source/tile_source.hpp"

#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "data/web/fetch_gate.hpp"
#include "tiles/mbtiles/source.hpp"
#include "tiles/pmtiles/reader.hpp"

namespace tolvane::tiles::tile_source {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::string names_part(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += fmt::format("{}:{}", n.size(), n);
  return out;
}

}  // namespace

TileSourceSpec spec_of(const map::TileLayer& l) {
  return {l.url, l.subdomains, l.min_zoom, l.max_zoom, l.tile_size, l.tms, l.attribution, l.layers, l.style_layers,
          l.hidden_layers, l.kind};
}

std::string_view debug_name(TileSourceKind kind) {
  switch (kind) {
    case TileSourceKind::Raster: return "Raster";
    case TileSourceKind::Vector: return "Vector";
    case TileSourceKind::Style: return "Style";
    case TileSourceKind::Pmtiles: return "PmTiles";
    case TileSourceKind::Mbtiles: return "MbTiles";
    case TileSourceKind::Cog: return "Cog";
  }
  return "Raster";
}

std::string key_text(const TileSourceSpec& s) {
  std::string subdomains;
  for (size_t i = 0; i < s.subdomains.size(); ++i) subdomains += (i ? "," : "") + s.subdomains[i];
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", debug_name(s.kind), s.url, subdomains, s.min_zoom, s.max_zoom,
                     s.tile_size, s.tms ? "true" : "false", s.attribution, names_part(s.layers), s.style_layers,
                     names_part(s.hidden_layers));
}

std::expected<void, std::string> check_url(const TileSourceSpec& spec) {
  switch (spec.kind) {
    case TileSourceKind::Pmtiles:
      if (pmtiles::is_local_address(spec.url)) return pmtiles::check_local_path(spec.url);
      break;
    case TileSourceKind::Mbtiles:
      return mbtiles::check_path(spec.url);
    default:
      break;
  }
  return data::web::check_fetch_address(spec.url);
}

std::vector<std::string> tile_addresses(const TileSourceSpec& spec) {
  std::string t = spec.url;
  if (spec.tms) {
    size_t marker = t.find("#tolvane-warp=");
    std::string head = t.substr(0, marker);
    replace_all(head, "{y}", "{-y}");
    t = head + (marker == std::string::npos ? std::string() : t.substr(marker));
  }
  if (t.find("{s}") == std::string::npos) return {t};
  std::vector<std::string> subs = spec.subdomains;
  if (subs.empty()) subs = {"a", "b", "c"};
  std::vector<std::string> out;
  for (const auto& s : subs) {
    std::string one = t;
    replace_all(one, "{s}", s);
    out.push_back(std::move(one));
  }
  return out;
}

std::string tile_address(std::string_view templ, uint8_t z, uint32_t x, uint32_t y) {
  std::string t(templ);
  uint64_t last = z >= 32 ? 0 : (uint64_t(1) << z) - 1;
  replace_all(t, "{z}", std::to_string(z));
  replace_all(t, "{x}", std::to_string(x));
  replace_all(t, "{-y}", std::to_string(y <= last ? last - y : 0));
  replace_all(t, "{y}", std::to_string(y));
  return t;
}

std::string attribution_text(std::string_view html) {
  std::string text;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '<') {
      text += html[i];
      continue;
    }
    size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    i = close;
  }
  replace_all(text, "&copy;", "©");
  replace_all(text, "&amp;", "&");
  replace_all(text, "&nbsp;", " ");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    auto d = data::utf8::decode(text, i);
    if (data::utf8::is_white_space(d.cp)) flush();
    else word.append(text, i, d.len);
    i += d.len;
  }
  flush();
  return out;
}

std::optional<std::vector<std::string>> archive_layer_names(TileSourceKind kind, const std::string& path) {
  if (kind == TileSourceKind::Pmtiles) {
    auto a = pmtiles::archive_if_ready(path);
    if (!a || !*a || (**a)->tile_type != 1) return std::nullopt;
    return (**a)->vector_layer_names;
  }
  if (kind == TileSourceKind::Mbtiles) {
    auto info = mbtiles::open_source(path);
    if (!info || (*info)->format != data::mbtiles::TileFormat::Vector) return std::nullopt;
    return (*info)->vector_layers;
  }
  return std::nullopt;
}

}  // namespace tolvane::tiles::tile_source

// "map.addTiles" parameters read into a new web tile layer: every key, its
// default and clamp, the kind told from the address, dated addresses tied to
// the time slider, and legend pictures.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/date.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/time/specs.hpp"
#include "engine/cmd/web/specs.hpp"
#include "engine/session.hpp"
#include "map/setting_words.hpp"

namespace tolvane::engine::cmd::tiles {
namespace {

using nlohmann::json;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_web_legend(std::string_view a) {
  std::string l = lower_ascii(a.substr(0, 8));
  return l.starts_with("http://") || l.starts_with("https://");
}

std::expected<map::TileLegend, std::string> one_legend(const json& v) {
  const std::string shape = "legend must be a web address, or a list of addresses and {url, minScale?, maxScale?}";
  map::TileLegend l;
  if (v.is_string()) {
    l.url = v.get<std::string>();
  } else if (v.is_object()) {
    auto u = v.find("url");
    if (u == v.end() || !u->is_string()) return std::unexpected(shape);
    l.url = u->get<std::string>();
    auto scale = [&](const char* key) -> std::optional<double> {
      auto d = params::get_f64(v, key);
      if (d && std::isfinite(*d) && *d > 0) return d;
      return std::nullopt;
    };
    l.min_scale = scale("minScale");
    l.max_scale = scale("maxScale");
  } else {
    return std::unexpected(shape);
  }
  std::string given = l.url;
  l.url = std::string(data::text::trim(l.url));
  if (!is_web_legend(l.url) || l.url.size() > 4096)
    return std::unexpected(fmt::format("{}: a legend is a web address (http or https) of at most {} bytes",
                                       data::utf8::first_chars(given, 200), 4096));
  return l;
}

// The time slider keys given with a dated address, its unit added from the
// address when missing.
std::expected<double, std::string> dated_time(Session& s, const json& params, std::string_view url) {
  json keys = json::object();
  for (const char* k : {"start", "end", "unit", "interval", "dates"})
    if (params.contains(k)) keys[k] = params[k];
  map::Map& m = s.active_map_mut();
  if (keys.empty()) {
    if (!m.time) return std::unexpected(std::string("this address has dates: give its start (and end), or turn the time slider on first"));
    return m.time->current;
  }
  if (!keys.contains("unit"))
    if (auto u = data::value::placeholder_step(url)) keys["unit"] = std::string(data::value::date_unit_name(*u));
  if (auto r = time::apply_time_slider(s, keys); !r) return std::unexpected(r.error());
  const map::Map& after = s.active_map();
  return after.time ? after.time->current : 0.0;
}

}  // namespace

std::expected<std::vector<map::TileLegend>, std::string> parse_legends(const json& v) {
  std::vector<map::TileLegend> out;
  if (v.is_array()) {
    if (v.size() > 16) return std::unexpected(fmt::format("a tile layer has at most {} legends", 16));
    for (const auto& e : v) {
      auto l = one_legend(e);
      if (!l) return std::unexpected(l.error());
      out.push_back(std::move(*l));
    }
    return out;
  }
  auto l = one_legend(v);
  if (!l) return std::unexpected(l.error());
  out.push_back(std::move(*l));
  return out;
}

std::expected<NewTileLayer, std::string> read_tile_params(Session& s, const json& p) {
  if (!p.is_object() || !p.contains("url") || !p["url"].is_string() ||
      data::text::trim(p["url"].get_ref<const std::string&>()).empty())
    return std::unexpected(std::string("url is required"));
  const std::string url(data::text::trim(p["url"].get_ref<const std::string&>()));

  map::TileKind kind;
  if (p.contains("kind") && p["kind"].is_string()) {
    const auto& word = p["kind"].get_ref<const std::string&>();
    auto k = map::tile_layers::parse_kind(word);
    if (!k) return std::unexpected(fmt::format("unknown kind '{}' (raster, vector, style, pmtiles or mbtiles)", word));
    kind = *k;
  } else {
    kind = map::tile_layers::kind_from_address(url);
  }

  NewTileLayer out;
  const bool dated = data::value::expand_date_placeholders(url, 0) != url;
  double at = 0;
  if (dated) {
    if (kind == map::TileKind::Style || kind == map::TileKind::Pmtiles || kind == map::TileKind::Mbtiles)
      return std::unexpected(fmt::format("{}: dated addresses work for raster, vector and GeoTIFF tile layers, not {}",
                                         url, map::tile_kind_name(kind)));
    auto t = dated_time(s, p, url);
    if (!t) return std::unexpected(t.error());
    at = *t;
  }

  map::TileLayer& l = out.layer;
  if (p.contains("name") && p["name"].is_string()) l.name = p["name"].get<std::string>();
  l.kind = kind;
  l.url = dated ? data::value::expand_date_placeholders(url, at) : url;
  l.max_zoom = 19;

  if (p.contains("bounds") && !p["bounds"].is_null()) {
    const json& b = p["bounds"];
    if (!b.is_array() || b.size() != 4 || !std::all_of(b.begin(), b.end(), [](const json& e) { return e.is_number(); }))
      return std::unexpected(std::string("bounds must be [west, south, east, north]"));
    double w = b[0].get<double>(), so = b[1].get<double>(), e = b[2].get<double>(), n = b[3].get<double>();
    bool ok = std::isfinite(w) && std::isfinite(so) && std::isfinite(e) && std::isfinite(n) && w >= -180.5 &&
              so >= -90.5 && e <= 180.5 && n <= 90.5 && w < e && so < n;
    if (!ok) return std::unexpected(std::string("bounds must be a finite, ordered geographic rectangle"));
    l.bounds = std::array<double, 4>{w, so, e, n};
  }
  if (dated) {
    l.time_url = url;
    l.time_at = at;
  }
  if (auto a = p.find("attribution"); a != p.end() && a->is_string()) l.attribution = a->get<std::string>();
  auto zoom = [](double v) { return static_cast<uint8_t>(std::trunc(std::clamp(v, 0.0, 24.0))); };
  if (auto v = params::get_f64(p, "minZoom")) l.min_zoom = zoom(*v);
  if (auto v = params::get_f64(p, "maxZoom"))
    l.max_zoom = zoom(*v);
  else
    l.max_zoom = kind == map::TileKind::Raster ? 19 : 14;
  const auto tile_size = params::get_f64(p, "tileSize");
  if (tile_size) l.tile_size = static_cast<uint32_t>(std::trunc(std::clamp(*tile_size, 0.0, 4096.0)));
  l.tms = params::get_bool(p, "tms").value_or(false);
  l.overlay = params::get_bool(p, "overlay").value_or(false);
  if (auto v = params::get_f64(p, "opacity")) l.opacity = static_cast<float>(*v);
  if (auto b = p.find("blend"); b != p.end() && b->is_string()) {
    uint8_t mode = map::blend::parse_mode(b->get_ref<const std::string&>());
    if (mode == 255) return std::unexpected(fmt::format("unknown blend mode '{}'", b->get_ref<const std::string&>()));
    l.blend = mode;
  }
  if (auto v = p.find("layers"); v != p.end() && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) l.layers.push_back(e.get<std::string>());
  if (auto v = p.find("styleLayers"); v != p.end() && !v->is_null()) {
    std::string text;
    if (v->is_string()) text = v->get<std::string>();
    else if (v->is_array()) text = v->dump();
    else return std::unexpected(std::string("styleLayers is a JSON array of MapLibre style layers"));
    if (text.size() > 65536) return std::unexpected(fmt::format("style layers are at most {} KB", 64));
    auto checked = map::tile_layers::check_style_layers(text);
    if (!checked) return std::unexpected(checked.error());
    l.style_layers = std::move(*checked);
  }
  if (auto v = p.find("subdomains"); v != p.end()) {
    if (v->is_string()) {
      for (char c : v->get_ref<const std::string&>()) l.subdomains.emplace_back(1, c);
    } else if (v->is_array()) {
      for (const auto& e : *v)
        if (e.is_string()) l.subdomains.push_back(e.get<std::string>());
    }
  }
  if (auto v = p.find("id"); v != p.end() && v->is_string()) l.id = v->get<std::string>();
  if (auto v = p.find("legend"); v != p.end() && !v->is_null()) {
    auto legends = parse_legends(*v);
    if (!legends) return std::unexpected(legends.error());
    l.legends = std::move(*legends);
  }
  if (auto e = l.validate()) return std::unexpected(*e);

  const bool export_template = l.kind == map::TileKind::Raster && map::tile_layers::is_export_template(l.url);
  if (auto single = params::get_bool(p, "singleImage")) {
    if (*single && !export_template)
      return std::unexpected(std::string(
          "singleImage is for a layer its service draws on request (a WMS, an ArcGIS map or image service)"));
    l.single_image = *single;
  } else {
    l.single_image = export_template && (!p.contains("tileSize") || p["tileSize"].is_null());
  }
  if (tile_size && l.is_view_image()) l.apply_tile_size();

  out.replace = params::get_bool(p, "replace").value_or(false);
  out.view = params::get_bool(p, "view").value_or(false);
  if (out.view && l.kind != map::TileKind::Style)
    return std::unexpected(std::string("view is read from a MapLibre style's root properties; this is no style"));
  out.top = params::get_bool(p, "top").value_or(l.overlay);
  out.dated = dated;
  return out;
}

}  // namespace tolvane::engine::cmd::tiles

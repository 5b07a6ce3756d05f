#include "data/formats/tiff/geokeys_out.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "data/crs/proj_adapter.hpp"
#include "data/crs/registry.hpp"
#include "data/formats/tiff/georef.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::tiff {

bool proj_equivalent(std::string_view a, std::string_view b) {
  auto ta = crs::proj::make_transformer(a);
  auto tb = crs::proj::make_transformer(b);
  if (!ta || !tb) return false;
  const double pts[5][2] = {{0, 0}, {100000, 50000}, {-250000, 150000}, {300000, -200000}, {-50000, -400000}};
  for (const auto& p : pts) {
    double xa = p[0], ya = p[1], xb = p[0], yb = p[1];
    if (!crs::proj::to_geographic(**ta, xa, ya) || !crs::proj::to_geographic(**tb, xb, yb)) return false;
    if (!std::isfinite(xa) || !std::isfinite(ya)) return false;
    if (!(std::abs(xa - xb) < 1e-9 && std::abs(ya - yb) < 1e-9)) return false;
  }
  return true;
}

bool proj_has_foreign_keys(std::string_view proj) {
  static const std::set<std::string, std::less<>> allowed = {
      "a", "b", "k", "R", "rf", "x_0", "y_0", "k_0", "proj", "type", "lat_0", "lon_0", "lat_1", "lat_2",
      "lat_ts", "datum", "ellps", "units", "wktext", "no_defs"};
  size_t i = 0;
  while (i < proj.size()) {
    while (i < proj.size()) {
      auto d = utf8::decode(proj, i);
      if (!utf8::is_white_space(d.cp)) break;
      i += d.len;
    }
    if (i >= proj.size()) break;
    size_t j = i;
    while (j < proj.size()) {
      auto d = utf8::decode(proj, j);
      if (utf8::is_white_space(d.cp)) break;
      j += d.len;
    }
    std::string_view token = proj.substr(i, j - i);
    i = j;
    while (!token.empty() && token[0] == '+') token.remove_prefix(1);
    std::string_view key = token.substr(0, token.find('='));
    if (!allowed.contains(key)) return true;
  }
  return false;
}

std::string citation_text(std::string_view text, size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    if (c >= ' ' && c <= '~' && c != '|') out.push_back(c);
  }
  return out;
}

namespace {

std::optional<GeoKeys> keys_from_text(const std::string& proj, const std::string& name) {
  std::map<std::string, std::string> params;
  for (size_t i = 0; i < proj.size();) {
    while (i < proj.size() && std::isspace(static_cast<unsigned char>(proj[i]))) ++i;
    size_t j = i;
    while (j < proj.size() && !std::isspace(static_cast<unsigned char>(proj[j]))) ++j;
    std::string item = proj.substr(i, j - i);
    i = j;
    if (item.empty()) continue;
    if (item[0] != '+') return std::nullopt;
    auto eq = item.find('=');
    params.emplace(item.substr(1, eq == std::string::npos ? std::string::npos : eq - 1),
                   eq == std::string::npos ? "" : item.substr(eq + 1));
  }
  if (params.empty() || proj_has_foreign_keys(proj)) return std::nullopt;
  if (params.contains("units") && params["units"] != "m") return std::nullopt;
  auto num = [&](const char* k) -> std::optional<double> {
    auto it = params.find(k);
    if (it == params.end()) return std::nullopt;
    auto v = text::parse_number(it->second);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  };
  std::string p = params.contains("proj") ? params["proj"] : "";
  double scale = num("k_0").value_or(num("k").value_or(1));
  bool unit_scale = std::abs(scale - 1) <= 1e-12;
  if (!unit_scale && p != "merc" && p != "tmerc" && p != "stere" && p != "sterea" && p != "lcc") return std::nullopt;
  auto lat0o = num("lat_0");
  if (params.contains("lat_ts") && p != "eqc" && p != "cea" && !(p == "stere" && lat0o && std::abs(*lat0o) == 90))
    return std::nullopt;
  double lat0 = lat0o.value_or(0), lon0 = num("lon_0").value_or(0), x0 = num("x_0").value_or(0),
         y0 = num("y_0").value_or(0);
  std::map<uint16_t, double> dk;
  uint16_t ct = 0;
  if (p == "tmerc") {
    ct = 1;
    dk = {{3080, lon0}, {3081, lat0}, {3082, x0}, {3083, y0}, {3092, scale}};
  } else if (p == "merc") {
    ct = 7;
    dk = {{3080, lon0}, {3082, x0}, {3083, y0}, {3092, scale}};
  } else if (p == "lcc") {
    auto lat1 = num("lat_1").value_or(lat0);
    auto lat2 = num("lat_2");
    if (lat2 && unit_scale) {
      ct = 8;
      dk = {{3078, lat1}, {3079, *lat2}, {3084, lon0}, {3085, lat0}, {3086, x0}, {3087, y0}};
    } else if (std::abs(lat1 - lat0) <= 1e-12 && (!lat2 || std::abs(*lat2 - lat1) <= 1e-12)) {
      ct = 9;
      dk = {{3080, lon0}, {3081, lat1}, {3082, x0}, {3083, y0}, {3092, scale}};
    } else {
      return std::nullopt;
    }
  } else if (p == "laea") {
    ct = 10;
    dk = {{3080, lon0}, {3081, lat0}, {3082, x0}, {3083, y0}};
  } else if (p == "aea") {
    ct = 11;
    dk = {{3078, num("lat_1").value_or(lat0)}, {3079, num("lat_2").value_or(lat0)}, {3084, lon0}, {3085, lat0},
          {3086, x0}, {3087, y0}};
  } else if (p == "aeqd") {
    ct = 12;
    dk = {{3080, lon0}, {3081, lat0}, {3082, x0}, {3083, y0}};
  } else if (p == "stere" && std::abs(lat0) != 90) {
    ct = 14;
    dk = {{3080, lon0}, {3081, lat0}, {3082, x0}, {3083, y0}, {3092, scale}};
  } else if (p == "stere") {
    ct = 15;
    dk = {{3081, num("lat_ts").value_or(lat0)}, {3082, x0}, {3083, y0}, {3092, scale}, {3095, lon0}};
  } else if (p == "sterea") {
    ct = 16;
    dk = {{3080, lon0}, {3081, lat0}, {3082, x0}, {3083, y0}, {3092, scale}};
  } else if (p == "eqc") {
    ct = 17;
    dk = {{3078, num("lat_ts").value_or(0)}, {3080, lon0}, {3082, x0}, {3083, y0}};
  } else if (p == "sinu") {
    ct = 24;
    dk = {{3082, x0}, {3083, y0}, {3088, lon0}};
  } else if (p == "cea") {
    ct = 28;
    dk = {{3078, num("lat_ts").value_or(0)}, {3080, lon0}, {3082, x0}, {3083, y0}};
  } else {
    return std::nullopt;
  }
  std::map<uint16_t, uint16_t> sk = {{1024, 1}, {1025, 1}, {3072, 32767}, {3074, 32767}, {3075, ct}, {3076, 9001}};
  bool wgs84 = (params.contains("datum") && params["datum"] == "WGS84") ||
               (params.contains("ellps") && params["ellps"] == "WGS84" && !params.contains("a"));
  if (wgs84) {
    sk[2048] = 4326;
  } else {
    auto a = num("a") ? num("a") : num("R");
    if (!a) return std::nullopt;
    double b = num("b").value_or(num("rf") && *num("rf") > 0 ? *a - *a / *num("rf") : *a);
    sk[2048] = 32767;
    sk[2050] = 32767;
    sk[2056] = 32767;
    dk[2057] = *a;
    dk[2058] = b;
  }
  GeoKeys out;
  std::string citation = citation_text(name, 200) + "|";
  out.ascii = citation;
  struct Row {
    uint16_t key, loc, count, value;
  };
  std::vector<Row> rows;
  for (const auto& [k, v] : dk) {
    rows.push_back({k, 34736, 1, static_cast<uint16_t>(out.doubles.size())});
    out.doubles.push_back(v);
  }
  rows.push_back({3073, 34737, static_cast<uint16_t>(citation.size()), 0});
  for (const auto& [k, v] : sk) rows.push_back({k, 0, 1, v});
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.key < y.key; });
  out.directory = {1, 1, 0, static_cast<uint16_t>(rows.size())};
  for (const Row& r : rows) out.directory.insert(out.directory.end(), {r.key, r.loc, r.count, r.value});
  return out;
}

}  // namespace

std::expected<GeoKeys, DataError> geokeys_from_proj(const Crs& crs) {
  auto def = crs::registered_definition(crs);
  if (!def) {
    uint16_t code = 0;
    if (crs.kind == Crs::Kind::Wgs84) code = 4326;
    else if (crs.kind == Crs::Kind::WebMercator) code = 3857;
    else if (crs.kind == Crs::Kind::Epsg) code = static_cast<uint16_t>(crs.code);
    bool geographic = crs.is_geographic();
    GeoKeys k;
    k.directory = {1, 1, 0, 3, 1024, 0, 1, static_cast<uint16_t>(geographic ? 2 : 1), 1025, 0, 1, 1,
                   static_cast<uint16_t>(geographic ? 2048 : 3072), 0, 1, code};
    return k;
  }
  if (!def->geokeys.empty()) return GeoKeys{def->geokeys, def->geo_doubles, def->geo_ascii};
  auto refuse = [&] {
    return DataError::message(
        fmt::format("GeoTIFF: {}: a coordinate system without GeoTIFF keys can't be written", def->label));
  };
  auto keys = keys_from_text(def->proj, def->label);
  if (!keys) return std::unexpected(refuse());
  auto back = proj_from_geokeys(keys->directory, keys->doubles, keys->ascii);
  if (!back || !proj_equivalent(back->proj, def->proj)) return std::unexpected(refuse());
  return *keys;
}

}  // namespace tolvane::data::tiff

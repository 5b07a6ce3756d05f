#include "map/projection/valid_area.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "geom/proj_tokens.hpp"
#include "geom/saturate.hpp"

namespace tolvane::map {
namespace {
constexpr double kDeg = 0.017453292519943295;
}

namespace projection {

std::optional<double> numeric_param(std::string_view text, std::string_view key) {
  for (auto t : geom::proj_tokens::split(text)) {
    if (t.size() < key.size() + 2 || t[0] != '+' || t.substr(1, key.size()) != key || t[key.size() + 1] != '=') {
      continue;
    }
    return geom::proj_tokens::parse_decimal(t.substr(key.size() + 2));
  }
  return std::nullopt;
}

std::string unknown_epsg_message(std::string_view code) {
  size_t i = 0;
  while (i < code.size() && code[i] == '0') ++i;
  std::string_view digits = i == code.size() ? std::string_view("0") : code.substr(i);
  return fmt::format("unknown coordinate system EPSG:{}", digits);
}

std::string number_text(double v) {
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", v);
  return std::string(buf, ptr);
}

}  // namespace projection

ValidArea ValidArea::for_projection(std::optional<std::string_view> preset, std::string_view text, double c,
                                    double lat_0, double pm) {
  if (preset == "usaAlbers") return box(-130, 18, -60, 55);
  if (preset == "europeEqualArea") return box(-35, 25, 50, 75);
  std::string_view name;
  bool found = false;
  for (auto t : geom::proj_tokens::split(text)) {
    if (t.size() > 5 && t.starts_with("+proj=")) {
      name = t.substr(6);
      found = true;
      break;
    }
  }
  if (!found) return everywhere();
  if (name == "utm") {
    auto zone = projection::numeric_param(text, "zone");
    double central = zone ? pm + *zone * 6 - 183 : c;
    return strip(central, 30);
  }
  if (name == "aea" || name == "lcc") {
    double lat1 = projection::numeric_param(text, "lat_1").value_or(lat_0);
    double lat2 = projection::numeric_param(text, "lat_2").value_or(lat_0);
    return box(c - 90, std::max(std::min(lat1, lat2) - 35, -89.0), c + 90, std::min(std::max(lat1, lat2) + 35, 89.0));
  }
  if (name == "tmerc" || name == "etmerc") return strip(c, 30);
  if (name == "laea" || name == "aeqd") return cap(120, c, lat_0);
  if (name == "geos") return cap(75, c, 0);
  if (name == "cass" || name == "poly" || name == "stere" || name == "omerc" || name == "sterea" ||
      name == "somerc" || name == "krovak") {
    return cap(60, c, lat_0);
  }
  return everywhere();
}

bool ValidArea::contains(double lon, double lat) const {
  switch (kind) {
    case Kind::Everywhere:
      return true;
    case Kind::Box: {
      if (!(v[1] <= lat && lat <= v[3])) return false;
      for (double l : {lon, lon + 360, lon - 360}) {
        if (v[0] <= l && l <= v[2]) return true;
      }
      return false;
    }
    case Kind::Cap: {
      double phi = lat * kDeg, phic = v[2] * kDeg;
      double dphi = phi - phic, dlam = (lon - v[1]) * kDeg;
      double h = std::sin(dphi / 2) * std::sin(dphi / 2) +
                 std::cos(phi) * std::cos(phic) * std::sin(dlam / 2) * std::sin(dlam / 2);
      double d = 12742017.6 * std::asin(std::min(1.0, std::sqrt(h)));
      return v[0] * kDeg * 6371008.8 >= d;
    }
    case Kind::Strip: {
      if (!(std::fabs(lat) <= 84)) return false;
      double r = std::fmod(lon - v[0] + 540, 360.0);
      if (r < 0) r += 360;
      return std::fabs(r - 180) <= v[1];
    }
  }
  return false;
}

double seam_margin_at(const SeamMargins& margins, double latitude) {
  double lat = std::clamp(latitude, -90.0, 90.0);
  auto i = geom::saturate_cast<size_t>(std::floor((lat + 90) / 5));
  double a = i <= 36 ? margins[i] : 0;
  double b = i + 1 <= 36 ? margins[i + 1] : 0;
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return std::max(a, b);
}

}  // namespace tolvane::map

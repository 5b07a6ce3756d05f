#include "data/crs/projection.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <variant>

#include "data/crs/epsg.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/proj_text.hpp"
#include "data/crs/registry.hpp"
#include "geom/proj_tokens.hpp"

namespace tolvane::data::crs {
namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = 1.5707963267948966;

std::optional<XY> finite(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return XY{x, y};
}

XY mercator_to_lon_lat(double x, double y) {
  return {x / kSphereRadius * kRadToDeg, (2 * std::atan(std::exp(y / kSphereRadius)) - kHalfPi) * kRadToDeg};
}

bool names_longlat(std::string_view text) {
  return text.find("+proj=longlat") != std::string_view::npos ||
         text.find("+proj=latlong") != std::string_view::npos;
}

std::optional<std::string_view> definition_text(const Crs& c, std::shared_ptr<const CrsDefinition>& hold) {
  switch (c.kind) {
    case Crs::Kind::Epsg:
      return proj_text_for_epsg(static_cast<uint16_t>(c.code));
    case Crs::Kind::Custom:
      hold = registered_definition(c);
      if (!hold) return std::nullopt;
      return std::string_view(hold->proj);
    default:
      return std::nullopt;
  }
}

std::expected<Projection, std::string> build_library(std::string_view text, bool geographic,
                                                     std::string_view name) {
  auto t = proj::make_transformer(text);
  if (!t) return std::unexpected(fmt::format("{}: {}", name, t.error().text));
  return Projection::library(std::move(*t), geographic);
}

}  // namespace

Projection Projection::library(std::shared_ptr<const proj::Transformer> t, bool geographic) {
  Projection p(Kind::Proj);
  p.transformer_ = std::move(t);
  p.geographic_ = geographic;
  return p;
}

Projection Projection::sinusoidal(const geom::sinusoidal::Sinusoidal& s) {
  Projection p(Kind::Sinusoidal);
  p.sinusoidal_ = s;
  return p;
}

std::optional<XY> Projection::forward(double lon, double lat) const {
  switch (kind_) {
    case Kind::Identity:
      return finite(lon, lat);
    case Kind::WebMercator: {
      double phi = std::clamp(lat, -kMercatorMaxLatitude, kMercatorMaxLatitude);
      double x = lon * kDegToRad * kSphereRadius;
      double y = std::log(std::tan(phi * kDegToRad * 0.5 + kQuarterPi)) * kSphereRadius;
      return finite(x, y);
    }
    case Kind::Proj: {
      if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
      double x = lon, y = lat;
      if (!proj::to_system(*transformer_, x, y)) return std::nullopt;
      return finite(x, y);
    }
    case Kind::Sinusoidal: {
      auto r = geom::sinusoidal::forward(sinusoidal_, lon, lat);
      if (!r) return std::nullopt;
      return finite(r->first, r->second);
    }
  }
  return std::nullopt;
}

std::optional<XY> Projection::inverse(double x, double y) const {
  switch (kind_) {
    case Kind::Identity:
      return finite(x, y);
    case Kind::WebMercator: {
      auto [lon, lat] = mercator_to_lon_lat(x, y);
      return finite(lon, lat);
    }
    case Kind::Proj: {
      if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
      double a = x, b = y;
      if (!proj::to_geographic(*transformer_, a, b)) return std::nullopt;
      return finite(a, b);
    }
    case Kind::Sinusoidal: {
      auto r = geom::sinusoidal::inverse(sinusoidal_, x, y);
      if (!r) return std::nullopt;
      return finite(r->first, r->second);
    }
  }
  return std::nullopt;
}

std::optional<XY> Projection::from_web_mercator(double x, double y) const {
  if (kind_ == Kind::WebMercator) return XY{x, y};
  auto [lon, lat] = mercator_to_lon_lat(x, y);
  return forward(lon, lat);
}

std::shared_ptr<const Projection> cached_projection(uint32_t number) {
  static std::mutex lock;
  static std::map<uint32_t, std::shared_ptr<const Projection>> cache;
  std::lock_guard guard(lock);
  if (auto it = cache.find(number); it != cache.end()) return it->second;
  std::shared_ptr<const Projection> value;
  if (auto c = from_epsg_code(number)) {
    if (auto p = c->projection()) value = std::make_shared<const Projection>(std::move(*p));
  }
  cache.emplace(number, value);
  return value;
}

double metres_per_unit(uint32_t code) {
  auto c = from_epsg_code(code);
  if (!c) return 1;
  if (c->is_geographic()) return kMetresPerDegree;
  if (code > 65535) return 1;
  auto text = proj_text_for_epsg(static_cast<uint16_t>(code));
  if (!text) return 1;
  for (auto token : geom::proj_tokens::split(*text)) {
    size_t eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = token.substr(0, eq), value = token.substr(eq + 1);
    if (key == "+units") {
      if (value == "ft") return 0.3048;
      if (value == "us-ft") return 0.3048006096012192;
      if (value == "link") return 0.201168;
    } else if (key == "+to_meter") {
      auto v = geom::proj_tokens::parse_decimal(value);
      if (v && std::isfinite(*v) && *v > 0) return *v;
    }
  }
  return 1;
}

}  // namespace tolvane::data::crs

namespace tolvane::data {

using crs::Projection;

std::expected<Projection, std::string> Crs::projection() const {
  switch (kind) {
    case Kind::Wgs84:
      return Projection::identity();
    case Kind::WebMercator:
      return Projection::web_mercator();
    case Kind::Epsg: {
      auto text = crs::proj_text_for_epsg(static_cast<uint16_t>(code));
      if (!text) return std::unexpected(fmt::format("unknown coordinate system EPSG:{}", code));
      return crs::build_library(*text, is_geographic(), fmt::format("EPSG:{}", code));
    }
    case Kind::Custom: {
      auto entry = crs::registered_definition(*this);
      if (!entry) return std::unexpected(std::string("an unknown custom coordinate system"));
      auto sinu = geom::sinusoidal::parse(entry->proj);
      if (auto* s = std::get_if<geom::sinusoidal::Sinusoidal>(&sinu)) return Projection::sinusoidal(*s);
      if (auto* e = std::get_if<geom::sinusoidal::ParseError>(&sinu)) {
        return std::unexpected(fmt::format("{}: {}", entry->label, e->text));
      }
      return crs::build_library(entry->proj, crs::names_longlat(entry->proj), entry->label);
    }
  }
  return std::unexpected(std::string("an unknown custom coordinate system"));
}

std::string Crs::code_text() const {
  switch (kind) {
    case Kind::Wgs84:
      return "EPSG:4326";
    case Kind::WebMercator:
      return "EPSG:3857";
    case Kind::Epsg:
      return fmt::format("EPSG:{}", code);
    case Kind::Custom:
      if (auto entry = crs::registered_definition(*this)) return entry->label;
      return "EPSG:0";
  }
  return "EPSG:0";
}

bool Crs::is_geographic() const {
  switch (kind) {
    case Kind::Wgs84:
      return true;
    case Kind::WebMercator:
      return false;
    default: {
      std::shared_ptr<const crs::CrsDefinition> hold;
      auto text = crs::definition_text(*this, hold);
      return text && crs::names_longlat(*text);
    }
  }
}

bool Crs::is_geocentric() const {
  if (kind == Kind::Wgs84 || kind == Kind::WebMercator) return false;
  std::shared_ptr<const crs::CrsDefinition> hold;
  auto text = crs::definition_text(*this, hold);
  return text && text->find("+proj=geocent") != std::string_view::npos;
}

std::optional<std::string> Crs::vertical_unit_name() const {
  if (kind == Kind::Wgs84 || kind == Kind::WebMercator) return std::nullopt;
  std::shared_ptr<const crs::CrsDefinition> hold;
  auto text = crs::definition_text(*this, hold);
  if (!text) return std::nullopt;
  auto u = crs::unit_in_proj_text(*text, "+vunits=", "+vto_meter=");
  if (!u) {
    if (crs::names_longlat(*text)) return std::nullopt;
    u = crs::unit_in_proj_text(*text, "+units=", "+to_meter=");
  }
  if (!u || u->metre) return std::nullopt;
  return u->text;
}

}  // namespace tolvane::data

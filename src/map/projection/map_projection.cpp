#include "map/projection/map_projection.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <unordered_map>
#include <variant>

#include "data/crs/proj_adapter.hpp"
#include "data/text.hpp"
#include "geom/proj_tokens.hpp"
#include "map/antimeridian/split.hpp"
#include "map/projection/spec.hpp"
#include "map/projection/valid_area_clip.hpp"

namespace tolvane::map {
namespace {

namespace proj = data::crs::proj;

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;
constexpr double kR = 6378137;
constexpr double kMaxLat = 85.05112878;
constexpr double kLimit = 40000000;

double wrap_180(double d) {
  double r = std::fmod(d + 540, 360.0);
  if (r < 0) r += 360;
  return r - 180;
}

std::optional<std::string_view> first_param_value(std::string_view text, std::string_view key) {
  for (auto t : geom::proj_tokens::split(text)) {
    if (t.size() > key.size() + 1 && t[0] == '+' && t.substr(1, key.size()) == key && t[key.size() + 1] == '=') {
      return t.substr(key.size() + 2);
    }
  }
  return std::nullopt;
}

double finite_or_zero(std::optional<double> v) { return v && std::isfinite(*v) ? *v : 0.0; }

}  // namespace

namespace projection {

std::optional<double> proj_param_degrees(std::string_view text, std::string_view key) {
  auto value = first_param_value(text, key);
  if (!value) return std::nullopt;
  auto facts = proj::inspect(fmt::format("+proj=longlat +ellps=WGS84 +{}={}", key, *value));
  if (!facts) return std::nullopt;
  double radians = 0;
  if (key == "pm") {
    radians = facts->prime_meridian;
  } else {
    auto r = proj::angle_radians(*value);
    if (!r) return std::nullopt;
    radians = *r;
  }
  double deg = radians * kRad;
  if (!std::isfinite(deg)) return std::nullopt;
  return deg;
}

std::optional<XY> web_mercator(double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  double phi = std::clamp(lat, -kMaxLat, kMaxLat);
  return XY{kR * lon * kDeg, kR * std::log(std::tan(0.7853981633974483 + phi * kDeg / 2))};
}

data::Geometry project_geometry_for_view(const data::Geometry& g, const MapProjection* p) {
  auto convert = [&](const data::Point& pt) -> data::Point {
    auto r = p ? p->project_checked(pt.x, pt.y) : web_mercator(pt.x, pt.y);
    if (!r) return {NAN, NAN};
    return {r->first, r->second};
  };
  return std::visit(
      [&](const auto& v) -> data::Geometry {
        using G = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<G, data::Point>) {
          return convert(v);
        } else if constexpr (std::is_same_v<G, data::MultiPoint>) {
          data::MultiPoint out;
          out.points.reserve(v.points.size());
          for (const auto& pt : v.points) out.points.push_back(convert(pt));
          return out;
        } else if constexpr (std::is_same_v<G, data::MultiLineString>) {
          data::MultiLineString out;
          out.lines.reserve(v.lines.size());
          for (const auto& line : v.lines) {
            auto& l = out.lines.emplace_back();
            l.reserve(line.size());
            for (const auto& pt : line) l.push_back(convert(pt));
          }
          return out;
        } else {
          data::MultiPolygon out;
          out.polygons.reserve(v.polygons.size());
          for (const auto& poly : v.polygons) {
            auto& np = out.polygons.emplace_back();
            for (const auto& ring : poly) {
              auto& r = np.emplace_back();
              r.reserve(ring.size());
              for (const auto& pt : ring) r.push_back(convert(pt));
            }
          }
          return out;
        }
      },
      g);
}

}  // namespace projection

std::expected<std::shared_ptr<const MapProjection>, std::string> MapProjection::build(std::string_view text) {
  auto spec = projection::parse_spec(text);
  if (auto* message = std::get_if<std::string>(&spec)) return std::unexpected(*message);
  const std::string& proj_text = std::get<ProjectionSpec>(spec).proj;
  std::optional<std::string_view> preset;
  auto request = projection::parse_preset_parameters(text);
  if (auto* r = std::get_if<PresetRequest>(&request)) preset = r->preset;
  std::string_view name;
  for (auto t : geom::proj_tokens::split(proj_text)) {
    if (t.starts_with("+proj=")) {
      name = t.substr(6);
      break;
    }
  }
  auto p = std::make_shared<MapProjection>();
  auto sinu = geom::sinusoidal::parse(proj_text);
  if (auto* e = std::get_if<geom::sinusoidal::ParseError>(&sinu)) {
    return std::unexpected(fmt::format("{}: {}", text, e->text));
  }
  if (auto* s = std::get_if<geom::sinusoidal::Sinusoidal>(&sinu)) {
    p->kind_ = Kind::Sinusoidal;
    p->sinusoidal_ = *s;
    p->central_meridian_ = s->lon_0;
    p->valid_area_ = ValidArea::for_projection(preset, proj_text, s->lon_0, 0, 0);
    return std::shared_ptr<const MapProjection>(std::move(p));
  }
  constexpr std::pair<std::string_view, WorldProjection> kWorld[] = {
      {"robin", WorldProjection::Robinson},
      {"eqearth", WorldProjection::EqualEarth},
      {"natearth", WorldProjection::NaturalEarth},
      {"wintri", WorldProjection::WinkelTripel},
      {"eck4", WorldProjection::EckertIV},
  };
  for (auto [n, code] : kWorld) {
    if (name != n) continue;
    double pm = projection::proj_param_degrees(proj_text, "pm").value_or(0);
    double lon_0 = projection::proj_param_degrees(proj_text, "lon_0").value_or(0);
    double lat_0 = projection::proj_param_degrees(proj_text, "lat_0").value_or(0);
    double cm = lon_0 + pm;
    double radius = kR;
    for (auto t : geom::proj_tokens::split(proj_text)) {
      if (!t.starts_with("+R=")) continue;
      if (auto v = geom::proj_tokens::parse_decimal(t.substr(3))) {
        if (*v > 0 && std::isfinite(*v)) radius = *v;
        break;
      }
    }
    p->kind_ = Kind::WorldTable;
    p->world_ = code;
    p->radius_ = radius;
    p->central_meridian_ = cm;
    p->valid_area_ = ValidArea::for_projection(preset, proj_text, cm, lat_0, pm);
    return std::shared_ptr<const MapProjection>(std::move(p));
  }
  auto t = proj::make_transformer(proj_text);
  if (!t) {
    if (t.error().projection_not_found) {
      return std::unexpected(fmt::format("{}: its projection method (+proj={}) isn't supported", text, name));
    }
    return std::unexpected(fmt::format("{}: {}", text, t.error().text));
  }
  p->kind_ = Kind::Library;
  p->library_ = std::move(*t);
  // The origin as the library takes it: a UTM zone fixes the meridian.
  double lon_0 = finite_or_zero(projection::proj_param_degrees(proj_text, "lon_0"));
  if (name == "utm") {
    if (auto zone = projection::numeric_param(proj_text, "zone")) lon_0 = (*zone - 1) * 6 - 180 + 3;
  } else if (name == "omerc" && !first_param_value(proj_text, "lon_0")) {
    lon_0 = finite_or_zero(projection::proj_param_degrees(proj_text, "lonc"));
  }
  double lat_0 = finite_or_zero(projection::proj_param_degrees(proj_text, "lat_0"));
  double pm = finite_or_zero(projection::proj_param_degrees(proj_text, "pm"));
  std::optional<double> k0 = projection::numeric_param(proj_text, "k_0");
  if (!k0) k0 = projection::numeric_param(proj_text, "k");
  if (!k0 && name == "utm") k0 = 0.9996;
  double cm = lon_0 + pm;
  p->k_ = k0 && *k0 > 0 ? *k0 : 1;
  p->central_meridian_ = cm;
  p->valid_area_ = ValidArea::for_projection(preset, proj_text, cm, lat_0, pm);
  return std::shared_ptr<const MapProjection>(std::move(p));
}

std::shared_ptr<const MapProjection> MapProjection::cached(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  thread_local std::unordered_map<std::string, std::shared_ptr<const MapProjection>> cache;
  std::string key(data::text::trim(*text));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cache.size() > 31) cache.clear();
    auto built = build(*text);
    it = cache.emplace(std::move(key), built ? *built : nullptr).first;
  }
  return it->second;
}

std::optional<XY> MapProjection::forward(double lon, double lat) const {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  switch (kind_) {
    case Kind::WorldTable: {
      double d = lon - central_meridian_;
      if (std::fabs(d) <= 180.000001) d = std::clamp(d, -180.0, 180.0);
      else d = wrap_180(d);
      double phi = std::clamp(lat, -90.0, 90.0) * kDeg;
      auto [x, y] = projection::world_forward(world_, d * kDeg, phi);
      x *= radius_;
      y *= radius_;
      if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
      return XY{x, y};
    }
    case Kind::Sinusoidal: {
      auto r = geom::sinusoidal::forward(sinusoidal_, lon, lat);
      if (!r || !(std::fabs(r->first) < kLimit) || !(std::fabs(r->second) < kLimit)) return std::nullopt;
      return r;
    }
    case Kind::Library: {
      double x = lon, y = std::clamp(lat, -90.0, 90.0);
      if (!proj::to_system(*library_, x, y)) return std::nullopt;
      if (!(std::fabs(x) < kLimit) || !(std::fabs(y) < kLimit)) return std::nullopt;
      return XY{x, y};
    }
  }
  return std::nullopt;
}

std::optional<XY> MapProjection::inverse(double x, double y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  switch (kind_) {
    case Kind::WorldTable:
      return projection::world_inverse(world_, central_meridian_, radius_, x, y);
    case Kind::Sinusoidal:
      return geom::sinusoidal::inverse(sinusoidal_, x, y);
    case Kind::Library: {
      double a = x, b = y;
      if (!proj::to_geographic(*library_, a, b)) return std::nullopt;
      if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(b) > 90.000000001) return std::nullopt;
      return XY{a, b};
    }
  }
  return std::nullopt;
}

std::optional<XY> MapProjection::project_checked(double lon, double lat) const {
  if (!valid_area_.contains(lon, lat)) return std::nullopt;
  auto p = forward(lon, lat);
  if (!p) return std::nullopt;
  if (valid_area_.kind == ValidArea::Kind::Everywhere) return p;
  auto q = inverse(p->first, p->second);
  if (!q) return std::nullopt;
  double dlon = std::fabs(wrap_180(q->first - lon));
  double dlat = std::fabs(q->second - lat);
  if ((dlon < 0.001 && dlat < 0.001) || (std::fabs(lat) > 89.99 && dlat < 0.001)) return p;
  return std::nullopt;
}

double MapProjection::scale_factor_at(double x, double y) const {
  auto p = inverse(x, y);
  if (!p) return k_;
  double h = 1000 / k_;
  for (auto [nx, ny] : {XY{x + h, y}, XY{x - h, y}, XY{x, y + h}, XY{x, y - h}}) {
    auto q = inverse(nx, ny);
    if (!q) continue;
    double pl = p->second * kDeg, ql = q->second * kDeg;
    double dphi = ql - pl, dlam = (q->first - p->first) * kDeg;
    double a = std::sin(dphi / 2) * std::sin(dphi / 2) + std::cos(pl) * std::cos(ql) * std::sin(dlam / 2) * std::sin(dlam / 2);
    double d = 12742017.6 * std::asin(std::min(1.0, std::sqrt(a)));
    double s = d * 1.0011188494983714 / h;
    if (s > 0 && std::isfinite(s)) return s;
  }
  return k_;
}

geom::Extent MapProjection::project_bbox(const MapProjection* p, const geom::Extent& b) {
  geom::Extent out = geom::Extent::empty();
  if (!(b.min_x <= b.max_x) || !(b.min_y <= b.max_y)) return out;
  for (int i = 0; i <= 16; ++i) {
    for (int j = 0; j <= 16; ++j) {
      double lon = b.min_x + i * (b.max_x - b.min_x) * 0.0625;
      double lat = b.min_y + j * (b.max_y - b.min_y) * 0.0625;
      auto r = p ? p->project_checked(lon, lat) : projection::web_mercator(lon, lat);
      if (r && std::isfinite(r->first) && std::isfinite(r->second)) out.expand(r->first, r->second);
    }
  }
  return out;
}

std::optional<XY> MapProjection::forward_or_mercator(const MapProjection* p, double lon, double lat) {
  if (p) return p->forward(lon, lat);
  return projection::web_mercator(lon, lat);
}

data::Geometry MapProjection::split_for_view(const MapProjection* p, const data::Geometry& g) {
  if (!p) return projection::project_geometry_for_view(g, p);
  if (p->valid_area_.kind != ValidArea::Kind::Everywhere) {
    // Cut at the edge of the valid area first, so that what leaves it ends on
    // the edge rather than at its last point inside.
    auto inside = projection::clip_to_valid_area(g, p->valid_area_);
    return projection::project_geometry_for_view(inside ? *inside : g, p);
  }
  const WrapSeam& seam = p->wrap_seam();
  auto margin = [&seam](double lat) { return seam_margin_at(seam.margins, lat); };
  auto split = antimeridian::split_geometry(g, seam.longitude - 180, margin);
  return projection::project_geometry_for_view(split, p);
}

}  // namespace tolvane::map

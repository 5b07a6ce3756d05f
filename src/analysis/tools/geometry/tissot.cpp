#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "analysis/params.hpp"
#include "analysis/text.hpp"
#include "analysis/tools/geometry/geometry_tools.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::gp_tools {

namespace {

constexpr double kDegreeOfArc = 111195.08023353292;
constexpr size_t kMaxCircles = 10000;

// A number, or a decimal text; anything else (and non-finite) is the default.
double number_or(const nlohmann::json& params, const char* key, double fallback) {
  if (!params.is_object()) return fallback;
  auto it = params.find(key);
  if (it == params.end()) return fallback;
  double v = fallback;
  if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size()) return fallback;
  }
  return std::isfinite(v) ? v : fallback;
}

int64_t to_int(double x) {
  if (std::isnan(x)) return 0;
  return int64_t(std::clamp(x, -9.2e18, 9.2e18));
}

double snap(double x) { return std::round(x * 1e9) / 1e9; }
double round4(double x) { return std::round(x * 1e4) / 1e4; }

struct Measures {
  double h, k, a, b, area, angle;
};

std::optional<Measures> distortion_at(const InputProvider& provider, double lon, double lat) {
  double l = std::fmod(lon + 180, 360.0);
  if (l < 0) l += 360;
  l -= 180;
  constexpr double e = 1e-4;
  auto p0 = provider.lon_lat_to_map(l, lat), pe = provider.lon_lat_to_map(l + e, lat),
       pw = provider.lon_lat_to_map(l - e, lat), pn = provider.lon_lat_to_map(l, lat + e),
       ps = provider.lon_lat_to_map(l, lat - e);
  if (!p0 || !pe || !pw || !pn || !ps) return std::nullopt;
  auto smooth = [](std::pair<double, double> a, std::pair<double, double> m, std::pair<double, double> b) {
    double d1x = a.first - m.first, d1y = a.second - m.second, d2x = m.first - b.first, d2y = m.second - b.second;
    double l1 = std::hypot(d1x, d1y), l2 = std::hypot(d2x, d2y);
    double longest = std::isnan(l2) ? l1 : std::max(l1, l2);
    return std::hypot(d1x - d2x, d1y - d2y) <= longest * 0.5 + 1e-9;
  };
  if (!smooth(*pe, *p0, *pw) || !smooth(*pn, *p0, *ps)) return std::nullopt;
  double phi = lat * 0.017453292519943295;
  if (std::cos(phi) < 1e-9) return std::nullopt;
  constexpr double a = 6378137, e2 = 0.006694379990141317;
  double w = std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
  double n = a / w, m = 6335439.3272928195 / (w * w * w);
  constexpr double d = 3.490658503988659e-6;
  double xl = (pe->first - pw->first) / d, yl = (pe->second - pw->second) / d;
  double xp = (pn->first - ps->first) / d, yp = (pn->second - ps->second) / d;
  Measures r{};
  r.h = std::hypot(xp, yp) / m;
  r.k = std::hypot(xl, yl) / (n * std::cos(phi));
  double s = (xl * yp - xp * yl) / (m * n * std::cos(phi));
  r.area = std::fabs(s);
  double big = std::sqrt(r.h * r.h + r.k * r.k + 2 * r.area);
  double small = std::sqrt(std::max(r.h * r.h + r.k * r.k - 2 * r.area, 0.0));
  r.a = (big + small) / 2;
  r.b = (big - small) / 2;
  r.angle = 2 * std::asin(std::min(std::max((r.a - r.b) / (r.a + r.b), 0.0), 1.0)) * 57.29577951308232;
  for (double v : {r.h, r.k, r.a, r.b, s, r.angle})
    if (!std::isfinite(v)) return std::nullopt;
  return r;
}

}  // namespace

ToolOutcome tissot(const InputProvider& provider, const nlohmann::json& params) {
  double s = number_or(params, "spacing", 30);
  if (!(s >= 0.01 && s <= 90)) return std::unexpected(std::string("Spacing must be between 0.01° and 90°"));
  double radius_km = number_or(params, "radius", 500);
  if (!(radius_km >= 0.001 && radius_km <= 2500))
    return std::unexpected(std::string("Radius must be between 1 m and 2500 km"));
  double r = radius_km * 1000, rho = r / kDegreeOfArc;
  bool extent = false;
  if (params.is_object())
    if (auto it = params.find("area"); it != params.end() && it->is_string() && *it == "Map Extent") extent = true;
  std::string name = params.is_object() ? std::string(trim(get_text(params, "output"))) : "";
  if (name.empty()) name = "Tissot";

  double lon0 = -180 + s / 2, lon1 = 180 - s / 2, lat0 = -90, lat1 = 90;
  if (extent) {
    auto view = provider.view_extent();
    if (!view) return std::unexpected(std::string("There's no map view to fill; choose World"));
    lon0 = std::max((*view)[0], -540.0);
    lat0 = std::max((*view)[1], -90.0);
    lon1 = std::min((*view)[2], 540.0);
    lat1 = std::min((*view)[3], 90.0);
  }
  std::vector<double> rows, cols;
  for (int64_t i = to_int(std::ceil(lat0 / s)), end = to_int(std::floor(lat1 / s)); i <= end; ++i) {
    double phi = snap(double(i) * s);
    if (std::fabs(phi) + rho < 89.5) rows.push_back(phi);
  }
  int64_t j0 = to_int(std::ceil(lon0 / s)), j1 = to_int(std::floor(lon1 / s));
  if (extent && j1 - j0 + 1 >= 2) {
    for (int64_t g = 1; g <= j1 - j0 + 1; ++g) {
      double turns = double(g) * s / 360;
      if (std::fabs(turns - std::round(turns)) <= 1e-9) {
        j1 = j0 + g - 1;
        break;
      }
    }
  }
  uint64_t ncols = j1 >= j0 ? uint64_t(j1 - j0 + 1) : 0;
  uint64_t count = rows.size() > 0 && ncols > std::numeric_limits<uint64_t>::max() / rows.size()
                       ? std::numeric_limits<uint64_t>::max()
                       : rows.size() * ncols;
  if (count > kMaxCircles)
    return std::unexpected(fmt::format("{} circles is too many (at most {}): use a larger spacing", count, kMaxCircles));
  for (int64_t j = j0; j <= j1; ++j) cols.push_back(snap(double(j) * s));
  if (count == 0)
    return std::unexpected(fmt::format("No grid point every {}° falls in the area: use a smaller spacing",
                                       data::shortest_positional(s)));

  auto projection = provider.projection();
  std::vector<data::Field> fields{{"lat", data::FieldType::Double, std::nullopt},
                                  {"lon", data::FieldType::Double, std::nullopt}};
  if (projection) {
    fields.push_back({"projection", data::FieldType::Text, std::nullopt});
    for (const char* f : {"h", "k", "a", "b", "area_scale", "max_angle"})
      fields.push_back({f, data::FieldType::Double, std::nullopt});
  }
  data::Dataset out(name, data::GeometryKind::Polygon, std::move(fields));
  uint64_t without = 0;
  for (double phi : rows) {
    for (double lambda : cols) {
      std::vector<data::Value> values{phi, lambda};
      if (projection) {
        values.emplace_back(*projection);
        if (auto m = distortion_at(provider, lambda, phi)) {
          for (double v : {m->h, m->k, m->a, m->b, m->area, m->angle}) values.emplace_back(round4(v));
        } else {
          values.resize(values.size() + 6);
          ++without;
        }
      }
      data::Ring ring;
      ring.reserve(73);
      for (int i = 0; i < 72; ++i) {
        auto p = geom::geodesic_destination(lambda, phi, 360.0 - 5.0 * i, r);
        ring.push_back({p.lon, p.lat});
      }
      ring.push_back(ring.front());
      out.add_feature(data::Geometry{data::MultiPolygon{{{std::move(ring)}}}}, std::move(values));
    }
  }
  std::string message = fmt::format("Tissot's indicatrix: {} circles of {} km, every {}°", out.size(),
                                    data::shortest_positional(radius_km), data::shortest_positional(s));
  if (!projection) message += "; no distortion fields on the globe";
  else message += fmt::format("; distortion fields for {} (they don't follow later projection changes)", *projection);
  if (without > 0) message += fmt::format("; {} at the projection's edge or beyond it have none", without);
  ToolResult res;
  res.messages.push_back(std::move(message));
  res.output.kind = ToolResultOutput::Kind::Layer;
  res.output.dataset = std::move(out);
  return res;
}

}  // namespace tolvane::analysis::gp_tools

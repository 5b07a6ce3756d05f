#include "geom/sinusoidal.hpp"

#include <algorithm>
#include <cmath>

#include "geom/proj_tokens.hpp"

namespace tolvane::geom::sinusoidal {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;
constexpr size_t kMaxTokens = 64;

using proj_tokens::Param;
using proj_tokens::parse_decimal;

constexpr std::string_view kKeys[] = {
    "R",     "a",     "b",     "f",     "k",     "rf",      "pm",      "x_0",
    "y_0",   "k_0",   "proj",  "type",  "ellps", "datum",   "lon_0",   "lat_0",
    "units", "wktext", "towgs84", "no_defs", "to_meter"};

struct Ellipsoid {
  std::string_view name;
  double a;
  double rf;
};
constexpr Ellipsoid kEllipsoids[] = {
    {"WGS84", 6378137, 298.257223563},
    {"GRS80", 6378137, 298.257222101},
    {"clrk66", 6378206.4, 294.9786982},
};

double meridian_distance(const Sinusoidal& p, double phi) {
  double s = std::sin(phi), c = std::cos(phi), s2 = s * s;
  const auto& en = p.en;
  return en[0] * phi - c * s * (en[1] + s2 * (en[2] + s2 * (en[3] + s2 * en[4])));
}

double wrap_degrees(double lon) {
  double r = std::fmod(lon + 540.0, 360.0);
  if (r < 0) r += 360.0;
  return r - 180.0;
}

}  // namespace

std::optional<Sinusoidal> build(double a, double es, double lon_0, double x_0, double y_0) {
  if (!(a > 0) || !std::isfinite(a) || !std::isfinite(es) || !std::isfinite(lon_0) ||
      !std::isfinite(x_0) || !std::isfinite(y_0) || es < 0 || es >= 1) {
    return std::nullopt;
  }
  Sinusoidal s{a, es, lon_0, x_0, y_0, {}};
  double f = es * (0.046875 + es * (0.01953125 + es * 0.01068115234375));
  s.en[0] = 1 - es * (0.25 + f);
  s.en[1] = es * (0.75 - f);
  double es2 = es * es;
  s.en[2] = es2 * (0.46875 - es * (0.013020833333333332 + es * 0.007120768229166667));
  s.en[3] = es2 * es * (0.3645833333333333 - es * 0.005696614583333333);
  s.en[4] = es2 * es2 * 0.3076171875;
  return s;
}

ParseResult parse(std::string_view definition) {
  auto tokens = proj_tokens::split(definition);
  if (tokens.size() > kMaxTokens) tokens.resize(kMaxTokens);
  std::vector<Param> params;
  params.reserve(tokens.size());
  for (auto t : tokens) params.push_back(proj_tokens::split_param(t));

  auto first = [&](std::string_view key) -> const Param* {
    for (const auto& p : params) {
      if (p.key == key) return &p;
    }
    return nullptr;
  };

  const Param* proj = first("proj");
  if (!proj || proj->value != "sinu") return NotSinusoidal{};

  for (const auto& p : params) {
    bool known = false;
    for (auto k : kKeys) known = known || p.key == k;
    if (!known) return ParseError{"+" + std::string(p.key) + " isn't supported in a sinusoidal projection"};
  }

  for (auto key : {"k", "k_0"}) {
    if (const Param* p = first(key)) {
      auto v = parse_decimal(p->value);
      if (!v || *v != 1.0) return ParseError{"a sinusoidal projection with a scale other than 1 isn't supported"};
    }
  }
  if (const Param* p = first("towgs84")) {
    std::string_view rest = p->value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      while (!piece.empty() && proj_tokens::white_space_at(piece)) piece.remove_prefix(proj_tokens::white_space_at(piece));
      while (!piece.empty() && (piece.back() == ' ' || (piece.back() >= '\t' && piece.back() <= '\r'))) piece.remove_suffix(1);
      auto v = parse_decimal(piece);
      if (!v || *v != 0.0) return ParseError{"a sinusoidal projection with a datum shift isn't supported"};
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  {
    constexpr std::string_view units_error = "a sinusoidal projection in units other than metres isn't supported";
    if (const Param* p = first("units"); p && p->value != "m") return ParseError{std::string(units_error)};
    if (const Param* p = first("to_meter")) {
      auto v = parse_decimal(p->value);
      if (!v || *v != 1.0) return ParseError{std::string(units_error)};
    }
  }
  if (const Param* p = first("pm"); p && p->value != "greenwich" && p->value != "0") {
    return ParseError{"a sinusoidal projection with another prime meridian isn't supported"};
  }

  auto number = [&](const Param& p) -> std::variant<double, ParseError> {
    auto v = parse_decimal(p.value);
    if (!v || !std::isfinite(*v)) return ParseError{"+" + std::string(p.key) + "=" + std::string(p.value) + " isn't a number"};
    return *v;
  };

  double a = 0, es = 0;
  if (const Param* r = first("R")) {
    auto v = number(*r);
    if (auto* e = std::get_if<ParseError>(&v)) return *e;
    a = std::get<double>(v);
  } else if (const Param* pa = first("a")) {
    auto v = number(*pa);
    if (auto* e = std::get_if<ParseError>(&v)) return *e;
    a = std::get<double>(v);
    std::optional<double> b, rf, f;
    for (auto [key, slot] : {std::pair{"b", &b}, std::pair{"rf", &rf}, std::pair{"f", &f}}) {
      if (const Param* p = first(key)) {
        auto w = number(*p);
        if (auto* e = std::get_if<ParseError>(&w)) return *e;
        *slot = std::get<double>(w);
      }
    }
    double flat = 0;
    if (b) flat = 1 - *b / a;
    else if (rf && *rf > 0) flat = 1 / *rf;
    else if (f) flat = *f;
    es = (2 - flat) * flat;
  } else {
    std::string_view name = "GRS80";
    if (const Param* e = first("ellps")) {
      name = e->value;
    } else if (const Param* d = first("datum")) {
      if (d->value == "WGS84") name = "WGS84";
      else if (d->value == "NAD83") name = "GRS80";
      else if (d->value == "NAD27") name = "clrk66";
      else return ParseError{"unknown datum " + std::string(d->value)};
    }
    const Ellipsoid* found = nullptr;
    for (const auto& e : kEllipsoids) {
      if (e.name == name) found = &e;
    }
    if (!found) return ParseError{"unknown ellipsoid " + std::string(name)};
    a = found->a;
    double flat = 1 / found->rf;
    es = (2 - flat) * flat;
  }

  double lon_0 = 0, x_0 = 0, y_0 = 0;
  for (auto [key, slot] : {std::pair{"lon_0", &lon_0}, std::pair{"x_0", &x_0}, std::pair{"y_0", &y_0}}) {
    if (const Param* p = first(key)) {
      auto w = number(*p);
      if (auto* e = std::get_if<ParseError>(&w)) return *e;
      *slot = std::get<double>(w);
    }
  }
  auto s = build(a, es, lon_0, x_0, y_0);
  if (!s) return ParseError{std::string(definition) + ": not a possible sinusoidal projection"};
  return *s;
}

std::optional<std::pair<double, double>> forward(const Sinusoidal& p, double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90) return std::nullopt;
  double lam = lon - p.lon_0;
  if (std::fabs(lam) <= 180.000000001) {
    lam = std::clamp(lam, -180.0, 180.0);
  } else {
    lam = wrap_degrees(lam);
  }
  double phi = lat * kDeg, s = std::sin(phi), c = std::cos(phi);
  double x = p.a * (lam * kDeg) * c / std::sqrt(1 - p.es * s * s) + p.x_0;
  if (!std::isfinite(x)) return std::nullopt;
  double y = p.a * meridian_distance(p, phi) + p.y_0;
  if (!std::isfinite(y)) return std::nullopt;
  return std::pair{x, y};
}

std::optional<std::pair<double, double>> inverse(const Sinusoidal& p, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  double X = (x - p.x_0) / p.a, Y = (y - p.y_0) / p.a;
  double phi = Y;
  bool converged = false;
  for (int i = 0; i < 20; ++i) {
    double s = std::sin(phi), t = 1 - p.es * s * s;
    double delta = (meridian_distance(p, phi) - Y) * t * std::sqrt(t) / (1 - p.es);
    phi -= delta;
    if (std::fabs(delta) < 1e-11) {
      converged = true;
      break;
    }
  }
  if (!converged || !std::isfinite(phi) || std::fabs(phi) > 1.5707963267958966) return std::nullopt;
  double lam = 0;
  double c = std::cos(phi);
  if (std::fabs(c) < 1e-12) {
    if (std::fabs(X) > 1e-9) return std::nullopt;
  } else {
    double s = std::sin(phi);
    lam = X * std::sqrt(1 - p.es * s * s) / c;
    if (std::fabs(lam) > 3.141592654589793) return std::nullopt;
  }
  double lon = lam * kRad + p.lon_0;
  if (!(std::fabs(lon) <= 180)) lon = wrap_degrees(lon);
  double lat = std::clamp(phi, -1.5707963267948966, 1.5707963267948966) * kRad;
  return std::pair{lon, lat};
}

}  // namespace tolvane::geom::sinusoidal

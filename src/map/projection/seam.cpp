// Finding where a view projection tears, and checking selection outlines
// against it.
#include <algorithm>
#include <cmath>

#include "map/projection/map_projection.hpp"

namespace tolvane::map {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kMaxLat = 85.05112878;

double seam_latitude(size_t k) {
  if (k == 0) return -89.9;
  if (k == 36) return 89.9;
  return 5.0 * static_cast<double>(k) - 90;
}

double wrap_into(double lon, double w) {
  double r = std::fmod(lon - w, 360.0);
  if (r < 0) r += 360;
  return w + r;
}

}  // namespace

std::optional<double> MapProjection::seam_longitude_at(double phi, double g) const {
  auto centre = forward(g - 180, phi);
  if (!centre) return std::nullopt;
  double f = centre->first;
  double lo = 0, hi = 0;
  bool found = false;
  for (double k : {10.0, 30.0, 90.0}) {
    lo = g - k;
    hi = g + k;
    auto a = forward(lo, phi), b = forward(hi, phi);
    if (a && b && a->first > f && b->first <= f) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  for (int i = 0; i < 60; ++i) {
    double m = (lo + hi) / 2;
    auto r = forward(m, phi);
    if (!r) return std::nullopt;
    if (r->first > f) lo = m;
    else hi = m;
  }
  return (lo + hi) / 2;
}

std::optional<WrapSeam> MapProjection::seam_profile(double g) const {
  std::array<std::optional<double>, 37> s;
  for (size_t k = 0; k < 37; ++k) s[k] = seam_longitude_at(seam_latitude(k), g);
  if (!s[18]) return std::nullopt;
  WrapSeam seam{*s[18], {}};
  std::array<std::optional<double>, 37> d;
  std::array<bool, 37> ok{};
  for (size_t k = 0; k < 37; ++k) {
    if (s[k]) d[k] = std::fabs(*s[k] - seam.longitude);
    ok[k] = forward(g - 180, seam_latitude(k)).has_value();
  }
  for (size_t k = 0; k < 37; ++k) {
    if (d[k]) {
      seam.margins[k] = *d[k];
    } else if (ok[k]) {
      double here = std::max(std::cos(seam_latitude(k) * kDeg), 0.001);
      double a = 0, c = 0;
      for (size_t j = k; j-- > 0;) {
        if (d[j]) {
          a = *d[j] * std::cos(seam_latitude(j) * kDeg) / here;
          break;
        }
      }
      for (size_t j = k + 1; j < 37; ++j) {
        if (d[j]) {
          c = *d[j] * std::cos(seam_latitude(j) * kDeg) / here;
          break;
        }
      }
      if (std::isnan(c)) c = 0;
      seam.margins[k] = 1.5 * std::max(a, c);
    } else {
      seam.margins[k] = 0;
    }
  }
  return seam;
}

const WrapSeam& MapProjection::wrap_seam() const {
  std::call_once(seam_once_, [this] {
    double a = central_meridian_ + 180;
    WrapSeam plain{a, {}};
    if (kind_ != Kind::Library) {
      seam_ = plain;
      return;
    }
    bool on_meridian = true;
    for (double lat : {0.0, 60.0, -60.0}) {
      auto s = seam_longitude_at(lat, a);
      if (!s || std::fabs(*s - a) > 1e-9) {
        on_meridian = false;
        break;
      }
    }
    if (on_meridian) {
      seam_ = plain;
      return;
    }
    seam_ = seam_profile(a).value_or(plain);
  });
  return seam_;
}

std::optional<std::string> MapProjection::check_selection_outline(const MapProjection* p,
                                                                  std::span<const XY> outline) {
  for (const auto& [lon, lat] : outline) {
    if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lon) > 180 || std::fabs(lat) > 90) {
      return std::string("Selection outline contains an invalid longitude or latitude.");
    }
    if (p) {
      auto r = p->project_checked(lon, lat);
      if (!r || !std::isfinite(r->first) || !std::isfinite(r->second)) {
        return std::string("Selection outline is outside the active projection.");
      }
    } else {
      if (std::fabs(lat) > kMaxLat) return std::string("Selection outline exceeds the Web Mercator latitude range.");
      if (!projection::web_mercator(lon, lat)) return std::string("Selection outline is outside the active projection.");
    }
  }
  if (p && p->valid_area_.kind != ValidArea::Kind::Everywhere) return std::nullopt;
  double t = 180;
  const SeamMargins* margins = nullptr;
  if (p) {
    const WrapSeam& seam = p->wrap_seam();
    t = seam.longitude;
    margins = &seam.margins;
  }
  double w = t - 360;
  size_t n = outline.size();
  for (size_t i = 0; i < n; ++i) {
    const XY& a = outline[i];
    const XY& b = outline[(i + 1) % n];
    double E = wrap_into(a.first, w), F = wrap_into(b.first, w);
    if (std::fabs(E - F) > 180) return std::string("Selection outline crosses the active projection's wrap seam.");
    double m = 1e-9;
    if (margins) {
      double lo = std::min(a.second, b.second), hi = std::max(a.second, b.second);
      double largest = std::max(seam_margin_at(*margins, a.second), seam_margin_at(*margins, b.second));
      for (int N = 0; N <= 36; ++N) {
        double lat = 5.0 * N - 90;
        if (lat >= lo && lat <= hi) largest = std::max(largest, seam_margin_at(*margins, lat));
      }
      m = largest + 1e-9;
    }
    if (E <= w + m || E >= t - m || F <= w + m || F >= t - m) {
      return std::string("Selection outline is too close to the active projection's wrap seam.");
    }
  }
  return std::nullopt;
}

}  // namespace tolvane::map

#include "engine/cmd/layer/cog_box.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tolvane::engine::cmd::layer {

namespace {

struct LonLat {
  double lon, lat;
};

void widen(ProjectedBox& b, const data::crs::XY& p) {
  b.min_x = std::fmin(b.min_x, p.first);
  b.max_x = std::fmax(b.max_x, p.first);
  b.min_y = std::fmin(b.min_y, p.second);
  b.max_y = std::fmax(b.max_y, p.second);
}

std::pair<double, double> level_pixel(const GridHeader& h, size_t level) {
  auto [bw, bh] = h.levels.empty() ? std::pair<uint32_t, uint32_t>{1, 1} : h.levels[0];
  auto [lw, lh] = h.levels.empty() ? std::pair<uint32_t, uint32_t>{1, 1} : h.levels[level];
  return {h.dx * bw / std::max<uint32_t>(lw, 1), h.dy * bh / std::max<uint32_t>(lh, 1)};
}

}  // namespace

ProjectedBox trace_box_edges(double west, double south, double east, double north,
                             const data::crs::Projection& p, double tolerance) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  ProjectedBox box{inf, inf, -inf, -inf};
  auto project = [&](LonLat q, bool count) -> std::optional<data::crs::XY> {
    auto r = p.forward(q.lon, q.lat);
    if (count) {
      ++box.tested;
      if (r) widen(box, *r); else ++box.failed;
    }
    return r;
  };
  auto edge = [&](int e, double t) -> LonLat {
    switch (e) {
      case 0: return {west + t * (east - west), south};
      case 1: return {west + t * (east - west), north};
      case 2: return {west, south + t * (north - south)};
      default: return {east, south + t * (north - south)};
    }
  };
  for (int i = 0; i <= 32; ++i)
    for (int e = 0; e < 4; ++e) project(edge(e, i / 32.0), true);
  struct Seg {
    LonLat a, b;
    int depth;
  };
  std::vector<Seg> stack;
  for (int i = 0; i < 32; ++i)
    for (int e = 0; e < 4; ++e) stack.push_back({edge(e, i / 32.0), edge(e, (i + 1) / 32.0), 0});
  while (!stack.empty()) {
    Seg s = stack.back();
    stack.pop_back();
    LonLat m{(s.a.lon + s.b.lon) / 2, (s.a.lat + s.b.lat) / 2};
    auto pm = project(m, true);
    auto pa = project(s.a, false), pb = project(s.b, false);
    bool can_split = s.depth < 12 && box.tested < 200'000;
    if (pm && pa && pb) {
      double dev = std::hypot(pm->first - (pa->first + pb->first) / 2, pm->second - (pa->second + pb->second) / 2);
      if (dev <= tolerance) continue;
      if (!can_split) {
        ++box.not_followed;
        continue;
      }
    } else if (!pm && !pa && !pb) {
      continue;
    } else if (!can_split) {
      continue;
    }
    stack.push_back({s.a, m, s.depth + 1});
    stack.push_back({m, s.b, s.depth + 1});  // taken next
  }
  return box;
}

std::expected<std::pair<double, double>, std::string> unwrap_box_longitudes(double w, double e, double fw, double fe) {
  if (e - w >= 359.999999999) return std::pair{fw, fw + 360};
  double k = 360 * std::round((fw + fe - (w + e)) / 720);
  const double shifts[4] = {0, k - 360, k, k + 360};
  auto overlap = [&](double s) { return std::max(0.0, std::min(e + s, fe) - std::max(w + s, fw)); };
  double best = shifts[0];
  for (double s : shifts)
    if (overlap(s) > overlap(best)) best = s;
  std::vector<double> wests;
  for (double s : shifts)
    if (overlap(s) > 0 && (wests.empty() || std::abs(w + s - wests.back()) > 1e-9)) wests.push_back(w + s);
  bool crosses = wests.size() >= 2;
  double sw = w + best, se = e + best;
  if (!crosses && !(fe - fw < 359.999999 || (fw - 1e-9 <= sw && se <= fe + 1e-9))) crosses = true;
  if (crosses) {
    double smallest = sw;
    for (double v : wests) smallest = std::min(smallest, v);
    double lon = smallest < fw ? fw : fe;
    return std::unexpected(
        fmt::format("the box crosses the file's seam at {}° of longitude: give one box on each side of it", lon));
  }
  return std::pair{sw, se};
}

double level_cell_size(const GridHeader& h, size_t level, bool geographic) {
  auto [dx, dy] = level_pixel(h, level);
  double c = std::fmax(std::abs(dx), std::abs(dy));
  return geographic ? c * 111320 : c;
}

std::optional<size_t> level_for_cell_size(const GridHeader& h, bool geographic, double requested) {
  for (size_t i = h.levels.size(); i-- > 0;)
    if (level_cell_size(h, i, geographic) <= requested * 1.000000001) return i;
  return std::nullopt;
}

PixelWindow level_window(const GridHeader& h, size_t level, const ProjectedBox& b) {
  auto [dxl, dyl] = level_pixel(h, level);
  auto [lw, lh] = h.levels.empty() ? std::pair<uint32_t, uint32_t>{0, 0} : h.levels[level];
  auto clamp = [](double v, double hi) {
    if (std::isnan(v)) return uint32_t{0};
    return static_cast<uint32_t>(std::clamp(v, 0.0, std::min(hi, 4294967295.0)));
  };
  PixelWindow w;
  w.col0 = clamp(std::floor((b.min_x - h.origin_x) / dxl), lw);
  w.col1 = clamp(std::ceil((b.max_x - h.origin_x) / dxl), lw);
  w.row0 = clamp(std::floor((b.max_y - h.origin_y) / dyl), lh);
  w.row1 = clamp(std::ceil((b.min_y - h.origin_y) / dyl), lh);
  return w;
}

uint64_t window_value_count(const GridHeader& h, size_t level, const ProjectedBox& box, uint64_t bands) {
  auto w = level_window(h, level, box);
  if (w.empty()) return 0;
  uint64_t cells = uint64_t{w.col1 - w.col0} * (w.row1 - w.row0);
  uint64_t b = std::max<uint64_t>(bands, 1);
  if (cells > UINT64_MAX / b) return UINT64_MAX;
  return cells * b;
}

std::optional<size_t> first_level_that_fits(const GridHeader& h, size_t start, const ProjectedBox& box, uint64_t bands) {
  for (size_t i = start; i < h.levels.size(); ++i)
    if (window_value_count(h, i, box, bands) <= 64'000'000) return i;
  return std::nullopt;
}

}  // namespace tolvane::engine::cmd::layer

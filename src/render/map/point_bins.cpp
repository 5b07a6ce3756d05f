#include "render/map/point_bins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/saturate.hpp"

namespace tolvane::render {

float bin_cell_size(float symbol_scale, double size) {
  return static_cast<float>(static_cast<double>(symbol_scale) * std::min(400.0, std::max(4.0, size)));
}

BinKey hex_bin_key(float x, float y, float o) {
  float q = (x * 0.57735026f - y / 3) / o;
  float r = (y * 0.6666667f) / o;
  float s = -q - r;
  float rq = std::round(q), rr = std::round(r), rs = std::round(s);
  float dq = std::fabs(rq - q), dr = std::fabs(rr - r), ds = std::fabs(rs - s);
  if (dq > ds && dq > dr)
    rq = -rr - rs;
  else if (dr >= ds)
    rr = -rq - rs;
  return {geom::saturate_cast<int64_t>(rq), geom::saturate_cast<int64_t>(rr)};
}

BinKey square_bin_key(float x, float y, float o) {
  return {geom::saturate_cast<int64_t>(std::floor(x / o)), geom::saturate_cast<int64_t>(std::floor(y / o))};
}

void bin_points(BinTable& table, uint32_t width, uint32_t height, const DrawContext& ctx,
                std::span<const data::Geometry* const> geometries, const data::Mask& mask, double size,
                bool hexagons) {
  float o = bin_cell_size(ctx.symbol_scale, size);
  auto add = [&](const data::Point& p) {
    PointF s = project_point(ctx, p.x, p.y);
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) return;
    if (s.x < -o || s.x > static_cast<float>(width) + o || s.y < -o || s.y > static_cast<float>(height) + o) return;
    BinKey k = hexagons ? hex_bin_key(s.x, s.y, o) : square_bin_key(s.x, s.y, o);
    uint32_t& c = table[k];
    if (c != std::numeric_limits<uint32_t>::max()) ++c;
  };
  for (size_t i = 0; i < geometries.size(); ++i) {
    const data::Geometry* g = geometries[i];
    if (!g || i >= mask.size() || mask[i] != 1) continue;
    if (const auto* p = std::get_if<data::Point>(g))
      add(*p);
    else if (const auto* mp = std::get_if<data::MultiPoint>(g))
      for (const auto& q : mp->points) add(q);
  }
}

double bin_ramp_position(uint32_t count, uint32_t max_count) {
  uint32_t m = std::max<uint32_t>(max_count, 1);
  if (m < 2) return 1;
  return std::log(static_cast<double>(count)) / std::log(static_cast<double>(m)) * 0.85 + 0.15;
}

std::vector<PointF> bin_outline(BinKey key, float o, bool hexagons) {
  auto [q, r] = key;
  std::vector<PointF> out;
  if (hexagons) {
    float cx = (static_cast<float>(q) + static_cast<float>(r) * 0.5f) * (1.7320508f * o);
    float cy = 1.5f * o * static_cast<float>(r);
    for (int j = 0; j < 6; ++j) {
      float a = static_cast<float>(60 * j - 30) * 0.017453292f;
      out.push_back({cx + o * std::cos(a), cy + o * std::sin(a)});
    }
  } else {
    float x0 = static_cast<float>(q) * o, y0 = static_cast<float>(r) * o;
    out = {{x0, y0}, {x0 + o, y0}, {x0 + o, y0 + o}, {x0, y0 + o}};
  }
  return out;
}

}  // namespace tolvane::render

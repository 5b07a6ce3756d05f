#include "render/map/line_labels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::render {

namespace {
constexpr float kPi = std::numbers::pi_v<float>;

float wrap_0_2pi(float a) {
  float w = std::fmod(a, 2 * kPi);
  if (w < 0) w += 2 * kPi;
  return w;
}
}  // namespace

std::optional<LabelLine> LabelLine::make(std::span<const PointF> points, bool reverse) {
  LabelLine l;
  for (const PointF& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    if (!l.points.empty() && l.points.back() == p) continue;
    l.points.push_back(p);
  }
  if (l.points.size() < 2) return std::nullopt;
  if (reverse) std::reverse(l.points.begin(), l.points.end());
  l.lengths.reserve(l.points.size());
  float sum = 0;
  l.lengths.push_back(0);
  for (size_t i = 1; i < l.points.size(); ++i) {
    sum += std::hypot(l.points[i].x - l.points[i - 1].x, l.points[i].y - l.points[i - 1].y);
    l.lengths.push_back(sum);
  }
  if (!std::isfinite(sum) || !(sum > 0)) return std::nullopt;
  return l;
}

float upright_angle(float a) {
  float w = wrap_0_2pi(a + kPi) - kPi;
  if (w > 1.5708964f) return w - kPi;
  if (w <= -1.5706964f) return w + kPi;
  return w;
}

namespace line_labels {

std::optional<LabelLinePair> label_line_pair(std::span<const PointF> points) {
  auto f = LabelLine::make(points, false);
  auto b = LabelLine::make(points, true);
  if (!f || !b) return std::nullopt;
  return LabelLinePair{std::move(*f), std::move(*b)};
}

std::optional<PointF> point_at_distance(const LabelLine& line, float distance) {
  const auto& L = line.lengths;
  if (line.points.size() < 2 || std::isnan(distance)) return std::nullopt;
  size_t k = static_cast<size_t>(std::lower_bound(L.begin(), L.end(), distance) - L.begin());
  size_t s = k == 0 ? 0 : k - 1;
  s = std::min(s, line.points.size() - 2);
  float span = L[s + 1] - L[s];
  float t = span > 0 ? (distance - L[s]) / span : 0.0f;
  const PointF& a = line.points[s];
  const PointF& b = line.points[s + 1];
  PointF p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

std::optional<Fit> fit_on_line(const LabelLinePair& pair, float a, float b, bool centre_given,
                               float centre) {
  float L = pair.forward.length();
  if (!(a > 0) || !std::isfinite(a)) return std::nullopt;
  b = std::max(b, 0.0f);
  if (a > 2 * b + L) return std::nullopt;
  float d = centre_given ? centre : L / 2;
  if (!std::isfinite(d)) return std::nullopt;
  if (d - a / 2 < -b || d + a / 2 > L + b) return std::nullopt;
  auto p1 = point_at_distance(pair.forward, d - a / 2);
  auto p2 = point_at_distance(pair.forward, d + a / 2);
  if (!p1 || !p2) return std::nullopt;
  float c = std::atan2(p2->y - p1->y, p2->x - p1->x);
  float u = std::isfinite(c) ? upright_angle(c) : 0.0f;
  if (std::fabs(u - c) > 1) return Fit{true, L - d};
  return Fit{false, d};
}

std::optional<StraightLayout> straight_layout(const LabelLinePair& pair, float a, float b,
                                              bool centre_given, float centre) {
  auto fit = fit_on_line(pair, a, b, centre_given, centre);
  if (!fit) return std::nullopt;
  const LabelLine& line = fit->backward ? pair.backward : pair.forward;
  auto p1 = point_at_distance(line, fit->centre - a / 2);
  auto p2 = point_at_distance(line, fit->centre + a / 2);
  if (!p1 || !p2) return std::nullopt;
  float ang = std::atan2(p2->y - p1->y, p2->x - p1->x);
  if (!std::isfinite(ang)) return std::nullopt;
  return StraightLayout{{(p1->x + p2->x) / 2, (p1->y + p2->y) / 2}, ang};
}

float curved_label_length(std::span<const float> adv, float s) {
  if (adv.empty()) return 0;
  float L = 0;
  for (size_t i = 0; i + 1 < adv.size(); ++i) L += std::max(0.0f, adv[i] + s);
  return L + adv.back();
}

std::optional<CurvedLayout> curved_layout(const LabelLinePair& pair, std::span<const float> adv,
                                          float s, float overhang, bool centre_given, float centre) {
  float L = curved_label_length(adv, s);
  auto fit = fit_on_line(pair, L, overhang, centre_given, centre);
  if (!fit) return std::nullopt;
  const LabelLine& line = fit->backward ? pair.backward : pair.forward;
  auto c = point_at_distance(line, fit->centre);
  if (!c) return std::nullopt;
  CurvedLayout out{*c, {}};
  out.glyphs.reserve(adv.size());
  float m = fit->centre - L / 2;
  float prev = 0;
  for (size_t i = 0; i < adv.size(); ++i) {
    float w = adv[i];
    float mid = m + w / 2;
    float half = std::max(w, 0.5f) / 2;
    auto p = point_at_distance(line, mid);
    auto q0 = point_at_distance(line, mid - half);
    auto q1 = point_at_distance(line, mid + half);
    if (!p || !q0 || !q1) return std::nullopt;
    float ang = std::atan2(q1->y - q0->y, q1->x - q0->x);
    if (!std::isfinite(ang)) return std::nullopt;
    if (i > 0) {
      float t = wrap_0_2pi(ang - prev + kPi);
      if (std::fabs(t - kPi) > 0.436f) return std::nullopt;
    }
    out.glyphs.push_back({p->x - c->x, p->y - c->y, ang});
    prev = ang;
    m += std::max(0.0f, w + s);
  }
  return out;
}

std::optional<std::pair<float, float>> nearest_position(const LabelLine& line, float x, float y,
                                                        float extension) {
  std::optional<std::pair<float, float>> best;
  size_t nseg = line.points.size() - 1;
  for (size_t i = 0; i < nseg; ++i) {
    const PointF& u = line.points[i];
    const PointF& v = line.points[i + 1];
    float vx = v.x - u.x, vy = v.y - u.y;
    float r = std::hypot(vx, vy);
    if (!std::isfinite(r) || !(r > 0)) continue;
    float e = std::max(extension, 0.0f) / r;
    float lo = i == 0 ? -e : 0.0f;
    float hi = i + 1 == nseg ? 1 + e : 1.0f;
    float t = ((x - u.x) * vx + (y - u.y) * vy) / (r * r);
    t = std::clamp(t, lo, hi);
    float px = u.x + t * vx - x, py = u.y + t * vy - y;
    float d2 = px * px + py * py;
    if (!best || d2 < best->first) best = {d2, line.lengths[i] + t * r};
  }
  return best;
}

std::vector<std::pair<uint64_t, float>> repeat_positions(float L, bool repeat, float spacing) {
  std::vector<std::pair<uint64_t, float>> out{{0, L / 2}};
  if (!repeat || !(spacing > 0) || !std::isfinite(spacing)) return out;
  for (uint64_t k = 1; k <= 32 && out.size() < 32; ++k) {
    if (static_cast<float>(k) * spacing > L / 2) break;
    out.push_back({2 * k - 1, L / 2 - static_cast<float>(k) * spacing});
    if (out.size() >= 32) break;
    out.push_back({2 * k, L / 2 + static_cast<float>(k) * spacing});
  }
  return out;
}

}  // namespace line_labels
}  // namespace tolvane::render

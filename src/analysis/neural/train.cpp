#include "analysis/neural/train.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/control.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::neural {

namespace {

constexpr uint64_t kMaxBands = 64, kMaxClasses = 64;
constexpr double kWorkBudget = 5'000'000'000.0;
constexpr uint64_t kMaxEpochs = 500, kBatch = 32;
constexpr uint64_t kMaxVertices = 1'000'000, kMaxVisits = 4'000'000;

struct XorShift {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

void shuffle(std::vector<uint64_t>& v, uint64_t count, XorShift& rng) {
  for (uint64_t m = count; m >= 2; --m) std::swap(v[m - 1], v[rng.next() % m]);
}

bool inside_ring(const data::Ring& ring, double x, double y) {
  if (ring.size() < 3) return false;
  bool in = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const auto& a = ring[i];
    const auto& b = ring[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

void softmax(std::vector<float>& z) {
  float top = -INFINITY;
  for (float v : z)
    if (!std::isnan(v)) top = std::max(top, v);
  float sum = 0;
  for (float& v : z) {
    v = std::exp(v - top);
    sum += v;
  }
  if (sum > 0)
    for (float& v : z) v /= sum;
}

}  // namespace

std::vector<std::vector<float>> sample_polygon(const data::raster::RasterData& r, const std::vector<size_t>& bands,
                                               const data::Polygon& rings, uint64_t budget) {
  std::vector<std::vector<float>> out;
  double min_c = INFINITY, max_c = -INFINITY, min_r = INFINITY, max_r = -INFINITY;
  uint64_t seen = 0;
  for (const auto& ring : rings)
    for (const auto& p : ring) {
      if (seen++ >= kMaxVertices) break;
      auto xy = r.projection.forward(p.x, p.y);
      if (!xy) continue;
      const double c = (xy->first - r.origin_x) / r.cell_width, row = (xy->second - r.origin_y) / r.cell_height;
      if (!std::isfinite(c) || !std::isfinite(row)) continue;
      min_c = std::min(min_c, c), max_c = std::max(max_c, c);
      min_r = std::min(min_r, row), max_r = std::max(max_r, row);
    }
  if (budget == 0 || !std::isfinite(min_c)) return out;
  auto clamp_to = [](double v, uint32_t hi) { return int64_t(std::clamp(v, 0.0, double(hi))); };
  const int64_t c0 = clamp_to(std::floor(min_c) - 1, r.width), c1 = clamp_to(std::ceil(max_c) + 1, r.width);
  const int64_t r0 = clamp_to(std::floor(min_r) - 1, r.height), r1 = clamp_to(std::ceil(max_r) + 1, r.height);
  const uint64_t area = c1 > c0 && r1 > r0 ? uint64_t(c1 - c0) * uint64_t(r1 - r0) : 0;
  uint64_t stride = std::max<uint64_t>(1, uint64_t(std::ceil(std::sqrt(double(area) / double(budget)))));
  const bool has_nodata = r.nodata.has_value();
  const float nodata = has_nodata ? float(*r.nodata) : 0.0f;
  uint64_t visits = 0;
  for (;;) {
    out.clear();
    visits += area / (stride * stride);
    for (int64_t row = r0; row < r1 && out.size() < budget; row += int64_t(stride))
      for (int64_t col = c0; col < c1 && out.size() < budget; col += int64_t(stride)) {
        const double x = r.origin_x + (double(col) + 0.5) * r.cell_width;
        const double y = r.origin_y + (double(row) + 0.5) * r.cell_height;
        auto ll = r.projection.inverse(x, y);
        if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) continue;
        if (rings.empty() || !inside_ring(rings[0], ll->first, ll->second)) continue;
        bool in_hole = false;
        for (size_t h = 1; h < rings.size() && !in_hole; ++h) in_hole = inside_ring(rings[h], ll->first, ll->second);
        if (in_hole) continue;
        std::vector<float> values;
        bool ok = true;
        const uint64_t cell = uint64_t(row) * r.width + uint64_t(col);
        for (size_t b : bands) {
          if (b >= r.bands.size() || cell >= r.bands[b].cells.size()) {
            ok = false;
            break;
          }
          const float v = r.bands[b].cells[cell];
          if (!std::isfinite(v) || (has_nodata && v == nodata)) {
            ok = false;
            break;
          }
          values.push_back(v);
        }
        if (ok) out.push_back(std::move(values));
      }
    if (stride == 1 || 2 * out.size() >= budget) break;
    stride /= 2;
    if (visits + area / (stride * stride) > kMaxVisits) break;
  }
  return out;
}

std::expected<TrainedModel, std::string> train(const std::vector<uint64_t>& bands,
                                               const std::vector<std::string>& classes,
                                               const std::vector<TrainingSample>& samples,
                                               const std::vector<uint64_t>& hidden, uint64_t epochs_asked) {
  if (bands.empty() || bands.size() > kMaxBands) return std::unexpected(fmt::format("use 1 to {} bands", kMaxBands));
  if (classes.size() < 2 || classes.size() > kMaxClasses)
    return std::unexpected(fmt::format("training needs 2 to {} classes", kMaxClasses));
  const size_t nb = bands.size(), nc = classes.size();
  std::vector<TrainingSample> kept;
  for (const auto& s : samples)
    if (s.values.size() == nb && s.label < nc &&
        std::all_of(s.values.begin(), s.values.end(), [](float v) { return std::isfinite(v); }))
      kept.push_back(s);
  const uint64_t n = kept.size();
  if (n < 2 * nc) return std::unexpected(std::string("too few training pixels: draw larger training polygons"));

  Mlp m;
  m.bands = bands;
  m.classes = classes;
  m.mean.assign(nb, 0.0f);
  m.std.assign(nb, 1.0f);
  for (size_t k = 0; k < nb; ++k) {
    double sum = 0;
    for (const auto& s : kept) sum += s.values[k];
    const double mean = sum / double(n);
    double sq = 0;
    for (const auto& s : kept) sq += (s.values[k] - mean) * (s.values[k] - mean);
    m.mean[k] = float(mean);
    m.std[k] = std::max(float(std::sqrt(sq / double(n))), 1e-6f);
  }

  std::vector<uint64_t> widths{nb};
  for (size_t i = 0; i < hidden.size() && i < 4; ++i) widths.push_back(std::clamp<uint64_t>(hidden[i], 2, 256));
  widths.push_back(nc);
  XorShift rng;
  uint64_t params = 0;
  for (size_t i = 0; i + 1 < widths.size(); ++i) {
    Dense d{widths[i], widths[i + 1], {}, std::vector<float>(widths[i + 1], 0.0f)};
    const double spread = std::sqrt(2.0 / double(d.inp));
    d.w.resize(d.inp * d.out);
    for (float& w : d.w) w = float((double(rng.next() >> 40) * 0x1p-23 - 1.0) * spread);
    params += d.w.size() + d.b.size();
    m.layers.push_back(std::move(d));
  }

  std::vector<uint64_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = i;
  shuffle(order, n, rng);
  std::vector<uint64_t> held, training;
  for (uint64_t p = 0; p < n; ++p) (p % 5 == 0 ? held : training).push_back(order[p]);

  std::vector<std::vector<float>> x(n);
  for (uint64_t i = 0; i < n; ++i) {
    x[i].resize(nb);
    for (size_t k = 0; k < nb; ++k) x[i][k] = (kept[i].values[k] - m.mean[k]) / m.std[k];
  }

  const double per_sample = 3.0 * double(params);
  const uint64_t t = training.size();
  const uint64_t per_epoch = std::min<uint64_t>(t, std::max<uint64_t>(1, uint64_t(std::floor(kWorkBudget / per_sample))));
  const uint64_t epochs =
      epochs_asked == 0
          ? 1
          : std::min<uint64_t>({epochs_asked,
                                std::max<uint64_t>(1, uint64_t(std::floor(kWorkBudget / (double(per_epoch) * per_sample)))),
                                kMaxEpochs});

  control::start_progress(epochs);
  const size_t nl = m.layers.size();
  std::vector<std::vector<float>> vw(nl), vb(nl), gw(nl), gb(nl);
  for (size_t l = 0; l < nl; ++l) {
    vw[l].assign(m.layers[l].w.size(), 0.0f);
    vb[l].assign(m.layers[l].b.size(), 0.0f);
  }
  std::vector<std::vector<float>> inputs(nl + 1);
  for (uint64_t e = 0; e < epochs; ++e) {
    if (control::is_cancelled()) break;
    control::set_done(e);
    shuffle(training, per_epoch, rng);
    for (uint64_t start = 0; start < per_epoch; start += kBatch) {
      const uint64_t stop = std::min(per_epoch, start + kBatch);
      for (size_t l = 0; l < nl; ++l) {
        gw[l].assign(m.layers[l].w.size(), 0.0f);
        gb[l].assign(m.layers[l].b.size(), 0.0f);
      }
      for (uint64_t at = start; at < stop; ++at) {
        const uint64_t si = training[at];
        inputs[0] = x[si];
        for (size_t l = 0; l < nl; ++l) {
          const Dense& d = m.layers[l];
          std::vector<float> y(d.out);
          for (uint64_t o = 0; o < d.out; ++o) {
            float s = d.b[o];
            for (uint64_t k = 0; k < d.inp; ++k) s += d.w[o * d.inp + k] * inputs[l][k];
            y[o] = (l + 1 < nl && s < 0) ? 0.0f : s;
          }
          inputs[l + 1] = std::move(y);
        }
        std::vector<float> delta = inputs[nl];
        softmax(delta);
        delta[kept[si].label] -= 1.0f;
        for (size_t l = nl; l-- > 0;) {
          const Dense& d = m.layers[l];
          const auto& in = inputs[l];
          for (uint64_t o = 0; o < d.out; ++o) {
            gb[l][o] += delta[o];
            for (uint64_t k = 0; k < d.inp; ++k) gw[l][o * d.inp + k] += delta[o] * in[k];
          }
          if (l == 0) break;
          std::vector<float> next(d.inp, 0.0f);
          for (uint64_t k = 0; k < d.inp; ++k) {
            if (in[k] <= 0) continue;
            float s = 0;
            for (uint64_t o = 0; o < d.out; ++o) s += d.w[o * d.inp + k] * delta[o];
            next[k] = s;
          }
          delta = std::move(next);
        }
      }
      const float rate = 0.05f / float(stop - start);
      for (size_t l = 0; l < nl; ++l) {
        Dense& d = m.layers[l];
        for (size_t i = 0; i < d.w.size(); ++i) {
          vw[l][i] = 0.9f * vw[l][i] - std::clamp(gw[l][i], -50.0f, 50.0f) * rate;
          d.w[i] += vw[l][i];
        }
        for (size_t i = 0; i < d.b.size(); ++i) {
          vb[l][i] = 0.9f * vb[l][i] - std::clamp(gb[l][i], -50.0f, 50.0f) * rate;
          d.b[i] += vb[l][i];
        }
      }
    }
  }
  for (const auto& d : m.layers)
    if (!std::all_of(d.w.begin(), d.w.end(), [](float v) { return std::isfinite(v); }) ||
        !std::all_of(d.b.begin(), d.b.end(), [](float v) { return std::isfinite(v); }))
      return std::unexpected(std::string("training diverged; try fewer epochs or smaller layers"));

  TrainedModel out;
  out.accuracy = held.empty() ? 1.0 : double(count_correct(held, kept, m)) / double(held.size());
  out.samples = n;
  out.epochs = epochs;
  out.model = std::move(m);
  return out;
}

}  // namespace tolvane::analysis::neural

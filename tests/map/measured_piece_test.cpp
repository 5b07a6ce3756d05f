// A measured detail piece must count exactly what the kept piece holds and
// give the same answer, and its per-feature thinning must be the kept copy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "data/geometry/each_point.hpp"
#include "map/layer.hpp"
#include "map/source/render_lod.hpp"

namespace tolvane::map::measured_piece_test {

using data::Feature;
using data::Line;

// Random-walk lines (some across the antimeridian, some near the poles, one
// with a gap of NaN), polygons with holes and five-ring multipolygons (rings
// added one by one), tiny rings the thinning cannot shorten, points,
// multipoints and features without geometry.
std::vector<Feature> mixed_features(size_t lines, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> lon(-179.5, 179.5), lat(-84, 84), step(-0.08, 0.08);
  std::vector<Feature> out;
  uint64_t id = 1;
  for (size_t i = 0; i < lines; ++i) {
    Line l;
    double x = i % 50 == 0 ? 179.8 : lon(rng), y = i % 37 == 0 ? 83.5 : lat(rng);
    for (int k = 0; k < 4 + int(i % 17); ++k) {
      l.push_back({x, y});
      x += i % 50 == 0 ? 0.05 : step(rng);
      y = std::clamp(y + step(rng), -85.0, 85.0);
    }
    if (i % 91 == 0) l[l.size() / 2] = {NAN, NAN};
    out.push_back({id++, data::MultiLineString{{l}}, {}});
  }
  for (int p = 0; p < 40; ++p) {
    const double cx = lon(rng) * 0.9, cy = lat(rng) * 0.9, r = 0.05 + 0.4 * (p % 5);
    auto ring = [&](double scale, int n, bool reverse) {
      Line ring;
      for (int k = 0; k <= n; ++k) {
        const double a = (reverse ? -2 : 2) * M_PI * (k % n) / n;
        ring.push_back({cx + scale * r * std::cos(a), cy + scale * r * std::sin(a) * (1 + 0.1 * std::sin(5 * a))});
      }
      return ring;
    };
    data::MultiPolygon mp;
    mp.polygons.push_back({ring(1, 300, false), ring(0.3, 60, true)});
    if (p % 4 == 0) {
      auto& many = mp.polygons.emplace_back();
      for (int k = 0; k < 5; ++k) many.push_back(ring(0.9 - 0.15 * k, 40, k % 2 == 1));
    }
    mp.polygons.push_back({{{cx, cy}, {cx + 1e-6, cy}, {cx + 1e-6, cy + 1e-6}, {cx, cy}}});  // tiny
    out.push_back({id++, std::move(mp), {}});
  }
  out.push_back({id++, data::Point{179.99, -12.5}, {}});
  out.push_back({id++, data::MultiPoint{{{-10, 5}, {181, 5}, {12, -7}}}, {}});
  out.push_back({id++, std::nullopt, {}});
  out.push_back({id++, data::MultiLineString{}, {}});
  return out;
}

// Equal geometries, parts and capacities, NaN points (gaps) matching NaN points.
bool same_geometry(const std::optional<data::Geometry>& x, const std::optional<data::Geometry>& y) {
  if (x.has_value() != y.has_value()) return false;
  if (!x) return true;
  if (render_lod::geometry_bytes(*x) != render_lod::geometry_bytes(*y)) return false;
  auto a = x, b = y;
  auto mark_gaps = [](data::Point& p) {
    if (std::isnan(p.x)) p.x = 1e300;
    if (std::isnan(p.y)) p.y = 1e300;
  };
  data::geometry::each_point(*a, mark_gaps);
  data::geometry::each_point(*b, mark_gaps);
  return *a == *b;
}

TEST(MeasuredPiece, CountsWhatTheKeptPieceHoldsAndAnswersAlike) {
  const auto small = mixed_features(400, 3);
  const auto big = mixed_features(22000, 5);  // over 200,000 line and ring vertices
  struct Case {
    const std::vector<Feature>* features;
    int32_t level;
    bool flag;
  };
  const Case cases[] = {{&small, 9, true},   {&small, 14, true},  {&small, -3, true}, {&small, 12, false},
                        {&big, 10, false},   {&big, 14, false},   {&big, 3, false},   {&big, 17, true}};
  const uint64_t roomy = uint64_t{1} << 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.features->size() << " features, level " << c.level);
    auto kept = render_lod::source_piece(*c.features, c.level, roomy, c.flag);
    auto measured = render_lod::measure_source_piece(*c.features, c.level, roomy, c.flag);
    ASSERT_EQ(kept.has_value(), measured.has_value());
    if (!kept) continue;
    EXPECT_EQ(*measured, kept->bytes);
    for (size_t i = 0; i < c.features->size(); ++i) {
      ASSERT_TRUE(same_geometry(render_lod::piece_geometry((*c.features)[i], c.level), kept->geometries[i]))
          << "feature " << i;
    }
    // The budget decides alike on both sides of the exact size.
    for (uint64_t budget : {kept->bytes, kept->bytes - 1, kept->bytes / 2}) {
      auto k = render_lod::source_piece(*c.features, c.level, budget, c.flag);
      auto m = render_lod::measure_source_piece(*c.features, c.level, budget, c.flag);
      ASSERT_EQ(k.has_value(), m.has_value()) << "budget " << budget;
      if (k) {
        EXPECT_EQ(*m, k->bytes);
      }
    }
  }
  // Too few vertices without the flag, and most vertices kept: no piece either way.
  EXPECT_FALSE(render_lod::measure_source_piece(small, 12, roomy, false));
  EXPECT_FALSE(render_lod::measure_source_piece(small, -20, roomy, true));
  EXPECT_FALSE(render_lod::source_piece(small, -20, roomy, true));
}

TEST(MeasuredPiece, LayerKeepsAMeasuredPieceUntilAKeptOneIsAsked) {
  Layer l = Layer::new_for_table(1, data::Dataset("l", data::GeometryKind::Polyline, {}));
  l.replace_features(mixed_features(22000, 11));
  ASSERT_TRUE(l.source_detail_piece(nullptr, 60000, false, false));
  auto measured = l.cache.current_piece;
  ASSERT_TRUE(measured && measured->measured);
  EXPECT_TRUE(measured->geometries.empty());
  EXPECT_EQ(measured->count, l.dataset.size());
  // A drawing that can thin as it goes takes the measured piece from the cache.
  ASSERT_TRUE(l.source_detail_piece(nullptr, 60000, false, false));
  EXPECT_EQ(l.cache.current_piece, measured);
  // One that needs the copy gets it, with the same bytes, in place of the measured one.
  ASSERT_TRUE(l.source_detail_piece(nullptr, 60000, false, true));
  auto kept = l.cache.current_piece;
  ASSERT_TRUE(kept && !kept->measured);
  EXPECT_EQ(kept->bytes, measured->bytes);
  EXPECT_EQ(kept->geometries.size(), l.dataset.size());
  EXPECT_EQ(l.cache.detail_pieces.size(), 1u);
  // And a kept piece serves a drawing that would have thinned as it went.
  ASSERT_TRUE(l.source_detail_piece(nullptr, 60000, false, false));
  EXPECT_EQ(l.cache.current_piece, kept);
}

}  // namespace tolvane::map::measured_piece_test

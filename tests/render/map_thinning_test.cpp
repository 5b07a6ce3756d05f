// Whether thinning a layer read in place is worth it: the vertex counts, the
// decision rule and the per-layer cache of answers.
#include <gtest/gtest.h>

#include <cmath>

#include "render/map/thinning.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

// A coastline-like source: n lines of m vertices each, a metre apart along a
// wavy track, read in chunks; it counts its complete reads and can fail.
class TrackSource : public map::StreamedSource {
 public:
  size_t lines = 1, points = 10;
  double step = 1;
  bool fail = false, incomplete = false;
  mutable int reads = 0;

  map::SourceHeader header() const override { return {}; }
  map::SourceResult read_view(const map::ViewQuery&) const override { return map::ViewFeatures{}; }
  bool can_read_chunks() const override { return true; }
  std::expected<map::ChunkRead, data::DataError> read_chunk(const std::optional<geom::Extent>&, uint64_t,
                                                            const map::ChunkSink& sink) const override {
    ++reads;
    if (fail) return std::unexpected(data::DataError::message("the file went away"));
    std::vector<data::Feature> batch;
    for (size_t i = 0; i < lines; ++i) {
      data::Line l;
      for (size_t k = 0; k < points; ++k) l.push_back({double(k) * step, 0.25 * std::sin(double(k))});
      batch.push_back({i, data::Geometry{data::MultiLineString{{l}}}, {}});
    }
    batch.push_back({lines, data::Geometry{data::Point{1, 2}}, {}});
    if (auto r = sink(batch); !r) return std::unexpected(r.error());
    return map::ChunkRead{batch.size(), 0, !incomplete};
  }
};

}  // namespace

TEST(Thinning, CountsAndTheDecisionRule) {
  // Steps of 1 map unit: at level 0 (tolerance 1) every vertex stays, at
  // level 2 (tolerance 4) about one in four.
  TrackSource s;
  s.points = 101;
  std::vector<data::Feature> features;
  ASSERT_TRUE(read_source_complete(s, [&](std::span<const data::Feature> chunk) -> std::expected<void, data::DataError> {
    features.assign(chunk.begin(), chunk.end());
    return {};
  }));
  ThinningCounts c;
  count_thinning_vertices({0, nullptr}, c, features);
  EXPECT_EQ(c.lines_and_polygons, 101u);
  EXPECT_EQ(c.before, 102u);  // the point counts once
  EXPECT_EQ(c.after, 102u);
  ThinningCounts coarse;
  count_thinning_vertices({2, nullptr}, coarse, features);
  // Kept: 0, 4, 8, ..., 100 (26, first and last included) and the point.
  EXPECT_EQ(coarse.after, 27u);

  // A short line keeps every vertex even when all lie within the tolerance.
  data::Feature tiny{0, data::Geometry{data::MultiLineString{{{{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {0.4, 0}}}}}, {}};
  ThinningCounts t;
  count_thinning_vertices({4, nullptr}, t, std::span(&tiny, 1));
  EXPECT_EQ(t.after, 5u);

  EXPECT_FALSE(thinning_worthwhile({200000, 400000, 1}));
  EXPECT_TRUE(thinning_worthwhile({200001, 400000, 300000}));
  EXPECT_FALSE(thinning_worthwhile({200001, 400000, 300001}));
}

TEST(Thinning, AnswersKeptPerLayerForThreePairs) {
  auto s = std::make_shared<TrackSource>();
  s->lines = 2100;
  s->points = 100;  // 210,000 line vertices
  ThinningCache cache;
  const ThinningContext fine{0, nullptr}, coarse{3, nullptr};
  auto ask = [&](const map::SharedSource& src, const char* key, int level) {
    return thin_worthwhile_cached(cache, src, key, level, level > 0 ? coarse : fine);
  };
  EXPECT_EQ(ask(s, "mercator", 3), true);
  EXPECT_EQ(ask(s, "mercator", 3), true);
  EXPECT_EQ(s->reads, 1);
  EXPECT_EQ(ask(s, "mercator", 0), false);  // nothing thinned at level 0
  EXPECT_EQ(ask(s, "robinson", 3), true);
  EXPECT_EQ(s->reads, 3);
  EXPECT_EQ(ask(s, "equal-earth", 3), true);  // a fourth pair drops the oldest, mercator 3
  EXPECT_EQ(ask(s, "mercator", 0), false);
  EXPECT_EQ(s->reads, 4);
  EXPECT_EQ(ask(s, "mercator", 3), true);
  EXPECT_EQ(s->reads, 5);

  // A new source object: read again.
  auto replaced = std::make_shared<TrackSource>(*s);
  replaced->reads = 0;
  EXPECT_EQ(ask(replaced, "mercator", 3), true);
  EXPECT_EQ(replaced->reads, 1);

  // Failures are returned and not remembered.
  replaced->fail = true;
  auto failed = ask(replaced, "mercator", 1);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("the file went away"), std::string::npos);
  replaced->fail = false;
  replaced->incomplete = true;
  failed = ask(replaced, "mercator", 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "source traversal was incomplete");
  EXPECT_EQ(replaced->reads, 3);
}

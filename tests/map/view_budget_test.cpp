#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "map/map.hpp"
#include "map/source/layer_source.hpp"

namespace tolvane::map {
namespace {

// A source of `count` features on a diagonal, each with a text value of
// `text_bytes` characters; optionally blocks reads until released.
class FakeSource : public StreamedSource {
 public:
  FakeSource(size_t count, size_t text_bytes = 0) : count_(count), text_(text_bytes, 'x') {}
  SourceHeader header() const override {
    SourceHeader h;
    h.name = "fake";
    h.fields = {{"label", data::FieldType::Text, {}}};
    h.extent = {0, 0, 1, 1};
    h.geometry_type = data::GeometryKind::Point;
    return h;
  }
  SourceResult read_view(const ViewQuery& q) const override {
    reads.fetch_add(1);
    last_limit.store(q.limit);
    if (fail) return std::unexpected(std::string("disk on fire"));
    if (gate) gate->wait();
    ViewFeatures v;
    size_t n = std::min<uint64_t>({count_, q.limit, max_return});
    for (size_t i = 0; i < n; ++i) {
      double t = count_ > 1 ? static_cast<double>(i) / static_cast<double>(count_ - 1) : 0;
      v.features.push_back({i + 1, data::Point{t, t}, {data::Value(text_)}});
    }
    v.total = count_;
    v.complete = n == count_;
    if (n < std::min<uint64_t>(count_, q.limit)) v.complete = false;
    return v;
  }

  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open; });
    }
    void release() {
      {
        std::lock_guard lock(m);
        open = true;
      }
      cv.notify_all();
    }
  };
  std::shared_ptr<Gate> gate;
  bool fail = false;
  mutable std::atomic<int> reads{0};
  mutable std::atomic<uint64_t> last_limit{0};
  uint64_t max_return = UINT64_MAX;

 private:
  size_t count_;
  std::string text_;
};

TEST(ViewBudget, ByteCountsFromCapacities) {
  EXPECT_EQ(view_budget::geometry_bytes(data::Point{1, 2}), 0u);
  data::Geometry mp = data::MultiPoint{};
  std::get<data::MultiPoint>(mp).points.reserve(10);
  EXPECT_EQ(view_budget::geometry_bytes(mp), 160u);
  data::Geometry line = data::MultiLineString{};
  auto& parts = std::get<data::MultiLineString>(line).lines;
  parts.reserve(1);
  parts.emplace_back().reserve(4);
  EXPECT_EQ(view_budget::geometry_bytes(line), 88u);
  EXPECT_EQ(view_budget::sat_mul(UINT64_MAX / 2, 3), UINT64_MAX);
}

TEST(ViewBudget, SharesAndDetailBudget) {
  Map m = Map::create("m");
  for (uint32_t id = 1; id <= 3; ++id) {
    SourceLayer s;
    s.source = std::make_shared<FakeSource>(0);
    m.layers.push_back(Layer::from_source(id, s));
  }
  m.prepare_layers_for_view({0, 0, 1, 1}, 1000, true);
  for (const auto& l : m.layers) EXPECT_EQ(l.source->view_budget_bytes, 44739242u);

  Layer plain = Layer::new_for_table(9, data::Dataset("p", data::GeometryKind::Point, {}));
  EXPECT_EQ(plain.detail_budget(), 67108864u);

  // A layer over its share has no detail budget left.
  Layer big = m.layers[0];
  big.source->view_budget_bytes = 1000;
  std::vector<data::Feature> rows(100, data::Feature{1, data::Point{0, 0}, {data::Value("v")}});
  big.replace_features(std::move(rows));
  EXPECT_GT(big.view_bytes_in_use(), 1000u);
  EXPECT_EQ(big.detail_budget(), 0u);
}

data::Feature line_feature(uint64_t id, size_t vertices, double offset) {
  data::Line l;
  for (size_t i = 0; i < vertices; ++i) l.push_back({offset + static_cast<double>(i) * 1e-5, 0});
  return {id, data::MultiLineString{{l}}, {}};
}

TEST(ViewBudget, LevelOfDetailAboveThreshold) {
  auto make = [](size_t vertices) {
    Layer l = Layer::new_for_table(1, data::Dataset("l", data::GeometryKind::Polyline, {}));
    std::vector<data::Feature> rows;
    rows.push_back(line_feature(1, vertices, 0));
    l.replace_features(std::move(rows));
    return l;
  };
  Layer at = make(200000);
  auto base = at.view_geometries(nullptr, "mercator", 1000);
  EXPECT_EQ(base, at.cache.proj_geometries);
  EXPECT_TRUE(at.cache.detail_levels.empty());

  Layer over = make(200001);
  auto thin = over.view_geometries(nullptr, "mercator", 1000);
  ASSERT_EQ(over.cache.detail_levels.size(), 1u);
  EXPECT_EQ(over.cache.detail_levels[0].level, 9);
  EXPECT_NE(thin, over.cache.proj_geometries);
  EXPECT_LT(view_budget::vertex_count(*(*thin)[0]), 200001u);
  for (double bad : {0.0, -1.0, static_cast<double>(INFINITY)}) EXPECT_EQ(over.view_geometries(nullptr, "mercator", bad), over.cache.proj_geometries);
  over.view_geometries(nullptr, "mercator", 0.5);
  over.view_geometries(nullptr, "mercator", 1e30);
  EXPECT_EQ(over.cache.detail_levels[0].level, 60);
  EXPECT_EQ(over.cache.detail_levels[1].level, -1);
}

TEST(BudgetedRead, ProbeExtrapolateAndThin) {
  FakeSource small(100);
  auto all = small.load_view({std::nullopt, 1000}, 1 << 20);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->features.size(), 100u);
  EXPECT_TRUE(all->complete);
  EXPECT_EQ(small.reads.load(), 1);

  FakeSource big(5000000);
  big.max_return = 200;
  auto capped = big.load_view({std::nullopt, 5000000}, UINT64_MAX / 4);
  ASSERT_TRUE(capped);
  EXPECT_EQ(big.last_limit.load(), 2000000u);

  FakeSource none(10);
  auto zero = none.load_view({std::nullopt, 0}, 1 << 20);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->features.empty());
  EXPECT_FALSE(zero->complete);

  // Five features a little over the budget halve to 0, 2, 4, then 0 and 4.
  FakeSource five(5, 64);
  uint64_t one = 64 + view_budget::feature_bytes({1, data::Point{0, 0}, {data::Value(std::string(64, 'x'))}});
  auto thinned = five.load_view({std::nullopt, 5}, one * 3);
  ASSERT_TRUE(thinned);
  ASSERT_EQ(thinned->features.size(), 3u);
  EXPECT_EQ(thinned->features[1].id, 3u);
  EXPECT_FALSE(thinned->complete);
  auto single = five.load_view({std::nullopt, 5}, one - 1);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(), view_budget::kOneFeatureTooBig);
}

TEST(ViewLoad, ThinsEvenlyWithinThreeQuarters) {
  auto src = std::make_shared<FakeSource>(10, 64);
  render_lod::ViewLoadRequest req;
  req.source = src;
  req.query = {std::nullopt, 10};
  req.read_view_only = true;
  auto whole = render_lod::load_view_features(req);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->features.features.size(), 10u);
  EXPECT_EQ(whole->bytes_per_feature, 0u);
  ASSERT_EQ(whole->projected->size(), 10u);

  // A budget whose three quarters hold about four of the ten features.
  uint64_t per = whole->feature_bytes / 10 + whole->projected_bytes / 10 + 32;
  req.read_view_only = false;
  req.budget = per * 4 * 4 / 3 + 8;
  auto part = render_lod::load_view_features(req);
  ASSERT_TRUE(part);
  EXPECT_LE(part->features.features.size(), 4u);
  EXPECT_EQ(part->features.features.front().id, 1u);
  EXPECT_EQ(part->projected->size(), part->features.features.size());
  EXPECT_FALSE(part->features.complete);
  EXPECT_EQ(render_lod::even_sample(10, 4), (std::vector<size_t>{0, 3, 5, 8}));
  EXPECT_GT(part->bytes_per_feature, 0u);
}

// Random-walk lines, some across the antimeridian (cut in two when projected).
class LineSource : public StreamedSource {
 public:
  explicit LineSource(size_t count) : count_(count) {}
  SourceHeader header() const override {
    SourceHeader h;
    h.name = "lines";
    h.fields = {{"name", data::FieldType::Text, {}}};
    h.extent = {-180, -80, 180, 80};
    h.geometry_type = data::GeometryKind::Polyline;
    return h;
  }
  SourceResult read_view(const ViewQuery& q) const override {
    ViewFeatures v;
    const size_t n = std::min<uint64_t>(count_, q.limit);
    for (size_t i = 0; i < n; ++i) {
      data::Line line;
      double x = i % 7 == 0 ? 179.5 : -170 + static_cast<double>(i % 340), y = -60 + static_cast<double>(i % 120);
      for (size_t k = 0; k < 6 + i % 13; ++k) line.push_back({x + 0.2 * static_cast<double>(k), y + 0.1 * std::sin(k)});
      for (auto& p : line)
        if (p.x > 180) p.x -= 360;
      v.features.push_back({i + 1, data::MultiLineString{{line}}, {data::Value(fmt::format("line {}", i))}});
    }
    v.total = count_;
    v.complete = n == count_;
    return v;
  }

 private:
  size_t count_;
};

// A Web Mercator load that leaves the projected list to be built later
// counts it all the same: same features kept, same bytes, under any budget.
TEST(ViewLoad, ProjectedListLeftOutIsCountedTheSame) {
  auto src = std::make_shared<LineSource>(3000);
  for (bool read_view_only : {true, false}) {
    for (uint64_t budget : {uint64_t{1} << 30, uint64_t{600000}, uint64_t{90000}}) {
      render_lod::ViewLoadRequest req;
      req.source = src;
      req.query = {std::nullopt, 3000};
      req.budget = budget;
      req.read_view_only = read_view_only;
      auto kept = render_lod::load_view_features(req);
      req.keep_projected = false;
      auto left = render_lod::load_view_features(req);
      ASSERT_TRUE(kept && left) << budget;
      ASSERT_TRUE(kept->projected);
      EXPECT_FALSE(left->projected);
      EXPECT_EQ(left->features.features, kept->features.features) << budget;
      EXPECT_EQ(left->features.complete, kept->features.complete);
      EXPECT_EQ(left->projected_bytes, kept->projected_bytes);
      EXPECT_EQ(left->feature_bytes, kept->feature_bytes);
      EXPECT_EQ(left->bytes_per_feature, kept->bytes_per_feature);
      EXPECT_EQ(left->features.features.size() < 3000, !read_view_only && budget < 1000000) << budget;
    }
  }
  // Another projection keeps its list.
  render_lod::ViewLoadRequest req;
  req.source = src;
  req.query = {std::nullopt, 100};
  req.budget = uint64_t{1} << 30;
  req.keep_projected = false;
  req.projection = ProjectionSetting::custom("mollweide");
  auto mollweide = render_lod::load_view_features(req);
  ASSERT_TRUE(mollweide);
  EXPECT_TRUE(mollweide->projected);
}

TEST(BackgroundReads, FinishFailAndTimeOut) {
  SourceLayer s;
  auto src = std::make_shared<FakeSource>(50);
  s.source = src;
  auto box = layer_source::view_box_to_load(s, {0, 0, 10, 10});
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (geom::Extent{-5, -5, 15, 15}));
  EXPECT_EQ(layer_source::view_box_to_load(s, {170, 80, 180, 90}), (geom::Extent{165, 75, 180, 90}));
  EXPECT_EQ(layer_source::view_box_to_load(s, {200, 100, 210, 110}), std::nullopt);

  // Finishes on its own thread.
  layer_source::start_view_load(s, *box, false);
  ASSERT_TRUE(s.pending_view);
  EXPECT_EQ(layer_source::view_box_to_load(s, {0, 0, 1, 1}), std::nullopt);  // one read at a time
  auto done = layer_source::collect_view_load(s, true);
  ASSERT_EQ(done.kind, layer_source::ViewOutcome::Kind::Loaded);
  EXPECT_EQ(done.features.features.size(), 50u);
  EXPECT_FALSE(s.pending_view);
  EXPECT_EQ(s.view_state, ViewState::Complete);
  EXPECT_TRUE(s.view_cache.has_value());

  // Fails: the error is kept and the box is not read again at once.
  src->fail = true;
  layer_source::start_view_load(s, {20, 20, 30, 30}, false);
  auto failed = layer_source::collect_view_load(s, true);
  EXPECT_EQ(failed.kind, layer_source::ViewOutcome::Kind::Failed);
  EXPECT_EQ(s.error, std::optional<std::string>("disk on fire"));
  EXPECT_FALSE(s.pending_view);

  // Times out while the read goes on, then delivers to a later collect.
  src->fail = false;
  src->gate = std::make_shared<FakeSource::Gate>();
  layer_source::start_view_load(s, {40, 40, 50, 50}, false);
  auto late = layer_source::collect_view_load(s, true, std::chrono::milliseconds(30));
  EXPECT_EQ(late.kind, layer_source::ViewOutcome::Kind::Failed);
  EXPECT_EQ(late.error, layer_source::kReadTookTooLong);
  EXPECT_TRUE(s.pending_view);
  src->gate->release();
  auto after = layer_source::collect_view_load(s, true);
  EXPECT_EQ(after.kind, layer_source::ViewOutcome::Kind::Loaded);
  EXPECT_FALSE(s.error.has_value());
}

TEST(BackgroundReads, LayerRefreshAndDiscardKeepSelectionById) {
  Map m = Map::create("m");
  SourceLayer s;
  s.source = std::make_shared<FakeSource>(20);
  m.layers.push_back(Layer::from_source(1, s));
  EXPECT_FALSE(m.prepare_layers_for_view({0, 0, 1, 1}, 1000, true));
  Layer& l = m.layers[0];
  ASSERT_EQ(l.dataset.size(), 20u);
  EXPECT_EQ(l.dataset.fields.size(), 1u);
  l.selection = {4};
  // A projection change discards the view read but remembers the selection.
  m.projection = ProjectionSetting::globe();
  m.prepare_layers_for_view({0, 0, 1, 1}, 1000, true);
  ASSERT_EQ(l.dataset.size(), 20u);
  EXPECT_EQ(l.selection, (std::vector<uint64_t>{4}));
}

TEST(LayerSource, OpeningWithoutOrigin) {
  SourceLayer s;
  s.error = "earlier";
  auto r = layer_source::read_layer(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the layer has no source");
  EXPECT_EQ(s.error, std::optional<std::string>("earlier"));
  EXPECT_EQ(layer_source::shapefile_crs_for_path(data::Crs::epsg(2154), "/a/B.SHP"), data::Crs::epsg(2154));
  EXPECT_EQ(layer_source::shapefile_crs_for_path(data::Crs::epsg(2154), "/a/b.gpkg"), std::nullopt);
  EXPECT_EQ(layer_source::read_whole_table(s).error(), "the layer's source isn't open");
}

}  // namespace
}  // namespace tolvane::map

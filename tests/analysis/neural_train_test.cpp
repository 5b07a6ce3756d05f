// Training the pixel classifier: sampling under polygons (holes, thinning,
// polygons smaller than a pixel), its refusals, layer sizes, the work budget,
// determinism and a scene it must learn.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/neural/train.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::neural {
namespace {

namespace dr = data::raster;

// 60 x 40 cells of 0.001° west of Konstanz: a lake in the west half, forest in the east.
dr::RasterData lake_and_forest() {
  const uint32_t w = 60, h = 40;
  std::vector<std::vector<float>> b(4, std::vector<float>(size_t(w) * h));
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) {
      const size_t i = size_t(r) * w + c;
      const float jitter = float((c * 7 + r * 13) % 11) * 0.002f;
      const bool water = c < 30;
      b[0][i] = (water ? 0.04f : 0.03f) + jitter;  // blue
      b[1][i] = (water ? 0.05f : 0.06f) + jitter;  // green
      b[2][i] = (water ? 0.03f : 0.04f) + jitter;  // red
      b[3][i] = (water ? 0.02f : 0.38f) + jitter;  // near infrared
    }
  auto r = dr::RasterData::from_cells("sentinel_bodensee", w, h, std::move(b), {9.10, 47.70, 0.001, -0.001},
                                      data::Crs::wgs84(), -1.0, dr::ColourModel::grey(), "Float32");
  EXPECT_TRUE(r);
  return std::move(*r);
}

data::Polygon box(double w, double s, double e, double n) { return {{{w, s}, {e, s}, {e, n}, {w, n}, {w, s}}}; }

TEST(NeuralSampling, PolygonsHolesAndBudget) {
  auto r = lake_and_forest();
  const std::vector<size_t> all{0, 1, 2, 3};
  // Columns 10 … 19 and rows 10 … 19 by their centres, a hole over 13 … 16 of each.
  data::Polygon ring = box(9.110, 47.680, 9.120, 47.690);
  ring.push_back(box(9.113, 47.683, 9.117, 47.687)[0]);
  auto s = sample_polygon(r, all, ring, 4000);
  EXPECT_EQ(s.size(), 100u - 16u);
  for (const auto& v : s) {
    ASSERT_EQ(v.size(), 4u);
    EXPECT_LT(v[3], 0.1f);  // all in the lake
  }
  auto thin = sample_polygon(r, all, ring, 20);
  EXPECT_LE(thin.size(), 20u);
  EXPECT_GE(thin.size(), 10u);
  EXPECT_TRUE(sample_polygon(r, all, ring, 0).empty());
  // Inside one pixel, away from its centre.
  EXPECT_TRUE(sample_polygon(r, all, box(9.1101, 47.6991, 9.1104, 47.6994), 100).empty());
  EXPECT_TRUE(sample_polygon(r, {7}, ring, 100).empty());  // a band the raster lacks
}

TEST(NeuralTraining, LearnsASceneTheSameWayTwice) {
  auto r = lake_and_forest();
  const std::vector<size_t> idx{0, 1, 2, 3};
  std::vector<TrainingSample> samples;
  for (auto [poly, label] : {std::pair{box(9.102, 47.662, 9.125, 47.698), uint64_t{0}},
                             std::pair{box(9.135, 47.662, 9.158, 47.698), uint64_t{1}}})
    for (auto& v : sample_polygon(r, idx, poly, 4000)) samples.push_back({std::move(v), label});
  samples.push_back({{0.1f, NAN, 0.1f, 0.1f}, 0});  // dropped
  samples.push_back({{0.1f, 0.1f, 0.1f}, 1});       // dropped
  const std::vector<uint64_t> bands{0, 1, 2, 3};
  const std::vector<std::string> classes{"Wasser", "Wald"};
  auto a = train(bands, classes, samples, {32, 16}, 60);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->samples, samples.size() - 2);
  EXPECT_EQ(a->epochs, 60u);
  EXPECT_EQ(a->accuracy, 1.0);
  EXPECT_FALSE(check_model(a->model));
  EXPECT_EQ(predicted_class(a->model.forward(std::vector<float>{0.05f, 0.06f, 0.04f, 0.03f})), 0u);
  EXPECT_EQ(predicted_class(a->model.forward(std::vector<float>{0.04f, 0.07f, 0.05f, 0.40f})), 1u);
  auto b = train(bands, classes, samples, {32, 16}, 60);
  ASSERT_TRUE(b);
  for (size_t l = 0; l < a->model.layers.size(); ++l) {
    EXPECT_EQ(a->model.layers[l].w, b->model.layers[l].w);
    EXPECT_EQ(a->model.layers[l].b, b->model.layers[l].b);
  }
  EXPECT_EQ(a->accuracy, b->accuracy);
}

TEST(NeuralTraining, RefusalsSizesAndEpochs) {
  std::vector<TrainingSample> few{{{1.0f}, 0}, {{2.0f}, 1}, {{1.5f}, 0}};
  const std::vector<std::string> two{"a", "b"};
  EXPECT_EQ(train({0}, two, few, {8}, 10).error(), "too few training pixels: draw larger training polygons");
  EXPECT_EQ(train(std::vector<uint64_t>(65, 0), two, few, {8}, 10).error(), "use 1 to 64 bands");
  EXPECT_EQ(train({0}, {"a"}, few, {8}, 10).error(), "training needs 2 to 64 classes");

  std::vector<TrainingSample> ok;
  for (int i = 0; i < 40; ++i) ok.push_back({{float(i % 20)}, uint64_t(i % 20 >= 10)});
  auto t = train({0}, two, ok, {0, 1, 300, 8, 9}, 0);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->model.layers.size(), 5u);
  std::vector<uint64_t> outs;
  for (const auto& d : t->model.layers) outs.push_back(d.out);
  EXPECT_EQ(outs, (std::vector<uint64_t>{2, 2, 256, 8, 2}));
  EXPECT_EQ(t->epochs, 1u);
  auto many = train({0}, two, ok, {4}, 1000);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->epochs, 500u);
}

}  // namespace
}  // namespace tolvane::analysis::neural

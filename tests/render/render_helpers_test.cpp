// Small renderer operations other parts of the program call: PDF pixel bytes,
// graphics-state numbering and stitching bounds, frame scales, legend layers
// and the graticule lines of layout frames.
#include <gtest/gtest.h>

#include <cmath>

#include "map/map.hpp"
#include "render/layout/frame_support.hpp"
#include "render/pdf/graphics_states.hpp"
#include "render/pdf/pixels.hpp"
#include "render/pdf/shading.hpp"

using namespace tolvane;
using namespace tolvane::render;

TEST(RenderHelpers, UnpremultipliedRgbBytes) {
  struct Case {
    std::array<uint8_t, 4> px;
    std::array<uint8_t, 3> want;
  };
  const Case cases[] = {{{64, 32, 0, 128}, {128, 64, 0}},   {{200, 100, 50, 100}, {255, 255, 128}},
                        {{1, 1, 1, 3}, {85, 85, 85}},       {{10, 0, 0, 0}, {255, 0, 0}},
                        {{255, 128, 0, 255}, {255, 128, 0}}};
  std::vector<uint8_t> all_px, all_want;
  for (const Case& c : cases) {
    std::vector<uint8_t> out{9};  // appended after what is there
    pdf::append_unpremultiplied_rgb(out, c.px);
    EXPECT_EQ(out, (std::vector<uint8_t>{9, c.want[0], c.want[1], c.want[2]}));
    all_px.insert(all_px.end(), c.px.begin(), c.px.end());
    all_want.insert(all_want.end(), c.want.begin(), c.want.end());
  }
  std::vector<uint8_t> out;
  pdf::append_unpremultiplied_rgb(out, all_px);
  EXPECT_EQ(out, all_want);
  out.clear();
  pdf::append_unpremultiplied_rgb(out, {});
  EXPECT_TRUE(out.empty());
}

TEST(RenderHelpers, GraphicsStatesNumberedByFirstUse) {
  pdf::GraphicsStateTable t;
  EXPECT_EQ(pdf::intern_graphics_state(t, "/ca 0.5 /CA 0.5"), 0u);
  EXPECT_EQ(pdf::intern_graphics_state(t, "/ca 0.25 /CA 0.25"), 1u);
  EXPECT_EQ(pdf::intern_graphics_state(t, "/ca 0.5 /CA 0.5"), 0u);
  EXPECT_EQ(t.texts.size(), 2u);
  EXPECT_EQ(pdf::intern_graphics_state(t, "/CA 0.5 /CA 0.5"), 2u);   // case counts
  EXPECT_EQ(pdf::intern_graphics_state(t, "/ca 0.5 /CA 0.5 "), 3u);  // so does a space
}

TEST(RenderHelpers, StitchingBoundsOfInnerStops) {
  auto stops = [](std::vector<float> offsets) {
    std::vector<GradientStop> s;
    for (float o : offsets) s.push_back({o, {}});
    return s;
  };
  EXPECT_EQ(pdf::stitching_bounds(stops({0, 0.25f, 0.5f, 1})), (std::vector<std::string>{"0.25", "0.5"}));
  EXPECT_EQ(pdf::stitching_bounds(stops({0, 1.0f / 3, 1})), (std::vector<std::string>{"0.333333"}));
  EXPECT_EQ(pdf::stitching_bounds(stops({NAN, 0.1f, 1, -0.25f, 0.0000004f, 0.0000006f, 123.456f, NAN, NAN})),
            (std::vector<std::string>{"0.1", "1", "-0.25", "0", "0.000001", "123.456001", "0"}));
  EXPECT_TRUE(pdf::stitching_bounds(stops({0, 1})).empty());
  EXPECT_TRUE(pdf::stitching_bounds(stops({0})).empty());
  EXPECT_TRUE(pdf::stitching_bounds({}).empty());
}

TEST(RenderHelpers, LayoutGraticuleLinesHave49Points) {
  auto m = layout_meridian_points(30, -60, 60);
  ASSERT_EQ(m.size(), 49u);
  for (size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i][0], 30);
    EXPECT_EQ(m[i][1], -60 + 2.5 * double(i));
  }
  auto p = layout_parallel_points(-180, 180, 45);
  EXPECT_EQ(p[1][0], -172.5);
  EXPECT_EQ(p[48][0], 180);
  EXPECT_EQ(p[7][1], 45);
  auto polar = layout_meridian_points(0, -89.9, 89.9);
  EXPECT_EQ(polar[24][1], 1.4210854715202004e-14);
  EXPECT_EQ(polar[48][1], 89.90000000000003);
  EXPECT_EQ(layout_parallel_points(0, 1, 0)[5][0], 0.10416666666666667);
  auto falling = layout_parallel_points(50, -50, 0);
  EXPECT_EQ(falling[1][0], 47.916666666666664);
  EXPECT_EQ(falling[48][0], -50);
  for (auto& q : layout_meridian_points(10, 5, 5)) EXPECT_EQ(q[1], 5);
}

TEST(RenderHelpers, FootprintScalesAndLegendLayers) {
  map::Map m = map::Map::create("m");
  std::vector<double> scales{1};
  append_footprint_scales(scales, {}, m);
  EXPECT_EQ(scales.size(), 1u);
  // Web Mercator: the ground scale on the equator is 1; at 60 degrees north one half.
  const double y60 = 6378137 * std::log(std::tan(M_PI / 4 + M_PI / 6));
  append_footprint_scales(scales, {{1, 0, 0}, {10, 0, y60}}, m);
  ASSERT_EQ(scales.size(), 3u);
  EXPECT_DOUBLE_EQ(scales[1], 3571.4285714285716);
  EXPECT_NEAR(scales[2], 10 * 0.5 / 0.00028, 1e-6);

  auto layer = [&](const char* name) {
    data::Dataset d(name, data::GeometryKind::Point, {{"name", data::FieldType::Text, {}}});
    d.push_feature(data::Point{10.1, 54.3}, {data::Value("Kiel")});
    return map::Layer::new_for_table(m.allocate_id(), std::move(d));
  };
  std::vector<map::Layer> layers;
  layers.push_back(layer("Häfen"));
  layers.push_back(layer("Notizen"));
  layers.back().graphics = true;
  layers.push_back(layer("Klein"));
  layers.back().min_scale = 10000;  // drawn only at 1:10,000 and closer
  layers.push_back(layer("Bild"));
  layers.back().raster = map::RasterLayer{};
  layers.push_back(layer("Orte"));
  const auto got = legend_layer_classes(layers, m, 50000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, layers[0].id);
  EXPECT_EQ(got[1].id, layers[4].id);
}

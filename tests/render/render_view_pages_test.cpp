// PDF and SVG pages of a view: the view's size on paper at any pixel ratio,
// with nothing cut off by the raster size cap, read back by librsvg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "map/map.hpp"
#include "png_decode.hpp"
#include "render/render_view.hpp"
#include "tool_check.hpp"

namespace render_view_pages_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kR = 6378137.0;
constexpr double kMetresPerDegree = kR * 0.017453292519943295;

// Centres of the strongly coloured blobs (the point markers), left to right.
std::vector<std::pair<double, double>> coloured_blobs(const render::testing::Decoded& pic) {
  struct Blob {
    double sx = 0, sy = 0, n = 0;
  };
  std::vector<Blob> blobs;
  for (uint32_t y = 0; y < pic.height; ++y)
    for (uint32_t x = 0; x < pic.width; ++x) {
      const uint8_t* p = pic.at(x, y);
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 100) continue;
      Blob* near = nullptr;
      for (Blob& b : blobs)
        if (std::hypot(b.sx / b.n - x, b.sy / b.n - y) < 30) near = &b;
      if (!near) near = &blobs.emplace_back();
      near->sx += x, near->sy += y, near->n += 1;
    }
  std::vector<std::pair<double, double>> out;
  for (const Blob& b : blobs) out.emplace_back(b.sx / b.n + 0.5, b.sy / b.n + 0.5);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RenderViewPages, TurnedViewsPastTheRasterCapKeepEveryFeature) {
  if (render::testing::run("command -v rsvg-convert").status != 0) GTEST_SKIP() << "rsvg-convert missing";
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  data::Dataset d("buoys", data::GeometryKind::Point, {{"name", data::FieldType::Text, {}}});
  d.push_feature(data::Point{-30, 0}, {data::Value("Oeste")});
  d.push_feature(data::Point{30, 0}, {data::Value("Leste")});
  d.push_feature(data::Point{0, -10}, {data::Value("Sul")});
  m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));

  // 1600 x 900 view pixels at 0.05 degrees each, turned 30 degrees, at 600 dpi:
  // the upright drawing would be over 11,000 device pixels across.
  RenderView view{1600, 900, 6.25, 0, 0, 0.05 * kMetresPerDegree, 30, 0, 0};
  auto svg = render_map_picture(m, view, PictureFormat::Svg);
  ASSERT_TRUE(svg) << svg.error();
  const std::string path = render::testing::write_temp("turned.svg", *svg);
  // At 72 pixels per inch one pixel is one point; the page is 1200 x 675 points.
  ASSERT_EQ(render::testing::run("rsvg-convert -d 72 -p 72 -o '" + path + ".png' '" + path + "'").status, 0);
  std::ifstream f(path + ".png", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto pic = render::testing::decode_png(bytes);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 1200u);
  EXPECT_EQ(pic->height, 675u);

  // Where each point lies by hand: view pixels (dx, dy) from the centre turned
  // by the bearing, 800 + dx cos b + dy sin b across and 450 + dy cos b - dx sin b
  // down, three quarters of a point each.
  const double b = 30 * 0.017453292519943295, c = std::cos(b), s = std::sin(b);
  const double south = kR * std::log(std::tan(0.017453292519943295 * (45 - 5))) / (0.05 * kMetresPerDegree);
  const std::pair<double, double> offsets[] = {{-600, 0}, {0, -south}, {600, 0}};
  std::vector<std::pair<double, double>> want;
  for (auto [dx, dy] : offsets) want.emplace_back(0.75 * (800 + dx * c + dy * s), 0.75 * (450 + dy * c - dx * s));
  std::sort(want.begin(), want.end());
  auto got = coloured_blobs(*pic);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1.0) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1.0) << i;
  }
}

TEST(RenderViewPages, GlobeAndTiltedViewsMakeSvgDocuments) {
  if (render::testing::run("command -v rsvg-convert").status != 0) GTEST_SKIP() << "rsvg-convert missing";
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  data::Dataset d("Gipfel", data::GeometryKind::Point, {{"name", data::FieldType::Text, {}}});
  d.push_feature(data::Point{11.4, 47.3}, {data::Value("Innsbruck")});
  m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
  const double cx = 11.4 * kMetresPerDegree, cy = kR * std::log(std::tan(0.017453292519943295 * (45 + 47.3 / 2)));
  struct Case {
    bool globe;
    double pitch;
    bool vectors;
  };
  for (const Case c : {Case{true, 0, false}, Case{true, 45, false}, Case{false, 60, true}}) {
    m.projection = c.globe ? map::ProjectionSetting::globe() : map::ProjectionSetting{};
    RenderView view{400, 300, 1, cx, cy, 3000, 0, c.pitch, 0};
    auto svg = render_map_picture(m, view, PictureFormat::Svg);
    ASSERT_TRUE(svg) << svg.error();
    std::string text(svg->begin(), svg->end());
    EXPECT_EQ(text.find("<image") == std::string::npos, c.vectors);
    const std::string path = render::testing::write_temp("view.svg", *svg);
    ASSERT_EQ(render::testing::run("rsvg-convert -d 96 -p 96 -o '" + path + ".png' '" + path + "'").status, 0);
    std::ifstream f(path + ".png", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto pic = render::testing::decode_png(bytes);
    ASSERT_TRUE(pic);
    // The point under the camera is at the middle of the page in all three.
    auto got = coloured_blobs(*pic);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].first, pic->width / 2.0, 1.5);
    EXPECT_NEAR(got[0].second, pic->height / 2.0, 1.5);
  }
}

}  // namespace render_view_pages_test

// The bundled world countries drawn as a layer in a south polar view, a UTM
// view and a Pacific-centred Web Mercator view, against land masks drawn by
// GDAL/OGR/PROJ from the same file (tests/fixtures/render/land_masks, made by
// the script there): no land where the reference has none, none missing where
// it has land, apart from pixels along the coasts. Also where the world
// repeats, labels and highlights come with each copy that shows a feature.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "data/formats/geojson/read.hpp"
#include "data/raster/raster_data.hpp"
#include "png_decode.hpp"

namespace map_land_reference_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kHalf = 20037508.342789244;

std::vector<bool> read_mask(const std::string& name, uint32_t& w, uint32_t& h) {
  std::ifstream in(std::string(TOLVANE_FIXTURES) + "/render/land_masks/" + name + ".png", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto d = tolvane::render::testing::decode_png(bytes);
  if (!d) return {};
  w = d->width, h = d->height;
  std::vector<bool> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = d->at(x, y)[0] > 127;
  return out;
}

map::Map countries_map(std::string projection) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  if (!projection.empty()) m.projection = map::ProjectionSetting::custom(std::move(projection));
  // The file itself, as a layer reads it (the built-in outline has been
  // through Web Mercator and back).
  std::ifstream in(std::string(TOLVANE_FIXTURES) + "/../../data/world/countries-110m.geojson", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto layer = data::geojson::read_text(text, "countries");
  EXPECT_TRUE(layer);
  if (!layer) return m;
  m.layers.push_back(map::Layer::new_for_table(m.allocate_id(), std::move(layer->dataset)));
  map::Symbol s;
  s.fill = {0, 0, 255, 255};
  s.stroke = {0, 0, 0, 0};
  s.stroke_width = 0;
  m.layers.back().renderer.v = map::SingleRenderer{s};
  m.layers.back().labels.enabled = false;
  return m;
}

struct Case {
  const char* mask;
  const char* projection;  // empty: Web Mercator
  double cx, cy, res;
};

TEST(MapLandReference, LandMatchesGdalsDrawingOfTheSameCountries) {
  const double pacific_y = std::log(std::tan(M_PI / 4 + 20 * M_PI / 360)) * 6378137.0;
  // Views as in make_references.py.
  const Case cases[] = {
      {"epsg3031", "EPSG:3031", 0, 0, 26000},            // South America and Australia cut at 30 S
      {"epsg32632", "EPSG:32632", 700000, 5300000, 8000},  // Russia cut at 39 E
      {"pacific3857", "", kHalf, pacific_y, 33396},        // Asia west of the seam, the Americas east of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    uint32_t w = 0, h = 0;
    std::vector<bool> ref = read_mask(c.mask, w, h);
    ASSERT_FALSE(ref.empty());
    map::Map m = countries_map(c.projection);
    RenderView view{double(w), double(h), 1, c.cx, c.cy, c.res, 0, 0, 0};
    auto f = render_map(m, view, false, false, false);
    ASSERT_TRUE(f) << f.error();
    const Pixmap& px = f->canvas.pixmap();
    ASSERT_EQ(px.width(), w);
    auto ours = [&](uint32_t x, uint32_t y) {
      auto p = px.pixel(x, y);
      return p.b > 127 && p.r < 128;
    };
    auto theirs = [&](int x, int y) { return ref[size_t(y) * w + x]; };
    // A pixel within two of a reference coast may go either way.
    auto near_coast = [&](int x, int y) {
      bool v = theirs(x, y);
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < int(w) && yy < int(h) && theirs(xx, yy) != v) return true;
        }
      return false;
    };
    size_t land = 0, extra = 0, missing = 0, differ = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        bool a = ours(x, y), b = theirs(x, y);
        land += b;
        differ += a != b;
        if (a == b || near_coast(x, y)) continue;
        (a ? extra : missing) += 1;
      }
    EXPECT_GT(land, 20000u);
    // Chords or missing copies leave thousands of pixels; a few stray pixels
    // where 1:110m rings touch themselves are tolerated.
    EXPECT_LE(extra, land / 1000) << "land drawn where the reference has none";
    EXPECT_LE(missing, land / 1000) << "land missing";
    EXPECT_LE(differ, land * 3 / 100) << "pixels differing along the coasts";
  }
}

map::Map labelled_points(std::vector<std::pair<data::Point, std::string>> rows) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  data::Dataset d("t", data::GeometryKind::Point, {{"name", data::FieldType::Text, {}}});
  for (auto& [p, n] : rows) d.push_feature(p, {data::Value(n)});
  m.layers.push_back(map::Layer::new_for_table(m.allocate_id(), std::move(d)));
  m.layers.back().labels.enabled = true;
  return m;
}

TEST(MapLandReference, CopiesLabelAndHighlightWhereTheyShowAFeature) {
  // One point east of the seam, one west of it.
  map::Map m = labelled_points({{data::Point{-150, 20}, "Hawaii side"}, {data::Point{150, 20}, "Asia side"}});
  m.layers.back().selection = {0};
  const double metres_per_degree = kHalf / 180;
  // 120 degrees wide about 180: lon 120 E at the left edge, 120 W at the right.
  RenderView view{480, 200, 1, kHalf, std::log(std::tan(M_PI / 4 + 20 * M_PI / 360)) * 6378137.0,
                  metres_per_degree / 4, 0, 0, 0};
  auto f = render_map(m, view, false, false, false);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->labels.placed.size(), 2u);
  for (const LabelItem& it : f->labels.placed) {
    // 150 E lies 30 degrees west of the centre, 150 W 30 degrees east.
    double expected = it.text == "Asia side" ? 240 - 120 : 240 + 120;
    EXPECT_NEAR(it.x, expected, 40) << it.text;
  }
  // The selected point is highlighted in the copy east of the seam, in the
  // selection colour (0, 229, 255).
  const Pixmap& px = f->canvas.pixmap();
  bool highlighted = false;
  for (uint32_t y = 90; y < 110; ++y)
    for (uint32_t x = 350; x < 370; ++x) {
      auto p = px.pixel(x, y);
      highlighted = highlighted || (p.r < 60 && p.g > 180 && p.b > 200);
    }
  EXPECT_TRUE(highlighted);

  // Zoomed out until the world shows twice: a label for each copy that shows
  // the point, one world (240 px) apart, never two on one spot.
  m = labelled_points({{data::Point{-150, 20}, "Hawaii side"}});
  view.resolution = metres_per_degree * 1.5;  // 720 degrees across 480 px
  auto wide = render_map(m, view, false, false, false);
  ASSERT_TRUE(wide) << wide.error();
  std::vector<float> xs;
  for (const LabelItem& it : wide->labels.placed)
    if (it.text == "Hawaii side") xs.push_back(it.x);
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_NEAR(std::fabs(xs[1] - xs[0]), 240, 1);
}

TEST(MapLandReference, RasterLayersRepeatPastTheSeamToo) {
  // A geographic raster over 170..140 W, 10..30 N: two columns, 1 and 2.
  auto r = data::raster::RasterData::from_cells("r", 2, 1, {{1.0f, 2.0f}}, {-170, 30, 15, -20}, data::Crs::wgs84(),
                                                std::nullopt, data::raster::ColourModel::grey(), "Float32");
  ASSERT_TRUE(r);
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.layers.push_back(map::Layer::new_for_table(m.allocate_id(), data::Dataset("r", data::GeometryKind::Table, {})));
  m.layers.back().raster = map::RasterLayer::from_raster_data(std::move(*r), "r.tif");
  // Centred on 180, 4 px a degree: 170 W is 40 px right of the centre, 140 W
  // 160 px. The first column (170..155 W) is stretched to black.
  RenderView view{480, 200, 1, kHalf, std::log(std::tan(M_PI / 4 + 20 * M_PI / 360)) * 6378137.0, kHalf / 180 / 4,
                  0, 0, 0};
  auto f = render_map(m, view, false, false, false);
  ASSERT_TRUE(f) << f.error();
  const Pixmap& px = f->canvas.pixmap();
  auto backdrop = px.pixel(100, 100);
  auto inside = px.pixel(240 + 72, 100), outside = px.pixel(240 + 200, 100);  // 162 W and 130 W
  EXPECT_FALSE(inside.r == backdrop.r && inside.g == backdrop.g && inside.b == backdrop.b);
  EXPECT_TRUE(outside.r == backdrop.r && outside.g == backdrop.g && outside.b == backdrop.b);
}

}  // namespace map_land_reference_test

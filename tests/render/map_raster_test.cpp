// Raster layers drawn into frames: cells land where independent arithmetic
// (hand math, cs2cs) puts them, styles colour them, no-data and masks leave
// holes, and the threaded passes give the same picture as one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "data/raster/raster_data.hpp"
#include "map/projection/map_projection.hpp"
#include "map/raster_colour.hpp"
#include "map/raster_style.hpp"
#include "render/map/raster_layer.hpp"
#include "render/map/raster_resample.hpp"
#include "render/map/raster_sample.hpp"

namespace map_raster_test {

using namespace tolvane;
using namespace tolvane::render;
namespace dr = tolvane::data::raster;

constexpr double kR = 6378137.0;

dr::RasterData make(uint32_t w, uint32_t h, std::vector<std::vector<float>> bands, dr::GeoTransform t, data::Crs crs,
                    std::optional<double> nodata = std::nullopt, dr::ColourModel colours = dr::ColourModel::grey(),
                    std::string type = "Float32") {
  auto r = dr::RasterData::from_cells("r", w, h, std::move(bands), t, crs, nodata, std::move(colours), std::move(type));
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return std::move(*r);
}

// A 4 x 4 Web Mercator grid of 100 m cells from (0, 400) down to (400, 0),
// values 0..15 row by row, seen 1:1 by a 400 x 400 view: cell (i, j) fills
// pixels 100 i .. 100 i + 99 across and 100 j .. down.
dr::RasterData mercator_grid() {
  std::vector<float> v(16);
  for (int i = 0; i < 16; ++i) v[i] = static_cast<float>(i);
  return make(4, 4, {v}, {0, 400, 100, -100}, data::Crs::web_mercator());
}

RenderView grid_view() { return RenderView{400, 400, 1, 200, 200, 1, 0, 0, 0}; }

map::RasterStyle min_max_grey() {
  map::RasterStyle s;
  s.renderer.v = map::StretchRenderer{};
  s.stretch.kind = map::Stretch::Kind::MinMax;
  return s;
}

Canvas draw(const dr::RasterData& r, const map::RasterStyle& style, RenderView v, RasterDrawOptions o = {},
            const map::MapProjection* proj = nullptr, std::string_view id = "mercator") {
  auto c = Canvas::create(static_cast<uint32_t>(std::lround(v.width * v.pixel_ratio)),
                          static_cast<uint32_t>(std::lround(v.height * v.pixel_ratio)));
  EXPECT_TRUE(c);
  auto ok = draw_raster_layer(*c, r, style, nullptr, v, RasterViewProjection{proj, id}, o);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  return std::move(*c);
}

uint8_t grey_of(double v, double lo, double hi) { return static_cast<uint8_t>(std::lround((v - lo) / (hi - lo) * 255)); }

TEST(MapRaster, SampleToCellUndoesTheView) {
  // Cells of 10 m x -10 m from (0, 0): the view centre (1000, -2000) is column 100, row 200.
  auto r = make(400, 400, {std::vector<float>(160000, 1)}, {0, 0, 10, -10}, data::Crs::web_mercator());
  RenderView v{200, 100, 1, 1000, -2000, 2, 0, 0, 0};
  auto c = sample_to_cell(r, v, {}, 1, 100, 50);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->first, 100, 1e-9);
  EXPECT_NEAR(c->second, 200, 1e-9);
  // A view turned by 90 degrees: a point right of the centre lies south of it.
  v.bearing = 90;
  c = sample_to_cell(r, v, {}, 1, 150, 50);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->first, 100, 1e-9);
  EXPECT_NEAR(c->second, 200 + 50 * 2 / 10.0, 1e-9);
  // A pixel ratio of 2 sampled at factor 2 reads one logical pixel per sample.
  v.bearing = 0;
  v.pixel_ratio = 2;
  c = sample_to_cell(r, v, {}, 2, 100, 50);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->first, 100, 1e-9);
}

TEST(MapRaster, SameSystemShortcutReadsOnlyPlainEpsgTexts) {
  struct Case {
    std::string_view id;
    std::optional<unsigned> want;
  };
  const Case cases[] = {{"EPSG:32633", 32633}, {"EPSG:+32633", 32633}, {"EPSG:99999", std::nullopt},
                        {"EPSG:-1", std::nullopt}, {"EPSG:", std::nullopt}, {"epsg:4326", std::nullopt},
                        {"EPSG:65535", 65535}};
  for (const auto& c : cases) EXPECT_EQ(epsg_of_view_id(c.id), c.want) << c.id;
}

TEST(MapRaster, GridCellsLandOnTheirPixelsWithAMinMaxStretch) {
  auto r = mercator_grid();
  auto canvas = draw(r, min_max_grey(), grid_view());
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const uint8_t g = grey_of(j * 4 + i, 0, 15);
      for (auto [dx, dy] : {std::pair{50, 50}, std::pair{1, 1}, std::pair{98, 98}}) {
        Rgba8 p = canvas.pixmap().pixel(100 * i + dx, 100 * j + dy);
        EXPECT_NEAR(p.r, g, 1) << i << "," << j;
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.a, 255);
      }
    }
}

TEST(MapRaster, NoDataNaNAndMaskedCellsStayTransparent) {
  std::vector<float> v(16, 5.0f);
  v[0] = -9999;                          // no data
  v[1] = std::nanf("");                  // not a number
  v[2] = 12;                             // outside the mask's range
  v[3] = std::numeric_limits<float>::infinity();
  auto r = make(4, 4, {v}, {0, 400, 100, -100}, data::Crs::web_mercator(), -9999.0);
  auto style = min_max_grey();
  style.mask.min = 0;
  style.mask.max = 10;
  style.mask.inside = false;
  auto canvas = draw(r, style, grid_view());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(canvas.pixmap().pixel(100 * i + 50, 50).a, 0) << i;
  EXPECT_EQ(canvas.pixmap().pixel(50, 150).a, 255);
  // Hiding the inside instead keeps 12 and hides 5.
  style.mask.inside = true;
  canvas = draw(r, style, grid_view());
  EXPECT_EQ(canvas.pixmap().pixel(250, 50).a, 255);
  EXPECT_EQ(canvas.pixmap().pixel(50, 150).a, 0);
}

TEST(MapRaster, ThreeBandImagesAndPalettesKeepTheirColours) {
  // A UInt8 RGB image: no stretch, the bytes are the colours.
  std::vector<float> red(16), green(16), blue(16);
  for (int i = 0; i < 16; ++i) red[i] = i * 16, green[i] = 255 - i * 16, blue[i] = (i % 2) * 200;
  auto rgb = make(4, 4, {red, green, blue}, {0, 400, 100, -100}, data::Crs::web_mercator(), std::nullopt,
                  dr::ColourModel::rgb(false), "UInt8");
  auto style = map::RasterStyle::default_for(rgb, {});
  ASSERT_TRUE(std::holds_alternative<map::RgbRenderer>(style.renderer.v));
  auto canvas = draw(rgb, style, grid_view());
  for (int k : {0, 5, 10, 15}) {
    Rgba8 p = canvas.pixmap().pixel(100 * (k % 4) + 30, 100 * (k / 4) + 70);
    EXPECT_EQ(p, (Rgba8{static_cast<uint8_t>(k * 16), static_cast<uint8_t>(255 - k * 16),
                        static_cast<uint8_t>((k % 2) * 200), 255}))
        << k;
  }
  // A paletted image: indices through the file's colour table; index 3 is see-through.
  std::vector<float> idx(16);
  for (int i = 0; i < 16; ++i) idx[i] = static_cast<float>(i % 4);
  std::vector<uint32_t> table = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0x00ffffffu};  // red, green, blue, clear
  auto pal = make(4, 4, {idx}, {0, 400, 100, -100}, data::Crs::web_mercator(), std::nullopt,
                  dr::ColourModel::palette(table), "UInt8");
  auto pstyle = map::RasterStyle::default_for(pal, {});
  ASSERT_TRUE(std::holds_alternative<map::ColormapRenderer>(pstyle.renderer.v));
  canvas = draw(pal, pstyle, grid_view());
  EXPECT_EQ(canvas.pixmap().pixel(50, 50), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(canvas.pixmap().pixel(150, 250), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(canvas.pixmap().pixel(250, 350), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(canvas.pixmap().pixel(350, 150).a, 0);
}

TEST(MapRaster, RgbaAlphaBandIsPremultiplied) {
  std::vector<float> c(16, 200), a(16, 128);
  a[5] = 0;
  auto r = make(4, 4, {c, c, c, a}, {0, 400, 100, -100}, data::Crs::web_mercator(), std::nullopt,
                dr::ColourModel::rgb(true), "UInt8");
  auto canvas = draw(r, map::RasterStyle::default_for(r, {}), grid_view());
  // alpha (255 x 128 + 127) / 255 = 128; colour (200 x 128 + 127) / 255 = 100.
  EXPECT_EQ(canvas.pixmap().pixel(50, 50), (Rgba8{100, 100, 100, 128}));
  EXPECT_EQ(canvas.pixmap().pixel(150, 150).a, 0);
}

TEST(MapRaster, FlatPlaneHillshadeMatchesTheSunHeight) {
  auto r = make(8, 8, {std::vector<float>(64, 300)}, {0, 800, 100, -100}, data::Crs::web_mercator());
  map::RasterStyle style;
  style.renderer.v = map::ShadedReliefRenderer{};
  RenderView v{800, 800, 1, 400, 400, 1, 0, 0, 0};
  // cos 45 x 255 = 180.3 -> shade 180; light 0.25 + 0.75 x 180 / 255 on white = 198.75 -> 199.
  auto canvas = draw(r, style, v);
  EXPECT_EQ(canvas.pixmap().pixel(400, 400), (Rgba8{199, 199, 199, 255}));
  EXPECT_EQ(canvas.pixmap().pixel(5, 5), (Rgba8{199, 199, 199, 255}));  // the border lit like the plane
  std::get<map::ShadedReliefRenderer>(style.renderer.v).altitude = 90;
  canvas = draw(r, style, v);
  EXPECT_EQ(canvas.pixmap().pixel(400, 400), (Rgba8{255, 255, 255, 255}));
}

TEST(MapRaster, UtmRasterLandsWhereCs2csPutsIt) {
  // A 20 x 20 grid of 100 m cells in UTM zone 33N from (499000, 5001000);
  // each cell holds column + 100 x row.
  std::vector<float> v(400);
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) v[j * 20 + i] = static_cast<float>(i + 100 * j);
  auto r = make(20, 20, {v}, {499000, 5001000, 100, -100}, data::Crs::epsg(32633));
  map::RasterStyle style;
  style.renderer.v = map::UniqueValuesRenderer{};  // nearest cells, values read back below
  // cs2cs EPSG:32633 EPSG:3857: the centre of cell (10, 10), (500050, 4999950), is
  // (1669863.171123, 5645644.728321); the centre of cell (3, 15), (499350, 4999450),
  // is (1668871.914437, 5644934.243540).
  RenderView view{400, 300, 1, 1669863.171123, 5645644.728321, 10, 0, 0, 0};
  const double sx = 200 + (1668871.914437 - 1669863.171123) / 10, sy = 150 - (5644934.243540 - 5645644.728321) / 10;
  auto at = [&](double x, double y) { return sample_to_cell(r, view, {}, 1, x, y); };
  auto centre = at(200, 150);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->first, 10.5, 0.01);
  EXPECT_NEAR(centre->second, 10.5, 0.01);
  auto other = at(sx, sy);
  ASSERT_TRUE(other);
  EXPECT_NEAR(other->first, 3.5, 0.01);
  EXPECT_NEAR(other->second, 15.5, 0.01);

  // Drawn: the pixels there carry those cells' colours.
  std::get<map::UniqueValuesRenderer>(style.renderer.v).values = {
      {310, map::Rgba{0, 0, 255, 255}}, {1010, map::Rgba{255, 0, 0, 255}}, {1503, map::Rgba{0, 255, 0, 255}}};
  auto canvas = draw(r, style, view);
  EXPECT_EQ(canvas.pixmap().pixel(200, 150), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(canvas.pixmap().pixel(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)), (Rgba8{0, 255, 0, 255}));
  // Outside the raster (1.4 km west of the view centre is past its west edge) nothing is drawn.
  EXPECT_EQ(canvas.pixmap().pixel(200 - 140, 150).a, 0);
}

TEST(MapRaster, ThreadedDrawingGivesTheSamePictureAsOneThread) {
  // A 300 x 200 geographic DEM drawn bilinear into a 640 x 480 frame (over
  // the 65,536-pixel threshold) with a pixel ratio of 1.25.
  std::vector<float> dem(300 * 200);
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 300; ++i)
      dem[j * 300 + i] = static_cast<float>(1200 + 800 * std::sin(i / 23.0) * std::cos(j / 17.0) + j);
  dem[5000] = -32768;
  auto r = make(300, 200, {dem}, {5.9, 47.8, 0.01, -0.01}, data::Crs::wgs84(), -32768.0);
  auto style = map::RasterStyle::default_for(r, {});
  style.resampling = map::Resampling::Bilinear;
  const double cx = 7.4 * std::numbers::pi / 180 * kR;
  const double cy = std::log(std::tan(std::numbers::pi / 4 + 46.8 * std::numbers::pi / 360)) * kR;
  RenderView v{512, 384, 1.25, cx, cy, 500, 0, 0, 0};
  RasterDrawOptions one;
  one.threads = 1;
  RasterDrawOptions eight;
  eight.threads = 8;
  auto a = draw(r, style, v, one);
  auto b = draw(r, style, v, eight);
  ASSERT_EQ(a.pixmap().data().size(), b.pixmap().data().size());
  EXPECT_TRUE(std::equal(a.pixmap().data().begin(), a.pixmap().data().end(), b.pixmap().data().begin()));
  size_t drawn = 0;
  for (size_t i = 3; i < a.pixmap().data().size(); i += 4) drawn += a.pixmap().data()[i] != 0;
  EXPECT_GT(drawn, 100000u);
}

TEST(MapRaster, WorldRasterBlendsAcrossTheDateLine) {
  // 36 x 18 cells of 10 degrees, each holding its column. Bilinear at
  // longitude 179.5 (column 35.95) takes its right neighbours from column 0:
  // 35 + (0 - 35) x 0.45 = 19.25, stretched over 0..35 to byte 140.
  std::vector<float> v(36 * 18);
  for (int j = 0; j < 18; ++j)
    for (int i = 0; i < 36; ++i) v[j * 36 + i] = static_cast<float>(i);
  auto r = make(36, 18, {v}, {-180, 90, 10, -10}, data::Crs::wgs84());
  auto style = min_max_grey();
  style.resampling = map::Resampling::Bilinear;
  const double res = 10 * std::numbers::pi / 180 * kR / 50;  // 50 pixels per 10 degrees
  RenderView view{400, 200, 1, 170 * std::numbers::pi / 180 * kR, 0, res, 0, 0, 0};
  auto canvas = draw(r, style, view);
  EXPECT_NEAR(canvas.pixmap().pixel(247, 100).r, 140, 1);
  // Longitude 165 (column 34.5) sits on a cell centre: 34 / 35 x 255 = 248.
  EXPECT_NEAR(canvas.pixmap().pixel(174, 100).r, 248, 1);
}

TEST(MapRaster, HighDensityViewsSampleLogicalPixelsAndScaleUp) {
  auto r = mercator_grid();
  RenderView v = grid_view();
  v.pixel_ratio = 2;
  auto canvas = draw(r, min_max_grey(), v);
  ASSERT_EQ(canvas.width(), 800u);
  EXPECT_NEAR(canvas.pixmap().pixel(2 * 150, 2 * 250).r, grey_of(9, 0, 15), 1);
  EXPECT_NEAR(canvas.pixmap().pixel(799, 799).r, 255, 1);
  // Half opacity halves the premultiplied colour.
  RasterDrawOptions half;
  half.opacity = 0.5f;
  canvas = draw(r, min_max_grey(), grid_view(), half);
  Rgba8 p = canvas.pixmap().pixel(350, 350);
  EXPECT_NEAR(p.a, 128, 1);
  EXPECT_NEAR(p.r, 128, 1);
}

TEST(MapRaster, DynamicRangeStretchesOverTheValuesInView) {
  // Values 0..1000 across the raster; the view shows the cells of 10 and 20 only.
  std::vector<float> v = {0, 10, 20, 1000};
  auto r = make(4, 1, {v}, {0, 100, 100, -100}, data::Crs::web_mercator());
  auto style = min_max_grey();
  style.dra = true;
  RenderView view{200, 100, 1, 200, 50, 1, 0, 0, 0};
  auto canvas = draw(r, style, view);
  EXPECT_EQ(canvas.pixmap().pixel(50, 50).r, 0);
  EXPECT_EQ(canvas.pixmap().pixel(150, 50).r, 255);
}

TEST(MapRaster, RotatedRasterTurnsClockwiseAboutItsFootprint) {
  // Two cells side by side, rotated by 450 (90) degrees: the left cell ends up on top.
  auto r = make(2, 1, {{0, 1}}, {0, 100, 100, -100}, data::Crs::web_mercator());
  map::RasterStyle style;
  map::UniqueValuesRenderer u;
  u.values = {{0, map::Rgba{255, 0, 0, 255}}, {1, map::Rgba{0, 0, 255, 255}}};
  style.renderer.v = u;
  style.rotation = 450;
  RenderView view{200, 200, 1, 100, 50, 1, 0, 0, 0};
  auto canvas = draw(r, style, view);
  EXPECT_EQ(canvas.pixmap().pixel(100, 20), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(canvas.pixmap().pixel(100, 80 + 60), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(canvas.pixmap().pixel(20, 50).a, 0);
}

TEST(MapRaster, ViewsInTheRastersOwnSystemAndColourRamps) {
  // The UTM grid of cell values column + 100 x row, in a map shown in UTM
  // zone 33N itself: map units are raster units, so 10 m pixels step a tenth
  // of a cell.
  std::vector<float> v(400);
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) v[j * 20 + i] = static_cast<float>(i + 100 * j);
  auto r = make(20, 20, {v}, {499000, 5001000, 100, -100}, data::Crs::epsg(32633));
  auto proj = map::MapProjection::build("EPSG:32633");
  ASSERT_TRUE(proj) << proj.error();
  RenderView view{400, 300, 1, 500050, 4999950, 10, 0, 0, 0};
  RasterViewProjection ctx{proj->get(), "EPSG:32633"};
  auto cell = sample_to_cell(r, view, ctx, 1, 200 + 70, 150 + 50);
  ASSERT_TRUE(cell);
  EXPECT_NEAR(cell->first, 10.5 + 7, 1e-6);
  EXPECT_NEAR(cell->second, 10.5 + 5, 1e-6);
  // A Viridis stretch over the values 0..1919: the lowest cell takes the
  // ramp's first colour, the highest its last.
  map::RasterStyle style;
  style.renderer.v = map::StretchRenderer{0, map::Ramp(map::BuiltInRamp::Viridis), false};
  style.stretch.kind = map::Stretch::Kind::MinMax;
  auto c = Canvas::create(400, 300);
  ASSERT_TRUE(draw_raster_layer(*c, r, style, nullptr, view, ctx, {}));
  // Cell (0, 0) lies 10.5 cells west and north of the centre: pixel 200 - 105 + 5.
  const map::Rgba lo = map::Ramp(map::BuiltInRamp::Viridis).color_at(0);
  const map::Rgba hi = map::Ramp(map::BuiltInRamp::Viridis).color_at(1);
  EXPECT_EQ(c->pixmap().pixel(100, 50), (Rgba8{lo.r, lo.g, lo.b, 255}));
  // Cell (19, 19) is 8.5 cells east and south: pixel 200 + 85 + 5.
  EXPECT_EQ(c->pixmap().pixel(290, 240), (Rgba8{hi.r, hi.g, hi.b, 255}));
}

}  // namespace map_raster_test

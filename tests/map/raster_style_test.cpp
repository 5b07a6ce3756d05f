// Raster layer styles: the default style of a new raster, display ranges,
// masks, names typed by users, the pixel colour lookup and the legend.
#include <gtest/gtest.h>

#include <cmath>

#include "data/raster/raster_data.hpp"
#include "map/raster_colour.hpp"
#include "map/raster_legend.hpp"
#include "map/raster_part.hpp"
#include "map/raster_style.hpp"
#include "map/view_names.hpp"

using namespace tolvane;
using namespace tolvane::map;
namespace dr = tolvane::data::raster;

namespace {

dr::RasterData raster_of(std::vector<std::vector<float>> bands, std::string type = "Float32",
                         dr::ColourModel colours = dr::ColourModel::grey(), std::optional<double> nodata = {}) {
  const uint32_t n = static_cast<uint32_t>(bands.empty() ? 0 : bands[0].size());
  auto r = dr::RasterData::from_cells("r", n, 1, std::move(bands), {10, 50, 0.01, -0.01}, data::Crs::wgs84(), nodata,
                                      std::move(colours), std::move(type));
  EXPECT_TRUE(r);
  return std::move(*r);
}

std::vector<float> counting(int n, float from = 0) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

std::optional<Rgba> colour_of(const RasterColouring& c, std::initializer_list<float> values, bool shade = false,
                              uint8_t s = 0) {
  std::vector<float> v(values);
  return c.masked_pixel_colour(v, shade, s);
}

}  // namespace

TEST(RasterStyle, DefaultStyleFollowsColoursBandsAndValues) {
  auto grey = [](const RasterStyle& s) { return std::holds_alternative<StretchRenderer>(s.renderer.v); };
  auto unique = [](const RasterStyle& s) { return std::holds_alternative<UniqueValuesRenderer>(s.renderer.v); };
  // Int16 with 12 distinct values: unique values; with 17: a stretch.
  auto twelve = raster_of({counting(12)}, "Int16");
  auto s12 = RasterStyle::default_for(twelve, {});
  ASSERT_TRUE(unique(s12));
  EXPECT_EQ(std::get<UniqueValuesRenderer>(s12.renderer.v).values.size(), 12u);
  EXPECT_EQ(std::get<UniqueValuesRenderer>(s12.renderer.v).values[3].colour,
            Ramp(BuiltInRamp::Harbour).categorical_color(3, 12));
  auto seventeen = RasterStyle::default_for(raster_of({counting(17)}, "Int16"), {});
  EXPECT_TRUE(grey(seventeen));
  EXPECT_EQ(seventeen.stretch, Stretch::percent_clip(0.5, 0.5));
  // Few whole values in a Float32 band still stretch.
  EXPECT_TRUE(grey(RasterStyle::default_for(raster_of({counting(3)}), {})));
  // Three UInt8 colour bands: no stretch; three Float32 bands: a percent clip.
  auto rgb8 = RasterStyle::default_for(raster_of({counting(4), counting(4), counting(4)}, "UInt8",
                                                 dr::ColourModel::rgb(false)),
                                       {});
  EXPECT_TRUE(std::holds_alternative<RgbRenderer>(rgb8.renderer.v));
  EXPECT_EQ(rgb8.stretch.kind, Stretch::Kind::None);
  auto rgbf = RasterStyle::default_for(raster_of({counting(4), counting(4), counting(4)}), {});
  EXPECT_TRUE(std::holds_alternative<RgbRenderer>(rgbf.renderer.v));
  EXPECT_EQ(rgbf.stretch.kind, Stretch::Kind::PercentClip);
  // A palette: the file's colour table.
  auto pal = RasterStyle::default_for(
      raster_of({counting(2)}, "UInt8", dr::ColourModel::palette({0xff0000ffu, 0xff00ff00u})), {});
  EXPECT_TRUE(std::holds_alternative<ColormapRenderer>(pal.renderer.v));
  // The caller's defaults reach only continuous single bands.
  RasterStyleDefaults d;
  d.invert = true;
  d.resampling = Resampling::Bilinear;
  auto inverted = RasterStyle::default_for(raster_of({counting(40)}), d);
  EXPECT_TRUE(std::get<StretchRenderer>(inverted.renderer.v).invert);
  EXPECT_EQ(inverted.resampling, Resampling::Bilinear);
}

TEST(RasterStyle, FittingToAnotherRasterLowersBandsAndDropsAMissingPalette) {
  RasterStyle s;
  s.renderer.v = RgbRenderer{2, 3, 4};
  s.fit_to_raster(raster_of({counting(3), counting(3)}));
  EXPECT_EQ(std::get<RgbRenderer>(s.renderer.v), (RgbRenderer{1, 1, 1}));
  RasterStyle c;
  c.renderer.v = ColormapRenderer{};
  c.fit_to_raster(raster_of({counting(40)}));
  EXPECT_TRUE(std::holds_alternative<StretchRenderer>(c.renderer.v));
}

TEST(RasterStyle, DisplayRanges) {
  auto r = raster_of({counting(101)});  // 0..100
  const auto& st = r.bands[0].stats;
  Stretch none;
  EXPECT_EQ(RasterStyle::stretch_range(none, 0, st, "UInt8").high, 255);
  EXPECT_EQ(RasterStyle::stretch_range(none, 0, st, "Int16").high, 100);
  // A percent clip of 0 at the bottom is the minimum; 10 % walks the histogram.
  auto pc = RasterStyle::stretch_range(Stretch::percent_clip(0, 10), 0, st, "Float32");
  EXPECT_EQ(pc.low, 0);
  EXPECT_NEAR(pc.high, 100.0 / 255 * std::ceil(0.9 * 255 - 1e-9), 100.0 / 255 + 1e-9);
  // Two standard deviations past the minimum stop at it.
  Stretch sd;
  sd.kind = Stretch::Kind::StandardDeviation;
  sd.n = 2;
  auto sr = RasterStyle::stretch_range(sd, 0, st, "Float32");
  EXPECT_EQ(sr.low, 0);
  EXPECT_EQ(sr.high, 100);
  // Per-channel custom pairs go to red, green and blue.
  Stretch custom;
  custom.kind = Stretch::Kind::Custom;
  custom.min = 1, custom.max = 2;
  custom.bands = std::array<std::pair<double, double>, 3>{{{10, 20}, {30, 40}, {50, 60}}};
  EXPECT_EQ(RasterStyle::stretch_range(custom, 1, st, "Float32").low, 30);
  custom.bands.reset();
  EXPECT_EQ(RasterStyle::stretch_range(custom, 1, st, "Float32").low, 1);
  // A band without values clips to (min, min).
  auto empty = RasterStyle::stretch_range(Stretch::percent_clip(0.5, 0.5), 0, dr::BandStats{}, "Float32");
  EXPECT_EQ(empty.low, empty.high);
}

TEST(RasterStyle, MasksHideValuesAndDescribeThemselves) {
  RasterMask m;
  m.min = 1, m.max = 5, m.inside = true;
  for (double v : {1.0, 3.0, 5.0}) EXPECT_TRUE(m.hides(v)) << v;
  for (double v : {0.5, 6.0}) EXPECT_FALSE(m.hides(v)) << v;
  m.inside = false;
  EXPECT_TRUE(m.hides(0.5));
  EXPECT_FALSE(m.hides(3));
  EXPECT_EQ(m.describe(), "outside 1 to 5");
  RasterMask values;
  values.values = {-9999, 0.1, 255};
  EXPECT_TRUE(values.hides(0.1f));  // compared as 32-bit floats
  EXPECT_TRUE(values.hides(-0.0) == values.hides(0.0));
  values.min = 2.5;
  values.inside = true;
  EXPECT_EQ(values.describe(), "-9999, 0.1, 255; \u2265 2.5");
  // The legend's reading: NaN is shown, a listed value hidden even with invert.
  RasterMask legend;
  legend.min = 0, legend.max = 10, legend.inside = true;
  EXPECT_TRUE(legend.shows(11));
  EXPECT_TRUE(legend.shows(-1));
  EXPECT_FALSE(legend.shows(5));
  EXPECT_TRUE(legend.shows(std::nan("")));
  legend.values = {11};
  EXPECT_FALSE(legend.shows(11));
}

TEST(RasterStyle, NamesTypedByUsers) {
  struct Case {
    std::string_view text;
    std::optional<Stretch::Kind> want;
  };
  const Case stretches[] = {{"percentClip", Stretch::Kind::PercentClip}, {" Percent Clip ", Stretch::Kind::PercentClip},
                            {"PERCENT_CLIP", Stretch::Kind::PercentClip}, {"Minimum Maximum", Stretch::Kind::MinMax},
                            {"std-dev", Stretch::Kind::StandardDeviation},
                            {"histogram equalization", Stretch::Kind::HistogramEqualize},
                            {"none", Stretch::Kind::None}, {"linear", std::nullopt}};
  for (const auto& c : stretches) {
    auto s = Stretch::parse(c.text, {}, {}, {}, {}, {}, nullptr);
    EXPECT_EQ(s ? std::optional(s->kind) : std::nullopt, c.want) << c.text;
  }
  EXPECT_EQ(Stretch::parse("percentclip", 70.0, {}, {}, {}, {}, nullptr)->low, 49);
  EXPECT_FALSE(Stretch::parse("custom", {}, {}, {}, 1.0, {}, nullptr));
  dr::BandStats st;
  st.max = 9;
  EXPECT_EQ(Stretch::parse("Custom Min/Max", {}, {}, {}, 1.0, {}, &st)->max, 9);
  EXPECT_EQ(Stretch::parse("stddev", {}, {}, 50.0, {}, {}, nullptr)->n, 10);
  EXPECT_EQ(Stretch::parse("percentClip", {}, {}, {}, {}, {}, nullptr)->display_name(), "Percent Clip");

  struct R {
    std::string_view text;
    std::optional<Resampling> want;
  };
  const R resamplings[] = {{"Nearest", Resampling::Nearest}, {"NEAREST NEIGHBOR", Resampling::Nearest},
                           {"n", Resampling::Nearest},       {"", Resampling::Nearest},
                           {"bi", Resampling::Bilinear},     {"Bilinear", Resampling::Bilinear},
                           {"linear", std::nullopt}};
  for (const auto& c : resamplings) EXPECT_EQ(raster::parse_resampling(c.text), c.want) << c.text;
}

TEST(RasterColour, TablesMapValuesToColours) {
  // Byte data through the 256-entry table; a flat band maps to the middle.
  auto r = raster_of({counting(256)}, "UInt8");
  RasterStyle grey;
  grey.renderer.v = StretchRenderer{};
  auto c = colour_table(grey, r, nullptr);
  EXPECT_EQ(colour_of(c, {0})->r, 0);
  EXPECT_EQ(colour_of(c, {255})->r, 255);
  EXPECT_FALSE(colour_of(c, {std::nanf("")}));
  auto flat = raster_of({std::vector<float>(4, 7)});
  EXPECT_EQ(colour_of(colour_table(grey, flat, nullptr), {7})->r, 128);
  // Inverted: the low end takes the ramp's last colour.
  std::get<StretchRenderer>(grey.renderer.v).invert = true;
  EXPECT_EQ(colour_of(colour_table(grey, r, nullptr), {0})->r, 255);
  // Contrast -100 flattens every channel to 127.5 + brightness offset.
  RasterStyle adj;
  adj.renderer.v = StretchRenderer{};
  adj.contrast = -100;
  adj.brightness = 10;
  auto ca = colour_table(adj, r, nullptr);
  EXPECT_EQ(colour_of(ca, {0})->r, 153);  // round(127.5 + 25.5)
  EXPECT_EQ(colour_of(ca, {200})->g, 153);
  adj.contrast = 0, adj.brightness = 0, adj.gamma = 0;  // gamma 0 acts as 0.1
  EXPECT_EQ(colour_table(adj, r, nullptr).adjustment[128],
            static_cast<uint8_t>(std::lround(255 * std::pow(128 / 255.0, 10.0))));
}

TEST(RasterColour, EachColouringKind) {
  auto r = raster_of({counting(8), counting(8, 100), counting(8, 200)});
  // RGB: a missing red is 0, all three missing is no colour.
  RasterStyle rgb;
  rgb.renderer.v = RgbRenderer{};
  rgb.stretch.kind = Stretch::Kind::MinMax;
  auto c = colour_table(rgb, r, nullptr);
  auto p = colour_of(c, {std::nanf(""), 107, 200});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Rgba{0, 255, 0, 255}));
  EXPECT_FALSE(colour_of(c, {std::nanf(""), std::nanf(""), std::nanf("")}));
  // Classes: the first break at or above the value.
  RasterStyle cls;
  cls.renderer.v = ClassifyRenderer{0, ClassMethod::Manual, Ramp(BuiltInRamp::Viridis), {10, 20, 30}, 3};
  auto cc = colour_table(cls, r, nullptr);
  EXPECT_EQ(*colour_of(cc, {10}), Ramp(BuiltInRamp::Viridis).categorical_color(0, 3));
  EXPECT_EQ(*colour_of(cc, {10.5f}), Ramp(BuiltInRamp::Viridis).categorical_color(1, 3));
  EXPECT_EQ(*colour_of(cc, {99}), Ramp(BuiltInRamp::Viridis).categorical_color(2, 3));
  // Unique values match exactly.
  RasterStyle uv;
  UniqueValuesRenderer u;
  u.values = {{2, Rgba{1, 2, 3, 255}}};
  uv.renderer.v = u;
  auto cu = colour_table(uv, r, nullptr);
  EXPECT_TRUE(colour_of(cu, {2}));
  EXPECT_FALSE(colour_of(cu, {2.5f}));
  // Palette indices truncate; outside the table is no colour.
  auto pal = raster_of({counting(4)}, "UInt8", dr::ColourModel::palette({0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xff00ffffu}));
  RasterStyle cm;
  cm.renderer.v = ColormapRenderer{};
  auto cp = colour_table(cm, pal, nullptr);
  EXPECT_EQ(*colour_of(cp, {3.9f}), (Rgba{255, 255, 0, 255}));
  EXPECT_FALSE(colour_of(cp, {-1}));
  EXPECT_FALSE(colour_of(cp, {4}));
  // Shaded relief without a shade byte: 255 x 0.7794 = 199.
  RasterStyle hs;
  hs.renderer.v = ShadedReliefRenderer{};
  EXPECT_EQ(*colour_of(colour_table(hs, r, nullptr), {3}), (Rgba{199, 199, 199, 255}));
  // A mask hiding 0 empties those pixels.
  RasterStyle masked;
  masked.renderer.v = StretchRenderer{};
  masked.mask.values = {0};
  EXPECT_FALSE(colour_of(colour_table(masked, r, nullptr), {0}));
  EXPECT_TRUE(colour_of(colour_table(masked, r, nullptr), {1}));
}

TEST(RasterLegend, EachColouringGivesItsLegend) {
  auto layer = RasterLayer::from_raster_data(raster_of({counting(30, 2)}), "dem.tif");  // 2..31
  // Stretch: 256 colours from low to high.
  layer.style.renderer.v = StretchRenderer{};
  layer.style.stretch.kind = Stretch::Kind::MinMax;
  auto g = raster_legend(layer);
  ASSERT_TRUE(g);
  const auto& grad = std::get<RasterLegendGradient>(g->v);
  EXPECT_EQ(grad.colours.size(), 256u);
  EXPECT_EQ(grad.low, 2);
  EXPECT_EQ(grad.high, 31);
  EXPECT_EQ(grad.colours.front().r, 0);
  EXPECT_EQ(grad.colours.back().r, 255);
  // Classes: the band minimum below the first break starts the bounds.
  layer.style.renderer.v = ClassifyRenderer{0, ClassMethod::Manual, Ramp(BuiltInRamp::Viridis), {10, 20, 30}, 3};
  auto cl = std::get<RasterLegendClasses>(raster_legend(layer)->v);
  EXPECT_EQ(cl.bounds, (std::vector<double>{2, 10, 20, 30}));
  EXPECT_EQ(cl.colours.size(), 3u);
  auto high_min = RasterLayer::from_raster_data(raster_of({counting(30, 15)}), "x.tif");
  high_min.style.renderer = layer.style.renderer;
  auto cl2 = std::get<RasterLegendClasses>(raster_legend(high_min)->v);
  EXPECT_EQ(cl2.bounds, (std::vector<double>{10, 10, 20, 30}));
  EXPECT_EQ(cl2.colours[0], Ramp(BuiltInRamp::Viridis).categorical_color(0, 3));
  // Unique values: at most 64, hidden ones skipped before counting.
  UniqueValuesRenderer u;
  for (int i = 0; i < 100; ++i) u.values.push_back({double(i), Rgba{uint8_t(i), 0, 0, 255}});
  layer.style.renderer.v = u;
  layer.style.mask.values = {0, 1};
  auto e = std::get<std::vector<RasterLegendEntry>>(raster_legend(layer)->v);
  ASSERT_EQ(e.size(), 64u);
  EXPECT_EQ(e.front().value, 2);
  // RGB has none.
  layer.style.renderer.v = RgbRenderer{};
  EXPECT_FALSE(raster_legend(layer));
}

TEST(ViewNames, ColourVisionAndTerrainEncodings) {
  EXPECT_EQ(view::parse_color_vision("  Protanopia "), view::ColorVisionMode::Protanopia);
  EXPECT_EQ(view::parse_color_vision("ACHROMATOPSIA"), view::ColorVisionMode::Achromatopsia);
  EXPECT_FALSE(view::parse_color_vision(""));
  EXPECT_FALSE(view::parse_color_vision("colour-blind"));
  EXPECT_EQ(view::parse_terrain_encoding("Terrain-RGB"), view::TerrainEncoding::Mapbox);
  EXPECT_EQ(view::parse_terrain_encoding("MapTiler"), view::TerrainEncoding::Mapbox);
  EXPECT_EQ(view::parse_terrain_encoding("terrarium"), view::TerrainEncoding::Terrarium);
  EXPECT_FALSE(view::parse_terrain_encoding("terrain_rgb"));
}

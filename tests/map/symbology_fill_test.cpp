#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "map/symbology/fill.hpp"

namespace tolvane::map {
namespace {

using nlohmann::json;
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

FillLayer read(const char* text) {
  auto f = FillLayer::deserialize(json::parse(text));
  EXPECT_TRUE(f) << text << ": " << (f ? "" : f.error());
  return f ? *f : FillLayer{};
}

TEST(FillRecord, DefaultsOfEveryVariant) {
  EXPECT_EQ(read(R"({"color": null})"), FillLayer{});
  EXPECT_EQ(read("{}"), FillLayer{});
  EXPECT_EQ(read(R"({"pattern": {"kind": "hatch"}})").pattern, FillPattern{HatchFill{}});
  auto dots = std::get<DotsFill>(read(R"({"pattern": {"kind": "dots"}})").pattern.v);
  EXPECT_EQ(dots, DotsFill{});
  EXPECT_EQ(dots.spacing, (std::array<float, 2>{8, 8}));
  auto g = std::get<GradientFill>(read(R"({"pattern": ["gradient"]})").pattern.v);
  EXPECT_EQ(g.from, (GradientPoint{false, 0.5f, 0}));
  EXPECT_EQ(g.to, (GradientPoint{false, 0.5f, 1}));
  EXPECT_EQ(g.color2, (Rgba{255, 255, 255, 255}));
  auto unknown_keys = read(R"({"pattern": {"kind": "hatch", "spacing": 4, "colour": "x"}, "z": 1})");
  EXPECT_EQ(std::get<HatchFill>(unknown_keys.pattern.v).spacing, 4.0f);
}

TEST(FillRecord, ReadsEveryFieldForm) {
  auto f = read(R"([[1,2,3,4], {"kind":"gradient","shape":{"radial":null},"spread":2,
      "from":"centroid","to":[0.2,0.8],"discrete":true,"angle":15,"inView":true,
      "stops":[{"at":0.5,"color":[9,9,9,9]},[0.25,[1,1,1,1]]]}])");
  EXPECT_EQ(f.color, (Rgba{1, 2, 3, 4}));
  auto g = std::get<GradientFill>(f.pattern.v);
  EXPECT_EQ(g.shape, GradientShape::Radial);
  EXPECT_EQ(g.spread, GradientSpread::Repeat);
  EXPECT_TRUE(g.from.centroid);
  ASSERT_EQ(g.stops.count, 2);
  EXPECT_EQ(g.stops.items[0].at, 0.25f);  // sorted
  auto d = std::get<DotsFill>(read(R"({"pattern":{"kind":"dots","marker":{"Char":{"ch":"\u2605","font":" Noto "}},
      "outline":[0,0,0,255],"outlineWidth":1}})").pattern.v);
  EXPECT_EQ(d.marker.kind, MarkerShape::Kind::Char);
  EXPECT_EQ(d.marker.glyph.font, "Noto");
  auto s = std::get<ShapeburstFill>(read(R"({"pattern":{"kind":"shapeburst","distance":null,"blur":4}})").pattern.v);
  EXPECT_EQ(s.distance, std::nullopt);
  EXPECT_EQ(s.blur, 4);
}

TEST(FillRecord, UnreadableLayersDropOutOfTheirList) {
  const char* bad[] = {
      R"({"pattern": {"kind": "Hatch"}})",
      R"({"pattern": {"kind": "dots", "spacing": 4}})",
      R"({"pattern": {"kind": "shapeburst", "blur": 4.5}})",
      R"({"pattern": {"kind": "shapeburst", "blur": 300}})",
      R"({"pattern": {"kind": "gradient", "from": [0.2]}})",
      R"({"pattern": {"kind": "gradient", "from": "Centroid"}})",
      R"({"color": [1, 2, 3]})",
      R"({"color": "#ff0000"})",
      R"({"pattern": "hatch"})",
      R"({"pattern": null})",
      R"({"pattern": {"spacing": 3}})",
      R"({"pattern": []})",
      R"({"pattern": ["solid", 1]})",
      R"([null, {"kind":"solid"}, 3])",
      R"({"pattern": {"kind": "dots", "marker": "circle"}})",
      R"({"pattern": {"kind": "dots", "marker": {"Char": {"ch": "ab"}}}})",
      R"("solid")",
  };
  json list = json::array();
  list.push_back(json::parse(R"({"color":[1,1,1,255]})"));
  for (const char* b : bad) {
    EXPECT_FALSE(FillLayer::deserialize(json::parse(b))) << b;
    list.push_back(json::parse(b));
  }
  list.push_back(json::parse(R"({"color":[2,2,2,255]})"));
  auto kept = FillLayer::read_list(list);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].color, (Rgba{1, 1, 1, 255}));
  EXPECT_EQ(kept[1].color, (Rgba{2, 2, 2, 255}));
}

TEST(FillRecord, ListsKeepEightAndStopsSixteen) {
  json list = json::array();
  for (int i = 0; i < 10; ++i) list.push_back(json::object());
  EXPECT_EQ(FillLayer::read_list(list).size(), 8u);

  json stops = json::array();
  for (int i = 19; i >= 0; --i) stops.push_back(json::array({i / 20.0, json::array({i, 0, 0, 255})}));
  stops[0][0] = 1.5;
  stops[1][0] = -1;
  auto g = std::get<GradientFill>(read(json({{"pattern", {{"kind", "gradient"}, {"stops", stops}}}}).dump().c_str()).pattern.v);
  ASSERT_EQ(g.stops.count, 16);
  EXPECT_EQ(g.stops.items[0].at, 0.0f);
  EXPECT_EQ(g.stops.items[0].color.r, 18);  // -1 clamped to 0 sorts first
  EXPECT_EQ(g.stops.items[15].at, 1.0f);
  for (size_t i = 1; i < 16; ++i) EXPECT_LE(g.stops.items[i - 1].at, g.stops.items[i].at);
  auto eq = FillStops::from_stops({{0.5f, Rgba{1, 0, 0, 255}}, {0.5f, Rgba{2, 0, 0, 255}}, {nan, {}}});
  ASSERT_EQ(eq.count, 2);
  EXPECT_EQ(eq.items[0].color.r, 1);
}

TEST(FillRecord, WritesEveryDefaultAndReadsBack) {
  std::vector<FillLayer> layers = {
      FillLayer{}, FillLayer{Rgba{1, 2, 3, 4}, FillPattern{HatchFill{30, 5, 2, 1}}},
      FillLayer{std::nullopt, FillPattern{DotsFill{}}}, FillLayer{std::nullopt, FillPattern{GradientFill{}}},
      FillLayer{std::nullopt, FillPattern{ShapeburstFill{Rgba{0, 0, 0, 0}, FillStops::from_stops({{0.3f, Rgba{5, 5, 5, 5}}}), true, 12.5f, 3, true}}},
  };
  auto text = FillLayer::write_list(layers).dump();
  EXPECT_NE(text.find(R"({"color":null,"pattern":{"kind":"solid"}})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pattern":{"kind":"hatch","angle":30.0,"spacing":5.0,"width":2.0,"offset":1.0})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"kind":"dots","marker":"Circle","size":3.0,"outline":null,"outlineWidth":0.0,"spacing":[8.0,8.0],"displacement":[0.0,0.0],"offset":[0.0,0.0]})"), std::string::npos) << text;
  EXPECT_EQ(FillLayer::read_list(json::parse(text)), layers);
}

TEST(FillClamp, ForcesPatternsIntoRange) {
  auto clamp = [](FillPattern p) { return FillPattern::clamp(FillLayer{std::nullopt, std::move(p)}).pattern; };
  auto h = std::get<HatchFill>(clamp(FillPattern{HatchFill{-30, 0.2f, nan, 0}}).v);
  EXPECT_EQ(h.angle, 330.0f);
  EXPECT_EQ(h.spacing, 1.0f);
  EXPECT_EQ(h.width, 1.0f);
  h = std::get<HatchFill>(clamp(FillPattern{HatchFill{725, nan, 80, 0}}).v);
  EXPECT_EQ(h.angle, 5.0f);
  EXPECT_EQ(h.spacing, 8.0f);
  EXPECT_EQ(h.width, 50.0f);
  h = std::get<HatchFill>(clamp(FillPattern{HatchFill{inf, inf, 1, 0}}).v);
  EXPECT_EQ(h.angle, 0.0f);
  EXPECT_EQ(h.spacing, 500.0f);

  DotsFill d;
  d.spacing = {10, 4};
  d.displacement = {-3, 9};
  auto dc = std::get<DotsFill>(clamp(FillPattern{d}).v);
  EXPECT_EQ(dc.displacement, (std::array<float, 2>{7, 1}));
  d.displacement = {10, 4};
  EXPECT_EQ(std::get<DotsFill>(clamp(FillPattern{d}).v).displacement, (std::array<float, 2>{0, 0}));
  d.spacing = {nan, 4};
  d.displacement = {-3, 0};
  dc = std::get<DotsFill>(clamp(FillPattern{d}).v);
  EXPECT_EQ(dc.spacing[0], 8.0f);
  EXPECT_EQ(dc.displacement[0], 5.0f);

  GradientFill g;
  g.from = {false, 12, -0.25f};
  g.to = {false, nan, 0.3f};
  auto gc = std::get<GradientFill>(clamp(FillPattern{g}).v);
  EXPECT_EQ(gc.from, (GradientPoint{false, 10, -0.25f}));
  EXPECT_EQ(gc.to, (GradientPoint{false, 0.5f, 0.3f}));
  g.from = {true, 99, 99};
  EXPECT_TRUE(std::get<GradientFill>(clamp(FillPattern{g}).v).from.centroid);

  ShapeburstFill s;
  s.distance = 2500;
  s.blur = 40;
  auto sc = std::get<ShapeburstFill>(clamp(FillPattern{s}).v);
  EXPECT_EQ(sc.distance, 1000.0f);
  EXPECT_EQ(sc.blur, 17);
  s.distance = inf;
  EXPECT_EQ(std::get<ShapeburstFill>(clamp(FillPattern{s}).v).distance, std::nullopt);
}

TEST(FillVisibility, ByPatternAndFallbackColour) {
  Rgba clear{0, 0, 0, 0}, solid{10, 20, 30, 255};
  FillLayer hatch{std::nullopt, FillPattern{HatchFill{}}};
  EXPECT_FALSE(hatch.is_visible(clear));
  EXPECT_TRUE(hatch.is_visible(solid));
  DotsFill d;
  d.size = 0;
  EXPECT_FALSE((FillLayer{solid, FillPattern{d}}.is_visible(solid)));
  d.size = 3;
  d.outline = solid;
  d.outline_width = 1;
  EXPECT_TRUE((FillLayer{clear, FillPattern{d}}.is_visible(clear)));
  GradientFill g;
  g.color2 = clear;
  EXPECT_FALSE((FillLayer{clear, FillPattern{g}}.is_visible(solid)));
  g.stops = FillStops::from_stops({{0.2f, clear}, {0.4f, solid}});
  EXPECT_TRUE((FillLayer{clear, FillPattern{g}}.is_visible(clear)));
}

TEST(FillStopsSampling, EndsStepsAndBlends) {
  Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  auto smooth = FillStops::with_ends(red, blue, FillStops{}, false);
  EXPECT_EQ(smooth.size(), 2u);
  EXPECT_EQ(FillStops::color_at(smooth, 0.5f), (Rgba{128, 0, 128, 255}));
  auto steps = FillStops::with_ends(red, blue, FillStops{}, true);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(FillStops::color_at(steps, 0.999f), red);
  EXPECT_EQ(FillStops::color_at(steps, 1.0f), blue);

  Rgba a{0, 0, 0, 0}, b{200, 100, 50, 255};
  std::vector<FillStops::Entry> e = {{0.2f, a}, {0.6f, b}};
  EXPECT_EQ(FillStops::color_at(e, 0.1f), a);
  std::vector<FillStops::Entry> quarters = {{0.25f, a}, {0.75f, b}};
  EXPECT_EQ(FillStops::color_at(quarters, 0.5f), (Rgba{100, 50, 25, 128}));
  EXPECT_EQ(FillStops::color_at(e, 0.6f), b);
  EXPECT_EQ(FillStops::color_at(e, nan), a);
  EXPECT_EQ(FillStops::color_at({}, 0.5f), (Rgba{0, 0, 0, 0}));
  std::vector<FillStops::Entry> hard = {{0, a}, {0.5f, a}, {0.5f, b}, {1, b}};
  EXPECT_EQ(FillStops::color_at(hard, 0.4999f), a);
  EXPECT_EQ(FillStops::color_at(hard, 0.5f), b);
}

}  // namespace
}  // namespace tolvane::map

// layer.symbology through the session: what it builds, what it keeps of the
// renderer a layer had, the order of its refusals and the picture it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "render/map/frame.hpp"

namespace cmd_symbology_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

// `n` squares in a row, each with a "kind" text and a "pop" number.
std::string squares(int n, auto kind_of, auto pop_of) {
  std::string features;
  for (int i = 0; i < n; ++i) {
    double x = i * 2.0;
    features += fmt::format(
        R"({}{{"type":"Feature","properties":{{"kind":"{}","pop":{}}},"geometry":{{"type":"Polygon","coordinates":[[[{},0],[{},0],[{},1],[{},1],[{},0]]]}}}})",
        i ? "," : "", kind_of(i), pop_of(i), x, x + 1, x + 1, x, x);
  }
  return R"({"type":"FeatureCollection","features":[)" + features + "]}";
}

struct Fixture {
  Session s{Project::create("Untitled")};
  explicit Fixture(const std::string& geojson, const char* file = "parks.geojson") {
    auto r = s.run("layer.addDataText", {{"fileName", file}, {"text", geojson}});
    EXPECT_TRUE(r) << r.error();
  }
  Fixture() : Fixture(squares(20, [](int i) { return i % 2 ? "lake" : "park"; }, [](int i) { return i * 10 + 5; })) {}
  map::Layer& layer() { return s.active_map_mut().layers.front(); }
  std::string error(const json& params) {
    auto r = s.run("layer.symbology", params);
    return r ? std::string("(ok)") : r.error();
  }
};

TEST(CmdSymbology, BuildsEachRendererAndKeepsTheRampOfItsOwnType) {
  Fixture f;
  const map::Symbol palette = f.layer().renderer.representative_symbol();

  ASSERT_TRUE(f.s.run("layer.symbology", json::object()));
  ASSERT_TRUE(std::holds_alternative<map::SingleRenderer>(f.layer().renderer.v));
  EXPECT_EQ(f.layer().renderer.representative_symbol(), palette);

  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "GRADUATED"}, {"ramp", "Viridis"}}));
  auto* g = std::get_if<map::GraduatedRenderer>(&f.layer().renderer.v);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->field, "pop");  // the first numeric field
  EXPECT_EQ(g->ramp.name(), "Viridis");
  EXPECT_EQ(g->symbols.size(), 5u);

  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "graduatedColors"}, {"classes", "3"}}));
  g = std::get_if<map::GraduatedRenderer>(&f.layer().renderer.v);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ramp.name(), "Viridis");  // kept: same type
  EXPECT_EQ(g->symbols.size(), 3u);

  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}}));
  auto* u = std::get_if<map::UniqueRenderer>(&f.layer().renderer.v);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->field, "pop");  // the previous field, still on the layer
  EXPECT_EQ(u->ramp.name(), "Harbour");  // another type: the default ramp

  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "KIND"}}));
  u = std::get_if<map::UniqueRenderer>(&f.layer().renderer.v);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->classes.size(), 2u);
}

TEST(CmdSymbology, ClassCountsAndManualBreaks) {
  Fixture f;
  for (auto [given, want] : std::vector<std::pair<json, size_t>>{{0, 1}, {12.7, 12}, {40, 12}, {"4", 4}}) {
    ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "graduated"}, {"classes", given}, {"method", "equalInterval"}}))
        << given;
    EXPECT_EQ(std::get<map::GraduatedRenderer>(f.layer().renderer.v).symbols.size(), want) << given;
  }
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "graduated"}, {"breaks", {50, 100}}}));
  auto g = std::get<map::GraduatedRenderer>(f.layer().renderer.v);
  EXPECT_EQ(g.method, map::ClassMethod::Manual);
  EXPECT_EQ(g.breaks.front(), 50);
  EXPECT_EQ(g.breaks.back(), 195);  // closed by the largest value
  // Run again on the same field with the manual method and no breaks: the breaks stay.
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "graduated"}, {"method", "manual"}}));
  EXPECT_EQ(std::get<map::GraduatedRenderer>(f.layer().renderer.v).breaks, g.breaks);
  // An unknown method with breaks is Manual, not an error.
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "graduated"}, {"breaks", {20}}, {"method", "fancy"}}));
  EXPECT_EQ(std::get<map::GraduatedRenderer>(f.layer().renderer.v).method, map::ClassMethod::Manual);
}

// A layer read in place classes all of its features, not the few of the view
// it last drew: the same classes as the layer read whole.
TEST(CmdSymbology, ALayerReadInPlaceClassesAllItsFeatures) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "/symbology-in-place.geojson";
  std::ofstream(path, std::ios::binary) << squares(
      20, [](int i) { return i < 15 ? (i % 2 ? "lake" : "park") : "marsh"; }, [](int i) { return i * 10 + 5; });
  Session s{Project::create("Untitled")};
  auto added = s.run("layer.addData", {{"path", path}, {"stream", true}});
  ASSERT_TRUE(added) << added.error();
  map::Layer& layer = s.active_map_mut().layers.front();
  ASSERT_TRUE(layer.source);
  // Only the first few squares (no marsh) are in memory.
  map::refresh_view_features(layer, {-0.5, -0.5, 2.5, 1.5}, true);
  ASSERT_GT(layer.dataset.size(), 0u);
  ASSERT_LT(layer.dataset.size(), 5u);

  auto unique = s.run("layer.symbology", {{"type", "unique"}, {"field", "kind"}});
  ASSERT_TRUE(unique) << unique.error();
  std::vector<std::string> values;
  for (const auto& c : std::get<map::UniqueRenderer>(s.active_map().layers.front().renderer.v).classes)
    values.push_back(c.first);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"lake", "marsh", "park"}));

  // Equal intervals over 5..195 in four classes: 52.5, 100, 147.5, 195.
  auto graduated = s.run("layer.symbology", {{"type", "graduated"}, {"field", "pop"}, {"classes", 4}, {"method", "equalInterval"}});
  ASSERT_TRUE(graduated) << graduated.error();
  const auto& g = std::get<map::GraduatedRenderer>(s.active_map().layers.front().renderer.v);
  EXPECT_EQ(g.breaks, (std::vector<double>{52.5, 100, 147.5, 195}));
  EXPECT_TRUE(s.active_map().layers.front().source);  // still read in place

  // A definition query counts over the whole layer too.
  s.active_map_mut().layers.front().definition_query = "pop > 150";
  ASSERT_TRUE(s.run("layer.symbology", {{"type", "unique"}, {"field", "kind"}}));
  EXPECT_EQ(std::get<map::UniqueRenderer>(s.active_map().layers.front().renderer.v).classes.size(), 1u);  // marsh
  std::filesystem::remove(path);
}

TEST(CmdSymbology, RefusalsInTheirOrderChangeNothing) {
  Fixture f;
  ASSERT_TRUE(f.s.run("layer.definitionQuery", {{"where", "pop > 1000"}}));
  const map::Renderer before = f.layer().renderer;
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"layer", "nope"}, {"ramp", "nope"}}, "no layer named 'nope'"},
      {{{"ramp", "Sunset Boulevard"}, {"breaks", "1"}}, "unknown colour scheme 'Sunset Boulevard'"},
      {{{"breaks", "10,20"}}, "breaks are a list of numbers"},
      {{{"breaks", {10, "20"}}}, "breaks are numbers"},
      {{{"breaks", {10, 20}}, {"method", "quantile"}}, "breaks go with the manual method, not Quantile"},
      {{{"type", "unique"}, {"expression", 5}}, "expression is text"},
      {{{"type", "unique"}, {"expression", "kind"}, {"field", "kind"}}, "give a field or an expression, not both"},
      {{{"type", "graduated"}, {"expression", "pop * 2"}}, "only Unique Values class by an expression"},
      {{{"type", "heatmap"}}, "unknown symbology 'heatmap'"},
      {{{"type", "proportional"}}, "Proportional Symbols needs a point layer"},
      {{{"type", "unique"}}, "no feature passes the definition query"},
      {{{"type", "single"}}, "(ok)"},
  };
  for (const auto& [params, want] : cases) {
    if (want == "(ok)") {
      ASSERT_TRUE(f.s.run("layer.definitionQuery", {{"where", ""}}));
    }
    EXPECT_EQ(f.error(params), want) << params.dump();
    if (want != "(ok)") {
      EXPECT_EQ(f.layer().renderer, before) << params.dump();
    }
  }

  Fixture text_only(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"a"},
                        "geometry":{"type":"Point","coordinates":[0,0]}}]})");
  EXPECT_EQ(text_only.error({{"type", "graduated"}}), "no numeric field is available for this symbology");
  EXPECT_EQ(text_only.error({{"type", "proportional"}, {"field", "name"}}), "'name' is not a numeric field");
}

TEST(CmdSymbology, UniqueByExpressionIsKeptUntilAFieldIsAskedFor) {
  Fixture f;
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"expression", "  kind || '!'  "}}));
  auto u = std::get<map::UniqueRenderer>(f.layer().renderer.v);
  EXPECT_EQ(u.expression, "kind || '!'");
  EXPECT_EQ(u.classes.size(), 2u);
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}}));
  EXPECT_EQ(std::get<map::UniqueRenderer>(f.layer().renderer.v).expression, "kind || '!'");
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", nullptr}}));
  u = std::get<map::UniqueRenderer>(f.layer().renderer.v);
  EXPECT_EQ(u.expression, std::nullopt);
  EXPECT_EQ(u.field, "kind");  // the first field
  // A blank expression with a field classes by the field.
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"expression", "   "}, {"field", "pop"}}));
  EXPECT_EQ(std::get<map::UniqueRenderer>(f.layer().renderer.v).field, "pop");
}

TEST(CmdSymbology, EndsNoFill) {
  Fixture f;
  // Fills hidden by "no fill" come back.
  auto& l = f.layer();
  l.no_fill = true;
  std::get<map::SingleRenderer>(l.renderer.v).symbol.fill.a = 0;
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "kind"}}));
  EXPECT_EQ(f.layer().no_fill, std::nullopt);
  for (const auto& c : std::get<map::UniqueRenderer>(f.layer().renderer.v).classes) EXPECT_EQ(c.second.fill.a, 170);

  // The transparent placeholder fill layer goes; any other stays.
  f.layer().no_fill = false;
  f.layer().fill_layers = {map::FillLayer{map::Rgba{0, 0, 0, 0}, {}}};
  ASSERT_TRUE(f.s.run("layer.symbology", json::object()));
  EXPECT_TRUE(f.layer().fill_layers.empty());
  f.layer().no_fill = false;
  f.layer().fill_layers = {map::FillLayer{map::Rgba{0, 0, 0, 1}, {}}};
  ASSERT_TRUE(f.s.run("layer.symbology", json::object()));
  EXPECT_EQ(f.layer().fill_layers.size(), 1u);
}

TEST(CmdSymbology, ValuesPastTheClassLimitAreNoted) {
  Fixture f(squares(70, [](int i) { return fmt::format("k{:02}", i); }, [](int i) { return i; }));
  const auto before = f.s.notice_count;
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "kind"}}));
  EXPECT_EQ(std::get<map::UniqueRenderer>(f.layer().renderer.v).classes.size(), 64u);
  ASSERT_EQ(f.s.notice_count, before + 1);
  EXPECT_EQ(f.s.notices.back().text,
            "parks: 6 features whose value is past the first 64 values of kind (in text order) are drawn as "
            "<all other values>");
}

// Every square is drawn in the colour of its own class, not the renderer's first.
TEST(CmdSymbology, TheStyledLayerIsDrawnInItsClassColour) {
  Fixture f(squares(3, [](int i) { return i == 1 ? "lake" : "park"; }, [](int i) { return i; }));
  ASSERT_TRUE(f.s.run("layer.symbology", {{"type", "unique"}, {"field", "kind"}, {"ramp", "Viridis"}}));
  const auto& unique = std::get<map::UniqueRenderer>(f.layer().renderer.v);
  ASSERT_EQ(unique.classes.size(), 2u);
  ASSERT_NE(unique.classes[0].second.fill, unique.classes[1].second.fill);
  auto view = cmd::share::export_view(f.s, 400, 200, 96);
  auto frame = render::render_map(f.s.active_map_mut(), view, false, false, false);
  ASSERT_TRUE(frame) << frame.error();
  double py = view.height / 2 - (std::log(std::tan(M_PI / 4 + 0.5 * M_PI / 360)) * 6378137.0 - view.center_y) /
                                    view.resolution;
  for (int square : {0, 1, 2}) {
    SCOPED_TRACE(square);
    const char* kind = square == 1 ? "lake" : "park";
    map::Symbol cls;
    for (const auto& [value, sym] : unique.classes)
      if (value == kind) cls = sym;
    // The square's centre (2 * square + 0.5, 0.5) in the view.
    double px = ((2 * square + 0.5) * 111319.49079327357 - view.center_x) / view.resolution + view.width / 2;
    auto c = frame->canvas.pixmap().pixel(static_cast<uint32_t>(px), static_cast<uint32_t>(py));
    auto page = frame->canvas.pixmap().pixel(static_cast<uint32_t>(px), 2);  // above the squares
    // The class fill at its alpha over the page.
    auto over = [&](uint8_t ch, uint8_t bg) { return (ch * cls.fill.a + bg * (255 - cls.fill.a) + 127) / 255; };
    EXPECT_NEAR(c.r, over(cls.fill.r, page.r), 3);
    EXPECT_NEAR(c.g, over(cls.fill.g, page.g), 3);
    EXPECT_NEAR(c.b, over(cls.fill.b, page.b), 3);
  }
}

}  // namespace cmd_symbology_test

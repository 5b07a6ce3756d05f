// Styled tile features for 3D scenes: style values at the tile's zoom and just below the next.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tiles/draw/scene.hpp"

namespace tolvane::tiles::draw {
namespace {

using nlohmann::json;

mvt::Tile sample_tile() {
  mvt::Tile t;
  mvt::Layer area{"area", {}, 512};
  mvt::Feature park;
  park.geom_type = mvt::GeomType::Polygon;
  park.parts = {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}};
  park.properties = {{"kind", std::string("park")}};
  area.features = {park, park};
  mvt::Layer roads{"roads", {}, 4096};
  mvt::Feature road;
  road.geom_type = mvt::GeomType::LineString;
  road.parts = {{{0, 0}, {10, 10}}};
  mvt::Feature stop;
  stop.geom_type = mvt::GeomType::Point;
  stop.parts = {{{5, 5}}};
  roads.features = {road, stop};
  t.layers = {area, roads};
  return t;
}

SpriteLoader half_red_sheet() {
  return [](const std::vector<style::SpriteRef>&, bool dense) {
    EXPECT_FALSE(dense);
    Picture p;
    p.width = 2;
    p.height = 1;
    p.pixels = {255, 0, 0, 255, 0, 0, 0, 0};
    auto sheet = sprite::make_sheet(p, json::parse(R"({"brick": {"x": 0, "y": 0, "width": 2, "height": 1}})"));
    SpriteOutcome o{SpriteLoad::Loaded, {}};
    o.set.emplace_back("default", sheet);
    return o;
  };
}

TEST(SceneFeatures, StyleValuesAtTwoZooms) {
  auto doc = style::parse_style(json::parse(R"({"sprite": "https://x/s", "sources": {"v": {"type": "vector"}, "w": {"type": "vector"}},
   "layers": [
    {"type": "background", "paint": {"background-color": ["interpolate", ["linear"], ["zoom"], 10, "#000", 11, "#fff"]}},
    {"type": "fill", "source": "v", "source-layer": "area", "paint": {"fill-color": "#ff0000", "fill-opacity": 0.5, "fill-outline-color": "#00f"}},
    {"type": "fill", "source": "v", "source-layer": "area", "paint": {"fill-pattern": "brick", "fill-opacity": 0.8}},
    {"type": "line", "source": "v", "source-layer": "roads", "paint": {"line-width": 600}},
    {"type": "line", "source": "v", "source-layer": "roads"},
    {"type": "circle", "source": "v", "source-layer": "roads", "paint": {"circle-radius": 0}},
    {"type": "circle", "source": "v", "source-layer": "roads", "paint": {"circle-stroke-color": "red"}},
    {"type": "fill", "source": "w", "source-layer": "area"},
    {"type": "fill", "source": "v", "source-layer": "area", "minzoom": 12}
   ]})"));
  ASSERT_TRUE(doc);
  auto r = scene_features(*doc, "v", sample_tile(), 10, half_red_sheet());
  EXPECT_FALSE(r.pending);
  ASSERT_TRUE(r.sprites);
  ASSERT_EQ(r.layers.size(), 6u);
  // Background: black at 10, nearly white just below 11.
  const auto& bg = std::get<SceneBackground>(r.layers[0].features[0].style);
  EXPECT_EQ(bg.color[0], (Rgba32{0, 0, 0, 1}));
  EXPECT_GT(bg.color[1][0], 0.99f);
  EXPECT_EQ(r.layers[0].extent, 512u);
  // Fill with outline: two parks, each a fill then an outline.
  ASSERT_EQ(r.layers[1].features.size(), 4u);
  EXPECT_EQ(std::get<SceneFill>(r.layers[1].features[0].style).color[1], (Rgba32{1, 0, 0, 0.5f}));
  const auto& outline = std::get<SceneLine>(r.layers[1].features[1].style);
  EXPECT_TRUE(outline.outline);
  EXPECT_EQ(outline.width[0], 0.75f);
  EXPECT_EQ(outline.color[0], (Rgba32{0, 0, 1, 0.5f}));
  EXPECT_EQ(r.layers[1].features[3].feature, 1u);
  // Pattern: the image's average colour, alpha 0.5 × opacity.
  const auto& pat = std::get<SceneFill>(r.layers[2].features[0].style);
  EXPECT_FLOAT_EQ(pat.color[0][0], 1);
  EXPECT_FLOAT_EQ(pat.color[0][3], 0.5f * 0.8f);
  EXPECT_EQ(std::get<SceneLine>(r.layers[3].features[0].style).width[0], 512);
  EXPECT_EQ(std::get<SceneLine>(r.layers[4].features[0].style).width[1], 1);
  EXPECT_EQ(r.layers[4].layer_position, 4u);
  // The radius-0 circle layer gives nothing; a stroke colour without width gives no stroke.
  EXPECT_EQ(r.layers[5].layer_position, 6u);
  const auto& circle = std::get<SceneCircle>(r.layers[5].features[0].style);
  EXPECT_EQ(circle.radius[0], 5);
  EXPECT_FALSE(circle.stroke_color);
  EXPECT_EQ(average_color(Picture{}), (Rgba32{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tolvane::tiles::draw

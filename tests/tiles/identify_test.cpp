// Features under a clicked point, on one world tile where a pixel is one tile unit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tiles/draw/identify.hpp"

namespace tolvane::tiles::draw {
namespace {

using nlohmann::json;
constexpr double kW = kWorldWidth;
constexpr double kMpp = kW / 4096;

mvt::Feature feat(mvt::GeomType t, std::vector<mvt::Part> parts, std::string name, uint64_t id) {
  mvt::Feature f;
  f.id = id;
  f.geom_type = t;
  f.parts = std::move(parts);
  f.properties = {{"name", std::move(name)}};
  return f;
}

mvt::Part square(float a, float b) { return {{a, a}, {b, a}, {b, b}, {a, b}, {a, a}}; }

std::vector<TileEntry> world() {
  mvt::Layer parks{"parks", {}, 4096};
  parks.features.push_back(feat(mvt::GeomType::Polygon, {square(1000, 2000), square(1400, 1600)}, "Hyde Park", 1));
  mvt::Layer roads{"roads", {}, 4096};
  roads.features.push_back(feat(mvt::GeomType::LineString, {{{100, 3000}, {3000, 3000}}}, "Oxford Street", 2));
  mvt::Layer pois{"pois", {}, 4096};
  pois.features.push_back(feat(mvt::GeomType::Point, {{{500, 500}}}, "   ", 3));
  pois.features.push_back(feat(mvt::GeomType::Point, {{{600, 500}}}, "Café", 4));
  VectorTile vt;
  vt.tile.layers = {parks, roads, pois};
  TileEntry e;
  e.tile = std::make_shared<const TileData>(std::move(vt));
  e.data_bounds = e.cell_bounds = {-kW / 2, -kW / 2, kW / 2, kW / 2};
  return {e};
}

const char* kStyle = R"({"sources": {"v": {"type": "vector"}}, "layers": [
  {"id": "fill", "type": "fill", "source": "v", "source-layer": "parks"},
  {"id": "outline", "type": "line", "source": "v", "source-layer": "parks", "paint": {"line-width": 2}},
  {"id": "roads", "type": "line", "source": "v", "source-layer": "roads", "paint": {"line-width": 4}},
  {"id": "zero", "type": "line", "source": "v", "source-layer": "pois", "paint": {"line-width": 0}},
  {"id": "along", "type": "symbol", "source": "v", "source-layer": "pois", "layout": {"symbol-placement": "line", "text-field": "{name}"}},
  {"id": "labels", "type": "symbol", "source": "v", "source-layer": "pois", "layout": {"text-field": "{name}"}}]})";

std::vector<TileFeatureHit> click(float u, float v, float tolerance, size_t limit = 50) {
  static auto style = style::parse_style(json::parse(kStyle)).value();
  PointQuery q;
  q.style = &style;
  int lists = 0;
  q.tiles = [&lists](const TileQuery&, bool&) {
    ++lists;
    return world();
  };
  q.x = u * kMpp - kW / 2;
  q.y = kW / 2 - v * kMpp;
  q.metres_per_pixel = kMpp;
  q.tolerance = tolerance;
  q.limit = limit;
  auto hits = features_at_point(q);
  EXPECT_LE(lists, 1);
  return hits;
}

std::vector<uint64_t> ids(const std::vector<TileFeatureHit>& hits) {
  std::vector<uint64_t> out;
  for (const auto& h : hits) out.push_back(*h.id);
  return out;
}

TEST(FeaturesAtPoint, HitsByLayerWidthAndTolerance) {
  auto inside = click(1200, 1200, 3);
  ASSERT_EQ(ids(inside), std::vector<uint64_t>{1});
  EXPECT_EQ(inside[0].source_layer, "parks");
  EXPECT_EQ(inside[0].geom_type, mvt::GeomType::Polygon);
  EXPECT_EQ(std::get<std::string>(inside[0].attributes[0].second), "Hyde Park");
  EXPECT_EQ(ids(click(1002, 1500, 3)), std::vector<uint64_t>{1});  // outline and fill: once
  EXPECT_TRUE(click(1500, 1500, 3).empty());                         // deep in the hole
  EXPECT_EQ(ids(click(1403, 1500, 3)), std::vector<uint64_t>{1});   // the hole's ring within reach
  EXPECT_EQ(ids(click(2000, 3005, 3)), std::vector<uint64_t>{2});   // 4 / 2 + 3 = 5
  EXPECT_TRUE(click(2000, 3005, 2).empty());
  EXPECT_EQ(ids(click(2000, 3051, 80)), std::vector<uint64_t>{2});  // tolerance taken as 50
  EXPECT_TRUE(click(2000, 3053, 80).empty());
  EXPECT_EQ(ids(click(2000, 3000.5f, -4)), std::vector<uint64_t>{2});  // tolerance taken as 0
  EXPECT_TRUE(click(500, 500, 3).empty());                          // blank label, no icon
  EXPECT_EQ(ids(click(604, 500, 3)), std::vector<uint64_t>{4});     // 6 + 3 pixels
  EXPECT_EQ(click(1002, 2998, 50, 1).size(), 1u);
}

TEST(FeaturesAtPoint, NearPolyline) {
  std::vector<mvt::TilePoint> l{{0, 0}, {10, 0}};
  EXPECT_TRUE(near_polyline({5, 3}, 3, l, false));
  EXPECT_FALSE(near_polyline({5, 3.1f}, 3, l, false));
  std::vector<mvt::TilePoint> tri{{0, 0}, {10, 0}, {0, 10}};
  EXPECT_FALSE(near_polyline({-1, 5}, 0.5f, tri, false));
  EXPECT_TRUE(near_polyline({-1, 5}, 1, tri, true));
  EXPECT_FALSE(near_polyline({0, 0}, 1, std::vector<mvt::TilePoint>{}, true));
}

}  // namespace
}  // namespace tolvane::tiles::draw

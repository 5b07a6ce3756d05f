// The entry points of style tile layers: raster tiles handed over with their
// opacities, tile pictures declined or given, and the single-source plan
// offered only when every drawn layer reads one vector source and no line
// look changes within the integer zoom.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/draw/style_view.hpp"
#include "tiles/source/vector_style.hpp"

namespace style_tile_layers_test {

using namespace tolvane::tiles;
using nlohmann::json;

// A style document stored in the tile cache under its own address.
tile_source::TileSourceSpec style_spec(const std::string& address, json layers) {
  json doc = {{"version", 8},
              {"sources",
               {{"v", {{"type", "vector"}, {"tiles", {"https://karten.example/v/{z}/{x}/{y}"}}}},
                {"w", {{"type", "vector"}, {"tiles", {"https://karten.example/w/{z}/{x}/{y}"}}}},
                {"r", {{"type", "raster"}, {"tiles", {"https://karten.example/r/{z}/{x}/{y}"}}, {"tileSize", 256},
                       {"attribution", "Kartverket"}}}}},
              {"layers", layers}};
  TileCache::store(address, TileReady{std::make_shared<const TileData>(JsonDoc{std::make_shared<const json>(doc)}), 100});
  tile_source::TileSourceSpec spec;
  spec.kind = tile_source::TileSourceKind::Style;
  spec.url = address;
  return spec;
}

// A view of 256 pixels at a style zoom, north-west of the origin.
draw::PaintView view_at(double zoom) {
  const double m = kWorldWidth / (512 * std::exp2(zoom));
  return draw::PaintView{-256 * m, 256 * m, m, 1};
}
draw::MapBox box_of(const draw::PaintView& v) {
  return {v.origin_x, v.origin_y - 256 * v.metres_per_pixel, v.origin_x + 256 * v.metres_per_pixel, v.origin_y};
}

TEST(StyleTileLayers, RasterStylesHandOverTheirTiles) {
  // Zoom 4.0 of 512-pixel style tiles is zoom 5 of the 256-pixel raster tiles.
  for (uint32_t x = 14; x <= 17; ++x)
    for (uint32_t y = 14; y <= 17; ++y)
      TileCache::store("https://karten.example/r/5/" + std::to_string(x) + "/" + std::to_string(y),
                       TileReady{std::make_shared<const TileData>(Picture{std::vector<uint8_t>(4, 255), 1, 1}), 4});
  const auto v = view_at(4.0);
  draw::LabelRequest none;
  auto one = style_spec("https://karten.example/styles/one.json", json::parse(R"([
      {"id": "a", "type": "raster", "source": "r", "paint": {"raster-opacity": 0.8}}])"));
  auto got = draw::tile_pictures(one, 0.5f, v, box_of(v), std::nullopt, none, true);
  ASSERT_TRUE(got.draws);
  ASSERT_FALSE(got.draws->empty());
  for (const auto& d : *got.draws) EXPECT_FLOAT_EQ(d.opacity, 0.4f);
  EXPECT_EQ(got.result.attributions, std::vector<std::string>{"Kartverket"});

  auto two = style_spec("https://karten.example/styles/two.json", json::parse(R"([
      {"id": "a", "type": "raster", "source": "r"}, {"id": "b", "type": "raster", "source": "r"}])"));
  EXPECT_FALSE(draw::tile_pictures(two, 0.5f, v, box_of(v), std::nullopt, none, true).draws);
  EXPECT_TRUE(draw::tile_pictures(two, 1.0f, v, box_of(v), std::nullopt, none, true).draws);

  // Opacity 0 draws nothing but still names the attribution.
  auto zero = draw::tile_pictures(one, 0.0f, v, box_of(v), std::nullopt, none, true);
  ASSERT_TRUE(zero.draws);
  EXPECT_TRUE(zero.draws->empty());
  EXPECT_EQ(zero.result.attributions.size(), 1u);

  // A vector layer among them: nothing to hand over without tile pictures.
  auto mixed = style_spec("https://karten.example/styles/mixed.json", json::parse(R"([
      {"id": "a", "type": "raster", "source": "r"}, {"id": "l", "type": "line", "source": "v", "source-layer": "x"}])"));
  EXPECT_FALSE(draw::tile_pictures(mixed, 1.0f, v, box_of(v), std::nullopt, none, false).draws);
}

TEST(StyleTileLayers, SingleSourcePlans) {
  struct Case {
    const char* name;
    const char* layers;
    bool planned;
  };
  const Case cases[] = {
      {"plain", R"([{"id": "f", "type": "fill", "source": "v", "source-layer": "a"},
                    {"id": "s", "type": "symbol", "source": "w", "source-layer": "a"}])", true},
      {"pattern fill", R"([{"id": "f", "type": "fill", "source": "v", "source-layer": "a", "paint": {"fill-pattern": "dots"}}])", false},
      {"pattern line left out", R"([{"id": "l", "type": "line", "source": "w", "source-layer": "a", "paint": {"line-pattern": "x"}},
                    {"id": "f", "type": "fill", "source": "v", "source-layer": "a"}])", true},
      {"dashes 2 1", R"([{"id": "l", "type": "line", "source": "v", "source-layer": "a", "paint": {"line-dasharray": [2, 1]}}])", true},
      {"dashes 2 1 1", R"([{"id": "l", "type": "line", "source": "v", "source-layer": "a", "paint": {"line-dasharray": [2, 1, 1]}}])", false},
      {"cap changes", R"([{"id": "l", "type": "line", "source": "v", "source-layer": "a",
                    "layout": {"line-cap": ["step", ["zoom"], "butt", 12.5, "round"]}}])", false},
      {"two sources", R"([{"id": "f", "type": "fill", "source": "v", "source-layer": "a"},
                    {"id": "g", "type": "circle", "source": "w", "source-layer": "a"}])", false},
      {"raster", R"([{"id": "r", "type": "raster", "source": "r"}])", false},
      {"nothing drawn", R"([{"id": "s", "type": "symbol", "source": "v", "source-layer": "a"}])", false},
  };
  // Empty tiles of both sources around the view: a fetch of these made-up
  // addresses fails at once, and a tile known to be missing would leave a plan
  // with no tiles and nothing awaited, however fast the failure came back.
  for (const char* source : {"v", "w"})
    for (int x = 2044; x <= 2050; ++x)
      for (int y = 2044; y <= 2050; ++y)
        TileCache::store(fmt::format("https://karten.example/{}/12/{}/{}", source, x, y),
                         TileReady{std::make_shared<const TileData>(VectorTile{}), 100});
  const auto v = view_at(12.3);
  for (const auto& c : cases) {
    auto spec = style_spec("https://karten.example/styles/plan-" + std::to_string(&c - cases) + ".json", json::parse(c.layers));
    auto plan = draw::single_source_plan(spec, v, box_of(v), std::nullopt, draw::LabelRequest{});
    EXPECT_EQ(plan.has_value(), c.planned) << c.name;
    if (plan) {
      EXPECT_EQ(plan->zoom, 12) << c.name;
      EXPECT_FALSE(plan->tiles.empty() && !plan->result.incomplete) << c.name;
    }
  }
}

}  // namespace style_tile_layers_test

// The style painter drawn onto a canvas: four zoom-2 tiles side by side,
// 256 pixels each, checked pixel by pixel at places worked out by hand.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "render/canvas.hpp"
#include "render/pixmap.hpp"
#include "render/style_surface.hpp"
#include "tiles/draw/painter.hpp"

namespace tolvane::render {
namespace style_painter_test {

namespace draw = tiles::draw;
namespace mvt = tiles::mvt;
using nlohmann::json;

constexpr double kWorld = draw::kWorldWidth;
constexpr double kSpan = kWorld / 4;  // a zoom-2 tile
constexpr double kMpp = kSpan / 256;  // 256 pixels a tile: style zoom 1

// Tiles (1, 1), (2, 1), (1, 2), (2, 2); view pixel p of a tile whose top-left is at o is unit (p - o) × 16.
draw::MapBox tile_box(int x, int y) {
  double minx = -kWorld / 2 + x * kSpan, maxy = kWorld / 2 - y * kSpan;
  return {minx, maxy - kSpan, minx + kSpan, maxy};
}

mvt::Part ring_px(std::vector<std::pair<float, float>> px, float ox, float oy) {
  mvt::Part part;
  for (auto [x, y] : px) part.push_back({(x - ox) * 16, (y - oy) * 16});
  part.push_back(part.front());
  return part;
}

mvt::Feature feature(mvt::GeomType t, std::vector<mvt::Part> parts,
                     std::vector<std::pair<std::string, mvt::Value>> props = {}) {
  mvt::Feature f;
  f.geom_type = t;
  f.parts = std::move(parts);
  f.properties = std::move(props);
  return f;
}

// The same features in every tile, each in that tile's own units (they reach
// well beyond the tile, as tile buffers do), so only cell clipping keeps them apart.
tiles::SharedTile make_tile(float ox, float oy) {
  mvt::Layer area{"landuse", {}, 4096};
  // A park from 128 to 384 with a hole from 224 to 288: spans all four cells.
  area.features.push_back(feature(mvt::GeomType::Polygon,
                                  {ring_px({{128, 128}, {384, 128}, {384, 384}, {128, 384}}, ox, oy),
                                   ring_px({{224, 224}, {224, 288}, {288, 288}, {288, 224}}, ox, oy)},
                                  {{"class", std::string("park")}}));
  mvt::Layer lines{"waterway", {}, 4096};
  auto line = [&](float y, const char* cls) {
    return feature(mvt::GeomType::LineString, {{{(0 - ox) * 16, (y - oy) * 16}, {(512 - ox) * 16, (y - oy) * 16}}},
                   {{"class", std::string(cls)}, {"name", std::string("Aare")}});
  };
  lines.features.push_back(line(64, "river"));
  lines.features.push_back(line(100, "canal"));
  mvt::Layer pois{"poi", {}, 4096};
  auto point = [&](float x, float y, const char* kind) {
    return feature(mvt::GeomType::Point, {{{(x - ox) * 16, (y - oy) * 16}}},
                   {{"kind", std::string(kind)}, {"name", std::string("Bärengraben")}});
  };
  pois.features.push_back(point(400, 450, "zoo"));
  pois.features.push_back(point(256, 470, "cafe"));  // on the boundary of the two lower cells
  tiles::VectorTile vt;
  vt.tile.layers = {area, lines, pois};
  return std::make_shared<const tiles::TileData>(std::move(vt));
}

std::vector<draw::TileEntry> four_tiles() {
  std::vector<draw::TileEntry> out;
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) {
      draw::TileEntry e;
      e.tile = make_tile(float(x - 1) * 256, float(y - 1) * 256);
      e.data_bounds = e.cell_bounds = tile_box(x, y);
      e.data_zoom = 2;
      out.push_back(e);
    }
  return out;
}

const char* kStyle = R"({"version": 8, "sources": {"osm": {"type": "vector", "tiles": ["x"]}},
  "layers": [
    {"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}},
    {"id": "park", "type": "fill", "source": "osm", "source-layer": "landuse", "filter": ["==", "class", "park"],
     "paint": {"fill-color": {"stops": [[0, "#ff0000"], [10, "#0000ff"]], "base": 1}, "fill-opacity": ["step", ["zoom"], 1, 5, 0.2],
               "fill-outline-color": "#0000ff"}},
    {"id": "rivers", "type": "line", "source": "osm", "source-layer": "waterway", "filter": ["==", ["get", "class"], "river"],
     "paint": {"line-color": "#00ff00", "line-width": ["interpolate", ["linear"], ["zoom"], 0, 2, 2, 6]}},
    {"id": "pois", "type": "circle", "source": "osm", "source-layer": "poi",
     "paint": {"circle-radius": 10, "circle-color": ["match", ["get", "kind"], "zoo", "#000000", "#ff00ff"],
               "circle-opacity": ["case", ["==", ["get", "kind"], "cafe"], 0.5, 1]}},
    {"id": "labels", "type": "symbol", "source": "osm", "source-layer": "poi", "minzoom": 1,
     "layout": {"text-field": "{name}", "text-font": ["Noto Sans Bold"], "text-size": 200}},
    {"id": "hidden", "type": "fill", "source": "osm", "source-layer": "landuse", "minzoom": 5, "paint": {"fill-color": "#000"}}
  ]})";

struct Painted {
  Canvas canvas;
  draw::StyleDrawResult result;
  int lists = 0;
};

Painted paint(draw::PaintPass pass, bool with_canvas = true, const char* style_text = kStyle,
              draw::SpriteLoader sprites = {}) {
  auto style = tiles::style::parse_style(json::parse(style_text)).value();
  Painted out{Canvas::create(512, 512).value(), {}, 0};
  CanvasSurface surface(out.canvas);
  draw::PaintRequest req;
  req.surface = with_canvas ? &surface : nullptr;
  req.width = req.height = 512;
  auto tl = tile_box(1, 1), br = tile_box(2, 2);
  req.view_box = {tl[0], br[1], br[2], tl[3]};
  req.style = &style;
  req.view = {tl[0], tl[3], kMpp, 1.0f};
  req.pass = pass;
  req.sprites = std::move(sprites);
  int* lists = &out.lists;
  req.tiles = [lists](const draw::TileQuery& q, bool&) {
    ++*lists;
    EXPECT_EQ(q.source_id, "osm");
    EXPECT_FLOAT_EQ(q.zoom, 1);
    return four_tiles();
  };
  draw::paint_style_layer(req, out.result);
  return out;
}

Rgba8 at(const Painted& p, uint32_t x, uint32_t y) { return demultiply(p.canvas.pixmap().pixel(x, y)); }

TEST(StylePainter, FillsLinesAndCirclesAcrossCells) {
  EXPECT_FLOAT_EQ(draw::style_zoom(kMpp, 1), 1);
  Painted p = paint(draw::PaintPass::All);
  EXPECT_EQ(p.lists, 1);  // four layers on one source list its tiles once
  // Zoom function at z 1: red + (blue - red) × 0.1.
  const Rgba8 park{230, 0, 26, 255};
  EXPECT_EQ(at(p, 150, 150), park);
  EXPECT_EQ(at(p, 380, 370), park);
  // No seam where the four cells meet: full colour on both sides of x = 256 and y = 256.
  EXPECT_EQ(at(p, 255, 150), park);
  EXPECT_EQ(at(p, 256, 150), park);
  EXPECT_EQ(at(p, 150, 255), park);
  EXPECT_EQ(at(p, 150, 256), park);
  // The hole, whatever the orientation of its ring, shows the background.
  EXPECT_EQ(at(p, 256, 256), (Rgba8{255, 255, 255, 255}));
  // The outline strokes the park's own edges but not the cell edges it was cut at.
  Rgba8 edge = at(p, 127, 200);
  EXPECT_EQ(edge.b, 255);
  EXPECT_LT(edge.r, 200);
  EXPECT_EQ(at(p, 256, 140), park);
  // The river (filter by expression) at y = 64, 4 pixels wide at z 1; the canal is filtered out.
  EXPECT_EQ(at(p, 20, 64), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(at(p, 300, 62), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(at(p, 300, 67), (Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(at(p, 300, 100), (Rgba8{255, 255, 255, 255}));
  // Circles: the zoo black; the café on the cell boundary drawn once at half opacity.
  EXPECT_EQ(at(p, 400, 450), (Rgba8{0, 0, 0, 255}));
  Rgba8 cafe = at(p, 256, 470);
  EXPECT_EQ(cafe.r, 255);
  EXPECT_NEAR(cafe.g, 128, 1);
  EXPECT_EQ(at(p, 300, 470), (Rgba8{255, 255, 255, 255}));
  // Labels were collected from every cell, each point once.
  ASSERT_EQ(p.result.symbols.size(), 2u);
  for (const auto& c : p.result.symbols) {
    EXPECT_EQ(c.text, "Bärengraben");
    EXPECT_TRUE(c.bold);
    EXPECT_EQ(c.text_size, 96);
    EXPECT_EQ(c.priority, 4'000'000);
  }
  EXPECT_FALSE(p.result.incomplete);
}

TEST(StylePainter, PassesAndNoCanvas) {
  Painted symbols = paint(draw::PaintPass::SymbolsOnly, false);
  EXPECT_EQ(symbols.result.symbols.size(), 2u);
  Painted no_symbols = paint(draw::PaintPass::NoSymbols);
  EXPECT_TRUE(no_symbols.result.symbols.empty());
  EXPECT_EQ(at(no_symbols, 150, 150), (Rgba8{230, 0, 26, 255}));
  Painted only = paint(draw::PaintPass::SymbolsOnly);
  EXPECT_EQ(only.canvas.pixmap().pixel(150, 150).a, 0);  // the background is a non-symbol layer
}

TEST(StylePainter, DashesRestartInEachCell) {
  const char* dashed = R"({"sources": {"osm": {"type": "vector"}}, "layers": [
    {"type": "background", "paint": {"background-color": "white"}},
    {"type": "line", "source": "osm", "source-layer": "waterway", "filter": ["==", "class", "river"],
     "paint": {"line-color": "#00ff00", "line-width": 4, "line-dasharray": [2, 1]}}]})";
  Painted p = paint(draw::PaintPass::All, true, dashed);
  // Dashes of 8 pixels and gaps of 4, measured from where the line enters each cell.
  const Rgba8 green{0, 255, 0, 255}, white{255, 255, 255, 255};
  EXPECT_EQ(at(p, 4, 64), green);
  EXPECT_EQ(at(p, 10, 64), white);
  EXPECT_EQ(at(p, 14, 64), green);
  EXPECT_EQ(at(p, 250, 64), white);  // 250 = 20 × 12 + 10: in a gap
  EXPECT_EQ(at(p, 258, 64), green);  // the right-hand cell starts a dash at 256
  EXPECT_EQ(at(p, 265, 64), white);
}

// A 2 × 2 sheet at pixel ratio 1: green at its top-left pixel, blue elsewhere.
draw::SpriteLoader sheet_loader(draw::SpriteLoad load) {
  return [load](const std::vector<tiles::style::SpriteRef>& refs, bool dense) {
    EXPECT_EQ(refs.size(), 1u);
    EXPECT_FALSE(dense);
    tiles::Picture p;
    p.width = p.height = 2;
    p.pixels = {0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    auto sheet = tiles::sprite::make_sheet(p, json::parse(R"({"grass": {"x": 0, "y": 0, "width": 2, "height": 2}})"));
    draw::SpriteOutcome out{load, {}};
    if (load == draw::SpriteLoad::Loaded) out.set.emplace_back("default", sheet);
    return out;
  };
}

const char* kPatternStyle = R"({"sprite": "https://example.com/sprite", "sources": {"osm": {"type": "vector"}},
  "layers": [{"type": "background", "paint": {"background-color": "white"}},
             {"type": "fill", "source": "osm", "source-layer": "landuse", "paint": {"fill-pattern": "grass"}},
             {"type": "fill", "source": "osm", "source-layer": "landuse", "paint": {"fill-pattern": "nope", "fill-color": "black"}}]})";

TEST(StylePainter, PatternFills) {
  Painted p = paint(draw::PaintPass::All, true, kPatternStyle, sheet_loader(draw::SpriteLoad::Loaded));
  // The pattern is pinned to the map's origin, 256 pixels left of and above the view: even pixels start a copy.
  Rgba8 even = at(p, 150, 150), odd = at(p, 151, 151);
  EXPECT_GT(even.g, 200);
  EXPECT_LT(even.b, 60);
  EXPECT_GT(odd.b, 200);
  EXPECT_EQ(at(p, 50, 50), (Rgba8{255, 255, 255, 255}));  // outside the park
  EXPECT_FALSE(p.result.incomplete);
  // Sheets still loading: no pattern fill at all, and the draw is incomplete.
  Painted pending = paint(draw::PaintPass::All, true, kPatternStyle, sheet_loader(draw::SpriteLoad::Pending));
  EXPECT_EQ(at(pending, 150, 150), (Rgba8{255, 255, 255, 255}));
  EXPECT_TRUE(pending.result.incomplete);
}

}  // namespace style_painter_test
}  // namespace tolvane::render

// Style documents: the JSON text read with the program's own scanner, the
// style read from it, every layer's filter and properties evaluated for a
// sample feature, then the style painted, queried and styled for 3D over one
// fixed tile (points, lines and a polygon with a hole) without drawing pixels.
#include <nlohmann/json.hpp>

#include "data/json/cursor.hpp"
#include "fuzz_support.hpp"
#include "tiles/draw/identify.hpp"
#include "tiles/draw/painter.hpp"
#include "tiles/draw/scene.hpp"
#include "tiles/style/document.hpp"

namespace {

using namespace tolvane::tiles;

struct NullSurface final : draw::Surface {
  uint32_t width() const override { return 256; }
  uint32_t height() const override { return 256; }
  void fill_rect(float, float, float, float, draw::DrawColor) override {}
  void fill_path(const draw::PixelPath&, draw::PathFill, draw::DrawColor) override {}
  void fill_path_pattern(const draw::PixelPath&, draw::PathFill, const draw::PatternFill&) override {}
  void stroke_path(const draw::PixelPath&, draw::DrawColor, const draw::StrokeStyle&) override {}
  void draw_picture(const Picture&, const draw::PicturePlacement&, float) override {}
  void fill_circle(float, float, float, draw::DrawColor) override {}
  void stroke_circle(float, float, float, draw::DrawColor, float) override {}
};

mvt::Feature feature(mvt::GeomType t, std::vector<mvt::Part> parts) {
  mvt::Feature f;
  f.id = 7;
  f.geom_type = t;
  f.parts = std::move(parts);
  f.properties = {{"name", std::string("Rue de l'Église {x}")}, {"class", std::string("primary")}, {"rank", 4.0},
                  {"oneway", true}};
  return f;
}

const std::vector<draw::TileEntry>& entries() {
  static const std::vector<draw::TileEntry> list = [] {
    mvt::Layer l{"roads", {}, 4096};
    l.features.push_back(feature(mvt::GeomType::Point, {{{100, 100}}, {{4000, 20}}}));
    l.features.push_back(feature(mvt::GeomType::LineString, {{{-50, 300}, {2000, 310}, {4200, 3000}}}));
    l.features.push_back(feature(mvt::GeomType::Polygon, {{{500, 500}, {3000, 500}, {3000, 3000}, {500, 500}},
                                                          {{900, 900}, {1200, 900}, {1200, 1200}, {900, 900}}}));
    VectorTile vt;
    vt.tile.layers = {l, mvt::Layer{"water", l.features, 512}};
    draw::TileEntry e;
    e.tile = std::make_shared<const TileData>(std::move(vt));
    e.data_bounds = e.cell_bounds = {0, 0, 9783.939620502539, 9783.939620502539};  // 12/2048/2047
    e.data_zoom = 12;
    return std::vector<draw::TileEntry>{e};
  }();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = tolvane::data::json::parse(fuzz::text(data, size));
  if (!json) return 0;
  auto doc = style::parse_style(*json);
  if (!doc) return 0;
  const mvt::Feature& f = std::get<VectorTile>(*entries()[0].tile).tile.layers[0].features[1];
  for (float zoom : {0.0f, 9.5f, 24.0f}) {
    auto ctx = style::EvalContext::for_feature(zoom, f);
    for (const auto& layer : doc->layers) {
      (void)layer.matches(ctx);
      for (const auto& [name, expr] : layer.paint) (void)style::evaluate(expr, ctx);
      for (const auto& [name, expr] : layer.layout) (void)style::evaluate(expr, ctx);
      (void)layer.text_field(ctx);
      (void)layer.line_dasharray(ctx);
      (void)layer.hillshade(zoom);
      if (auto ramp = layer.color_relief_ramp(zoom)) (void)ramp->color_at(1234.5);
    }
  }
  auto lister = [](const draw::TileQuery&, bool&) { return entries(); };
  auto no_sprites = [](const std::vector<style::SpriteRef>&, bool) { return draw::SpriteOutcome{}; };
  NullSurface surface;
  draw::PaintRequest req;
  req.surface = &surface;
  req.width = req.height = 256;
  req.view_box = entries()[0].cell_bounds;
  req.style = &*doc;
  req.view = {0, 9783.939620502539, 9783.939620502539 / 256, 1};
  req.tiles = lister;
  req.sprites = no_sprites;
  draw::StyleDrawResult result;
  draw::paint_style_layer(req, result);
  draw::PointQuery q;
  q.style = &*doc;
  q.tiles = lister;
  q.x = q.y = 4000;
  q.metres_per_pixel = 9783.939620502539 / 256;
  (void)draw::features_at_point(q);
  (void)draw::scene_features(*doc, "v", std::get<VectorTile>(*entries()[0].tile).tile, 12, no_sprites);
  return 0;
}

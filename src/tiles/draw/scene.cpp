#include "tiles/draw/scene.hpp"

#include <cmath>

#include "tiles/style/sprites.hpp"

namespace tolvane::tiles::draw {

using style::EvalContext;
using style::LayerKind;
using style::StyleLayer;

Rgba32 color_with_opacity(style::Color c, float opacity) {
  float o = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, std::clamp(o * c.a / 255.0f, 0.0f, 1.0f)};
}

Rgba32 average_color(const Picture& p) {
  double r = 0, g = 0, b = 0, a = 0;
  size_t n = std::min(p.pixels.size() / 4, size_t(p.width) * p.height);
  for (size_t i = 0; i < n; ++i) {
    r += p.pixels[i * 4];
    g += p.pixels[i * 4 + 1];
    b += p.pixels[i * 4 + 2];
    a += p.pixels[i * 4 + 3];
  }
  if (n == 0 || a == 0) return {0, 0, 0, 0};
  return {float(r / a), float(g / a), float(b / a), float(a / (double(n) * 255))};
}

namespace {

const style::Color kBlack{0, 0, 0, 255};

float width_of(std::optional<float> v, float fallback, float hi) {
  float w = v.value_or(fallback);
  if (!std::isfinite(w)) return 0;
  return std::clamp(w, 0.0f, hi);
}

struct Builder {
  const style::StyleDocument& style;
  const SpriteLoader& loader;
  SceneFeatures out;
  bool sprites_tried = false;
  std::map<std::string, Rgba32, std::less<>> averages;

  const sprite::SpriteSet* sprites() {
    if (!sprites_tried) {
      sprites_tried = true;
      SpriteOutcome o = loader ? loader(style.sprites, false) : style::load_sprites(style.sprites, false);
      if (o.load == SpriteLoad::Pending) out.pending = true;
      out.sprites = o.load == SpriteLoad::Loaded ? std::move(o.set) : sprite::SpriteSet{};
    }
    return &*out.sprites;
  }

  std::optional<Rgba32> pattern_average(const std::string& name) {
    if (auto it = averages.find(name); it != averages.end()) return it->second;
    const sprite::SpriteSet* set = sprites();
    auto image = sprite::icon_image(*set, name, std::nullopt);
    if (!image || !image->first) return std::nullopt;
    Rgba32 avg = average_color(*image->first);
    averages.emplace(name, avg);
    return avg;
  }
};

// The style values of one feature (or of all features of its geometry type).
std::vector<SceneStyle> style_feature(Builder& b, const StyleLayer& layer, const mvt::Feature& f, const EvalContext (&ctx)[2]) {
  std::vector<SceneStyle> out;
  if (layer.kind == LayerKind::Fill || layer.kind == LayerKind::FillExtrusion) {
    if (f.geom_type != mvt::GeomType::Polygon) return out;
    float opacity[2] = {layer.fill_opacity(ctx[0]), layer.fill_opacity(ctx[1])};
    SceneFill fill;
    if (style::pattern_property(layer)) {
      const char* name = layer.has_paint("fill-pattern") ? "fill-pattern" : "fill-extrusion-pattern";
      auto v = layer.paint_value(name, ctx[0]);
      bool wants = layer.paint_uses_image(name) || (v && style::is_nonempty_text(*v));
      if (!wants || !v || !v->as_string()) return out;
      auto avg = b.pattern_average(*v->as_string());
      if (!avg) return out;
      for (int i = 0; i < 2; ++i) fill.color[i] = {(*avg)[0], (*avg)[1], (*avg)[2], (*avg)[3] * opacity[i]};
    } else {
      for (int i = 0; i < 2; ++i) fill.color[i] = color_with_opacity(layer.fill_color(ctx[i]), opacity[i]);
    }
    out.push_back(fill);
    auto o0 = layer.paint_color("fill-outline-color", ctx[0]), o1 = layer.paint_color("fill-outline-color", ctx[1]);
    if (o0 && o1) {
      SceneLine line;
      line.color = {color_with_opacity(*o0, opacity[0]), color_with_opacity(*o1, opacity[1])};
      line.width = {0.75f, 0.75f};
      line.outline = true;
      out.push_back(line);
    }
    return out;
  }
  if (layer.kind == LayerKind::Line) {
    if (f.geom_type != mvt::GeomType::LineString && f.geom_type != mvt::GeomType::Polygon) return out;
    SceneLine line;
    for (int i = 0; i < 2; ++i) {
      line.width[i] = width_of(layer.paint_number("line-width", ctx[i]), 1, 512);
      float o = layer.paint_number("line-opacity", ctx[i]).value_or(1.0f);
      o = o > 1 ? 1 : std::max(o, 0.0f);
      line.color[i] = color_with_opacity(layer.paint_color("line-color", ctx[i]).value_or(kBlack), o);
    }
    if (line.width[0] == 0 && line.width[1] == 0) return out;
    line.cap = layer.line_cap(ctx[0]);
    line.join = layer.line_join(ctx[0]);
    line.dashes = layer.line_dasharray(ctx[0]);
    line.outline = f.geom_type == mvt::GeomType::Polygon;
    out.push_back(line);
    return out;
  }
  if (layer.kind == LayerKind::Circle) {
    if (f.geom_type != mvt::GeomType::Point) return out;
    SceneCircle c;
    float opacity[2];
    for (int i = 0; i < 2; ++i) {
      c.radius[i] = width_of(layer.paint_number("circle-radius", ctx[i]), 5, 256);
      opacity[i] = std::clamp(layer.paint_number("circle-opacity", ctx[i]).value_or(1.0f), 0.0f, 1.0f);
      c.color[i] = color_with_opacity(layer.paint_color("circle-color", ctx[i]).value_or(kBlack), opacity[i]);
    }
    if (c.radius[0] == 0 && c.radius[1] == 0) return out;
    auto s0 = layer.paint_color("circle-stroke-color", ctx[0]), s1 = layer.paint_color("circle-stroke-color", ctx[1]);
    if (s0 && s1) {
      for (int i = 0; i < 2; ++i) c.stroke_width[i] = width_of(layer.paint_number("circle-stroke-width", ctx[i]), 0, 64);
      if (c.stroke_width[0] != 0 || c.stroke_width[1] != 0)
        c.stroke_color = AtZooms<Rgba32>{color_with_opacity(*s0, opacity[0]), color_with_opacity(*s1, opacity[1])};
      else
        c.stroke_width = {0, 0};
    }
    out.push_back(c);
  }
  return out;
}

bool feature_independent(const StyleLayer& l) {
  if (l.filter && !l.filter->is_feature_independent()) return false;
  for (const auto& [name, e] : l.paint)
    if (!e.is_feature_independent()) return false;
  for (const auto& [name, e] : l.layout)
    if (!e.is_feature_independent()) return false;
  return true;
}

}  // namespace

SceneFeatures scene_features(const style::StyleDocument& style, std::string_view source, const mvt::Tile& tile,
                             uint8_t zoom, const SpriteLoader& sprites) {
  Builder b{style, sprites, {}, false, {}};
  const float z = zoom, below = std::nextafter(float(zoom) + 1.0f, 0.0f);
  for (size_t pos = 0; pos < style.layers.size(); ++pos) {
    const StyleLayer& layer = style.layers[pos];
    if (!layer.visible || !(layer.minzoom < z + 1) || !(z < layer.maxzoom)) continue;
    SceneLayer scene{{}, pos, layer.minzoom, layer.maxzoom, 4096};
    if (layer.kind == LayerKind::Background) {
      SceneBackground bg;
      const float zs[2] = {z, below};
      for (int i = 0; i < 2; ++i) {
        auto ctx = EvalContext::at_zoom(zs[i]);
        float o = std::clamp(layer.paint_number("background-opacity", ctx).value_or(1.0f), 0.0f, 1.0f);
        bg.color[i] = color_with_opacity(layer.paint_color("background-color", ctx).value_or(kBlack), o);
      }
      if (!tile.layers.empty()) scene.extent = tile.layers[0].extent;
      scene.features.push_back({0, 0, bg});
      b.out.layers.push_back(std::move(scene));
      continue;
    }
    if (layer.kind != LayerKind::Fill && layer.kind != LayerKind::Line && layer.kind != LayerKind::Circle &&
        layer.kind != LayerKind::FillExtrusion)
      continue;
    if (!layer.source || *layer.source != source || !layer.source_layer) continue;
    if (layer.kind == LayerKind::Line && layer.has_paint("line-pattern")) continue;
    size_t li = 0;
    while (li < tile.layers.size() && tile.layers[li].name != *layer.source_layer) ++li;
    if (li == tile.layers.size()) continue;
    const mvt::Layer& ml = tile.layers[li];
    scene.extent = ml.extent;
    const bool shared = feature_independent(layer);
    std::map<int, std::vector<SceneStyle>> by_type;
    for (size_t fi = 0; fi < ml.features.size(); ++fi) {
      const mvt::Feature& f = ml.features[fi];
      EvalContext ctx[2] = {EvalContext::for_feature(z, f), EvalContext::for_feature(below, f)};
      if (!layer.matches(ctx[0])) continue;
      std::vector<SceneStyle> styles;
      if (shared) {
        auto it = by_type.find(int(f.geom_type));
        if (it == by_type.end()) it = by_type.emplace(int(f.geom_type), style_feature(b, layer, f, ctx)).first;
        styles = it->second;
      } else {
        styles = style_feature(b, layer, f, ctx);
      }
      for (auto& s : styles) scene.features.push_back({li, fi, std::move(s)});
    }
    if (!scene.features.empty()) b.out.layers.push_back(std::move(scene));
  }
  return std::move(b.out);
}

}  // namespace tolvane::tiles::draw

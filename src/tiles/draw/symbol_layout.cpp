// Symbol layers into candidates: per feature the label text, icon and text
// properties once, then one candidate per anchor inside the tile's cell and
// the view margin.
#include "tiles/draw/symbol_layout.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "data/utf8.hpp"
#include "tiles/draw/anchors.hpp"

namespace tolvane::tiles::draw {

using style::EvalContext;
using style::StyleLayer;
using style::StyleValue;

void keep_highest(SymbolCollector& c, size_t keep) {
  if (c.size() <= keep) return;
  std::nth_element(c.begin(), c.begin() + long(keep), c.end(), [](const SymbolCandidate& a, const SymbolCandidate& b) {
    return std::strong_order(a.priority, b.priority) > 0;
  });
  c.resize(keep);
}

namespace {

float layout_number(const StyleLayer& l, std::string_view name, const EvalContext& ctx, float fallback, float lo, float hi) {
  return std::clamp(l.layout_number(name, ctx).value_or(fallback), lo, hi);
}

bool layout_flag(const StyleLayer& l, std::string_view name, const EvalContext& ctx) {
  auto v = l.layout_value(name, ctx);
  return v && v->is_true();
}

std::optional<std::pair<float, float>> offset_pair(const std::optional<StyleValue>& v) {
  if (!v || !v->as_array() || v->as_array()->size() < 2) return std::nullopt;
  const auto& a = *v->as_array();
  const double *x = a[0].as_number(), *y = a[1].as_number();
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  return std::make_pair(float(std::clamp(*x, -1000.0, 1000.0)), float(std::clamp(*y, -1000.0, 1000.0)));
}

// A copy: the evaluated value is a temporary.
std::string text_of(const std::optional<StyleValue>& v) { return v && v->as_string() ? *v->as_string() : std::string(); }

float upright(float a) {
  if (!std::isfinite(a)) return 0;
  const float pi = std::numbers::pi_v<float>;
  float b = std::fmod(a + pi, 2 * pi);
  if (b < 0) b += 2 * pi;
  b -= pi;
  if (b > 1.5708964f) b -= pi;
  else if (b <= -1.5706964f) b += pi;
  return b;
}

}  // namespace

void collect_symbols(SymbolCollector& collector, const TileEntry& entry, const StyleLayer& layer, const PaintView& view,
                     float zoom, double order_base, const sprite::SpriteSet* sprites, float width, float height) {
  if (!entry.tile || !layer.source_layer) return;
  const auto* vt = std::get_if<VectorTile>(entry.tile.get());
  if (!vt) return;
  const mvt::Layer* ml = mvt::find_layer(vt->tile, *layer.source_layer);
  if (!ml) return;
  const double mpp = view.metres_per_pixel;
  const float r = std::max(view.pixel_ratio, 0.1f);
  PixelRect cell{round_pixel((entry.cell_bounds[0] - view.origin_x) / mpp), round_pixel((view.origin_y - entry.cell_bounds[3]) / mpp),
                 round_pixel((entry.cell_bounds[2] - view.origin_x) / mpp), round_pixel((view.origin_y - entry.cell_bounds[1]) / mpp)};
  if (!std::isfinite(cell.min_x) || !std::isfinite(cell.min_y) || !std::isfinite(cell.max_x) || !std::isfinite(cell.max_y) ||
      cell.max_x < cell.min_x || cell.max_y < cell.min_y)
    return;
  const float margin = 64 * r;
  PixelRect win{std::max(cell.min_x, -margin), std::max(cell.min_y, -margin), std::min(cell.max_x, width + margin),
                std::min(cell.max_y, height + margin)};
  if (!(win.max_x > win.min_x) || !(win.max_y > win.min_y)) return;
  double extent = ml->extent == 0 ? 1.0 : double(ml->extent);
  const float s = float(((kWorldWidth / std::ldexp(1.0, std::min<int>(entry.data_zoom, 30))) / mpp) / extent);
  const float tx = float((entry.data_bounds[0] - view.origin_x) / mpp);
  const float ty = float((view.origin_y - entry.data_bounds[3]) / mpp);
  auto map = [&](mvt::TilePoint p) { return PixelPoint{tx + p.x * s, ty + p.y * s}; };
  const PixelRect view_rect{-margin, -margin, width + margin, height + margin};

  for (const mvt::Feature& feature : ml->features) {
    EvalContext ctx = EvalContext::for_feature(zoom, feature);
    if (!layer.matches(ctx)) continue;
    SymbolCandidate base;
    if (auto t = layer.text_field(ctx)) base.text = std::string(data::utf8::first_chars(*t, 200));
    const style::SymbolPlacement placement = layer.symbol_placement(ctx);
    const bool on_line = placement != style::SymbolPlacement::Point;
    float icon_own_angle = 0;
    if (sprites) {
      EvalContext with = ctx;
      with.sprites = sprites;
      auto name = text_of(layer.layout_value("icon-image", with));
      if (!name.empty()) {
        std::optional<sprite::Rgba> tint;
        if (auto c = layer.paint_color("icon-color", ctx)) tint = sprite::Rgba{c->r, c->g, c->b, c->a};
        auto image = sprite::icon_image(*sprites, name, tint);
        float size = layout_number(layer, "icon-size", ctx, 1, 0, 8);
        if (image && image->first) {
          float w = float(image->first->width / image->second) * size;
          float h = float(image->first->height / image->second) * size;
          if (w >= 0.5f && h >= 0.5f) {
            base.icon = image->first;
            base.icon_width = w;
            base.icon_height = h;
            if (auto o = offset_pair(layer.layout_value("icon-offset", ctx))) {
              base.icon_offset_x = o->first * size;
              base.icon_offset_y = o->second * size;
            }
            bool rotated = on_line && text_of(layer.layout_value("icon-rotation-alignment", ctx)) != "viewport";
            base.icon_rotation_kind = rotated ? 1 : 0;
            if (rotated) {
              float deg = layer.layout_number("icon-rotate", ctx).value_or(0);
              deg = std::fmod(deg, 360.0f);
              if (deg < 0) deg += 360;
              icon_own_angle = deg * std::numbers::pi_v<float> / 180;
            }
          }
        }
      }
    }
    if (base.text.empty() && !base.icon) continue;
    base.text_size = std::clamp(layer.text_size(ctx), 1.0f, 96.0f);
    auto halo = layer.paint_color("text-halo-color", ctx);
    if (halo) {
      base.halo_color = *halo;
      base.halo = halo->a != 0 && layer.paint_number("text-halo-width", ctx).value_or(0) > 0;
    }
    for (const auto& font : layer.text_font(ctx)) {
      for (const char* b : {"Bold", "Semibold", "Medium", "Black"}) base.bold = base.bold || font.find(b) != std::string::npos;
      for (const char* i : {"Italic", "Oblique"}) base.italic = base.italic || font.find(i) != std::string::npos;
    }
    base.priority = order_base - double(std::clamp(layer.symbol_sort_key(ctx).value_or(0), -100000.0f, 100000.0f));
    auto anchor = text_of(layer.layout_value("text-anchor", ctx));
    static const std::pair<std::string_view, std::pair<float, float>> anchors[] = {
        {"top", {0, 0.5f}},         {"bottom", {0, -0.5f}},         {"left", {0.5f, 0}},           {"right", {-0.5f, 0}},
        {"top-left", {0.5f, 0.5f}}, {"top-right", {-0.5f, 0.5f}}, {"bottom-left", {0.5f, -0.5f}}, {"bottom-right", {-0.5f, -0.5f}}};
    for (const auto& [name, xy] : anchors)
      if (anchor == name) base.anchor_x = xy.first, base.anchor_y = xy.second;
    auto justify = text_of(layer.layout_value("text-justify", ctx));
    base.justify = justify == "left" ? -0.5f : justify == "right" ? 0.5f : justify == "auto" ? -base.anchor_x : 0.0f;
    base.text_padding = layout_number(layer, "text-padding", ctx, 2, 0, 100);
    base.icon_padding = layout_number(layer, "icon-padding", ctx, 2, 0, 100);
    base.text_optional = layout_flag(layer, "text-optional", ctx);
    base.icon_optional = layout_flag(layer, "icon-optional", ctx);
    base.text_allow_overlap = layout_flag(layer, "text-allow-overlap", ctx);
    base.icon_allow_overlap = layout_flag(layer, "icon-allow-overlap", ctx);
    base.text_ignore_placement = layout_flag(layer, "text-ignore-placement", ctx);
    base.icon_ignore_placement = layout_flag(layer, "icon-ignore-placement", ctx);
    base.text_color = layer.paint_color("text-color", ctx).value_or(style::Color{0, 0, 0, 255});
    base.letter_spacing = layout_number(layer, "text-letter-spacing", ctx, 0, -1, 5);
    if (!on_line) {
      base.max_width = layout_number(layer, "text-max-width", ctx, 10, 0, 1000);
      if (auto o = offset_pair(layer.layout_value("text-offset", ctx))) base.offset_x = o->first, base.offset_y = o->second;
    } else {
      base.anchor_x = base.anchor_y = 0;
      base.max_width = 0;
    }

    // Anchors by placement and geometry.
    std::vector<Anchor> found;
    if (!on_line) {
      if (feature.geom_type == mvt::GeomType::Point) {
        for (const auto& part : feature.parts)
          for (auto p : part) {
            PixelPoint q = map(p);
            found.push_back({q.x, q.y, std::nullopt});
          }
      } else if (feature.geom_type == mvt::GeomType::LineString) {
        for (const auto& part : feature.parts)
          if (!part.empty()) {
            PixelPoint q = map(part.front());
            found.push_back({q.x, q.y, std::nullopt});
          }
      } else if (feature.geom_type == mvt::GeomType::Polygon) {
        std::vector<std::vector<PixelRing>> polygons;
        double outer_sign = 0;
        for (size_t i = 0; i < feature.parts.size() && i < 10'000; ++i) {
          PixelRing ring;
          for (auto p : feature.parts[i]) ring.push_back(map(p));
          double area = 0;
          for (size_t a = 0, b = ring.size() ? ring.size() - 1 : 0; a < ring.size(); b = a++)
            area += double(ring[b].x) * ring[a].y - double(ring[a].x) * ring[b].y;
          area /= 2;
          if (!std::isfinite(area) || area == 0) continue;
          if (outer_sign == 0) outer_sign = area;
          if ((area > 0) == (outer_sign > 0)) polygons.push_back({std::move(ring)});
          else if (!polygons.empty()) polygons.back().push_back(std::move(ring));
        }
        for (const auto& poly : polygons) {
          float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
          for (auto p : poly[0]) {
            if (!std::isnan(p.x)) minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
            if (!std::isnan(p.y)) miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
          }
          if (minx > view_rect.max_x || maxx < view_rect.min_x || miny > view_rect.max_y || maxy < view_rect.min_y) continue;
          auto pole = pole_of_inaccessibility(poly, view.pixel_ratio);
          if (pole && pole->distance > 0) found.push_back({pole->centre.x, pole->centre.y, std::nullopt});
        }
      }
    } else if (feature.geom_type == mvt::GeomType::LineString || feature.geom_type == mvt::GeomType::Polygon) {
      float text_w = label_width_ems(base.text) * base.text_size * (base.bold ? 1.05f : 1.0f) +
                     base.text_size * base.letter_spacing * float(data::utf8::char_count(base.text));
      const float L = std::max({text_w, base.icon_width, 1.0f}) * r;
      float max_turn = std::clamp(layer.layout_number("text-max-angle", ctx).value_or(45), 0.0f, 360.0f) *
                       std::numbers::pi_v<float> / 180;
      for (const auto& part : feature.parts) {
        std::vector<PixelPoint> line;
        for (auto p : part) {
          PixelPoint q = map(p);
          if (std::isfinite(q.x) && std::isfinite(q.y)) line.push_back(q);
        }
        if (line.size() < 2) continue;
        std::vector<float> cum(line.size(), 0);
        for (size_t i = 1; i < line.size(); ++i)
          cum[i] = cum[i - 1] + std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
        float T = cum.back();
        if (!(L > 0) || !std::isfinite(T) || T < L) continue;
        if (placement == style::SymbolPlacement::LineCenter) {
          if (auto a = line_label_anchor(line, cum, T, L / 2, max_turn, T / 2)) found.push_back(*a);
          continue;
        }
        float S = std::clamp(layer.layout_number("symbol-spacing", ctx).value_or(250), 1.0f, 10000.0f) *
                  std::exp2(zoom - std::floor(zoom)) * r;
        float step = std::max({S, 0.25f * S + L, 1.0f});
        PixelPoint first = line.front();
        bool first_inside = first.x >= cell.min_x && first.x < cell.max_x && first.y >= cell.min_y && first.y < cell.max_y;
        float d = first_inside ? std::fmod(0.6f * L, step) : std::fmod(step / 2, step);
        bool any = false;
        for (int tries = 0; d <= T && tries < 4000; ++tries, d += step)
          if (auto a = line_label_anchor(line, cum, T, L / 2, max_turn, d)) {
            found.push_back(*a);
            any = true;
          }
        if (first_inside && !any)
          if (auto a = line_label_anchor(line, cum, T, L / 2, max_turn, T / 2)) found.push_back(*a);
      }
    }

    const bool text_viewport = text_of(layer.layout_value("text-rotation-alignment", ctx)) == "viewport";
    const bool keep_upright = layout_flag(layer, "icon-keep-upright", ctx);
    for (const Anchor& a : found) {
      if (!(a.x >= win.min_x && a.x < win.max_x && a.y >= win.min_y && a.y < win.max_y)) continue;
      SymbolCandidate c = base;
      c.x = a.x / r;
      c.y = a.y / r;
      if (a.angle) {
        if (!text_viewport) {
          c.text_rotation_kind = 1;
          c.text_angle = upright(*a.angle);
        }
        if (c.icon_rotation_kind == 1) {
          c.icon_angle = *a.angle + icon_own_angle;
          if (keep_upright) c.icon_angle = upright(c.icon_angle);
        }
      }
      collector.push_back(std::move(c));
      if (collector.size() >= kCandidateCeiling) keep_highest(collector, kKeptCandidates);
    }
  }
}

}  // namespace tolvane::tiles::draw

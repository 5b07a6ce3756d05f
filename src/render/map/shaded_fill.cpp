#include "render/map/shaded_fill.hpp"

#include <algorithm>
#include <cmath>

#include "render/map/fill_patterns.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/path_building.hpp"
#include "render/map/shapeburst.hpp"

namespace tolvane::render {

namespace {

constexpr float kTinyPart = 1.5f;
constexpr float kTileSide = 512;
constexpr double kMaxTiles = 1024;

void fill_solid(Canvas& canvas, const Path& path, map::Rgba c) {
  canvas.fill_path(path, solid_paint(c), FillRule::EvenOdd, Affine{});
}

std::vector<GradientStop> raster_stops(const std::vector<map::FillStops::Entry>& e) {
  std::vector<GradientStop> out;
  out.reserve(e.size());
  for (const auto& [at, c] : e) {
    float o = std::isfinite(at) ? std::clamp(at, 0.0f, 1.0f) : 0.0f;
    out.push_back({o, ColorF::from_rgba8(c.r, c.g, c.b, c.a)});
  }
  return out;
}

std::vector<GradientStop> vector_stops(const std::vector<map::FillStops::Entry>& e) {
  std::vector<GradientStop> out;
  out.reserve(e.size());
  for (const auto& [at, c] : e) out.push_back({at, ColorF::from_rgba8(c.r, c.g, c.b, c.a)});
  return out;
}

SpreadMode spread_of(map::GradientSpread s) {
  switch (s) {
    case map::GradientSpread::Reflect: return SpreadMode::Reflect;
    case map::GradientSpread::Repeat: return SpreadMode::Repeat;
    default: return SpreadMode::Pad;
  }
}

Affine rotation(float radians) {
  float c = std::cos(radians), s = std::sin(radians);
  return Affine{c, s, -s, c, 0, 0};
}

// |b - a| in f32, in f64 when the f32 sum of squares overflows.
float distance(PointF a, PointF b) {
  float dx = b.x - a.x, dy = b.y - a.y;
  float sq = dx * dx + dy * dy;
  if (std::isfinite(sq)) return std::sqrt(sq);
  return static_cast<float>(std::hypot(double(b.x) - a.x, double(b.y) - a.y));
}

void draw_gradient(Canvas& canvas, const ShadedFillContext& sctx, const Path& path, const map::GradientFill& g,
                   map::Rgba colour) {
  const RectF bounds = path.bounds();
  RectF box = bounds;
  if (g.in_view)
    box = RectF{0, 0, float(canvas.width()), float(canvas.height())};
  else if (sctx.part_box)
    box = *sctx.part_box;
  const float w = box.width(), h = box.height();
  const PointF centre{box.left + w / 2, box.top + h / 2};
  const PointF centroid = sctx.centroid.value_or(centre);
  auto place = [&](const map::GradientPoint& p) {
    return p.centroid ? centroid : PointF{box.left + p.x * w, box.top + p.y * h};
  };
  const PointF from = place(g.from), to = place(g.to);
  const float theta = g.angle * -0.017453292f;
  const Affine base =
      concat(Affine::translate(centre.x, centre.y), concat(rotation(theta), Affine::translate(-centre.x, -centre.y)));
  const auto ramp = map::FillStops::with_ends(colour, g.color2, g.stops, g.discrete);
  const float reach = distance(from, to);
  const bool usable = reach > 0 && std::isfinite(reach) && base.is_finite() && std::isfinite(from.x) &&
                      std::isfinite(from.y) && std::isfinite(to.x) && std::isfinite(to.y);

  if (canvas.has_recording() && g.spread == map::GradientSpread::Pad && g.shape != map::GradientShape::Conical &&
      usable) {
    auto stops = vector_stops(ramp);
    if (g.shape == map::GradientShape::Linear) {
      canvas.record_fill(path, LinearGradientPaint{std::move(stops), from.x, from.y, to.x, to.y, base},
                         FillRule::EvenOdd);
    } else {
      RadialGradientPaint rp;
      rp.stops = std::move(stops);
      rp.fx = rp.cx = from.x;
      rp.fy = rp.cy = from.y;
      rp.fr = 0;
      rp.r = reach;
      rp.transform = base;
      canvas.record_fill(path, std::move(rp), FillRule::EvenOdd);
    }
    return;
  }

  if (!usable) {
    // Coinciding points or a turn that is not a number: the plain colour, never nothing.
    fill_solid(canvas, path, colour);
    return;
  }
  Paint paint;
  paint.anti_alias = thread_anti_alias();
  auto stops = raster_stops(ramp);
  const SpreadMode spread = spread_of(g.spread);
  switch (g.shape) {
    case map::GradientShape::Linear:
      paint.shader = LinearShader{std::move(stops), from.x, from.y, to.x, to.y, base, spread};
      break;
    case map::GradientShape::Radial: {
      RadialShader rs;
      rs.stops = std::move(stops);
      rs.fx = rs.cx = from.x;
      rs.fy = rs.cy = from.y;
      rs.fr = 0;
      rs.r = reach;
      rs.transform = base;
      rs.spread = spread;
      paint.shader = std::move(rs);
      break;
    }
    case map::GradientShape::Conical: {
      const float phi = std::atan2(to.y - from.y, to.x - from.x) * 57.29578f;
      if (!std::isfinite(phi)) {
        fill_solid(canvas, path, colour);
        return;
      }
      // Offset 0 points from `from` towards `to`; offsets grow anticlockwise on screen.
      const Affine local =
          concat(Affine::translate(from.x, from.y),
                 concat(rotation(phi * 0.017453292f),
                        concat(Affine{1, 0, 0, -1, 0, 0}, Affine::translate(-from.x, -from.y))));
      SweepShader ss;
      ss.stops = std::move(stops);
      ss.cx = from.x;
      ss.cy = from.y;
      ss.start_angle = 0;
      ss.end_angle = 360;
      ss.transform = concat(base, local);
      ss.spread = spread;
      paint.shader = std::move(ss);
      break;
    }
  }
  canvas.fill_path(path, paint, FillRule::EvenOdd, Affine{});
}

struct Region {
  double l, t, r, b;
  bool cut_l = false, cut_t = false, cut_r = false, cut_b = false;
  bool any_cut() const { return cut_l || cut_t || cut_r || cut_b; }
  double width() const { return r - l; }
  double height() const { return b - t; }
  RectF rect() const { return {float(l), float(t), float(r), float(b)}; }
};

std::optional<RectF> intersect(RectF a, RectF b) {
  RectF r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (!(r.right > r.left) || !(r.bottom > r.top)) return std::nullopt;
  return r;
}

void draw_shapeburst(Canvas& canvas, const ShadedFillContext& sctx, const Path& context_path, const data::Polygon& part,
                     const DrawContext& ctx, const map::ShapeburstFill& f, map::Rgba colour, float symbol_scale) {
  float local_work = 0;
  float& work = sctx.work ? *sctx.work : local_work;
  // S1: the shaded path, holes left out when asked.
  std::optional<Path> own;
  if (f.ignore_rings && !part.empty()) {
    data::Polygon outer{part.front()};
    own = polygon_path(ctx, std::span<const data::Polygon>(&outer, 1));
    if (!own) return;
  }
  const Path& path = own ? *own : context_path;
  ShapeburstPaint paint{map::FillStops::with_ends(colour, f.color2, f.stops, f.discrete), 0};

  // S2, S3: depth, blur and the working region.
  const bool fixed = f.distance.has_value();
  const double fixed_depth = fixed ? double(*f.distance) * symbol_scale : 0;
  const double blur = double(f.blur) * symbol_scale;
  paint.blur = float(blur);
  const double m = fixed ? fixed_depth + blur + 2 : std::numeric_limits<double>::infinity();
  const double cw = canvas.width(), ch = canvas.height();
  double ll = -m, lt = -m, lr = cw + m, lb = ch + m;
  if (sctx.clip) {
    ll = std::max(ll, double(sctx.clip->left) + 1);
    lt = std::max(lt, double(sctx.clip->top) + 1);
    lr = std::min(lr, double(sctx.clip->right) - 1);
    lb = std::min(lb, double(sctx.clip->bottom) - 1);
  }
  const RectF pb = path.bounds();
  Region reg{std::max(double(pb.left), ll), std::max(double(pb.top), lt), std::min(double(pb.right), lr),
             std::min(double(pb.bottom), lb)};
  reg.cut_l = ll > pb.left;
  reg.cut_t = lt > pb.top;
  reg.cut_r = lr < pb.right;
  reg.cut_b = lb < pb.bottom;
  if (!(reg.r > reg.l) || !(reg.b > reg.t) || !std::isfinite(reg.l) || !std::isfinite(reg.t) ||
      !std::isfinite(reg.r) || !std::isfinite(reg.b))
    return;

  // S4: the coarse field's scale and padding.
  const float work0 = work;
  const double budget = work0 < kShapeburstFrameWork ? 1'000'000 : 65'536;
  const double s = std::min(1.0, std::sqrt(budget / (reg.width() * reg.height())));
  const double pad = std::ceil(1 / s) + 1;
  RectF coarse_rect{float(std::floor(reg.l - (reg.cut_l ? 0 : pad))), float(std::floor(reg.t - (reg.cut_t ? 0 : pad))),
                    float(std::ceil(reg.r + (reg.cut_r ? 0 : pad))), float(std::ceil(reg.b + (reg.cut_b ? 0 : pad)))};

  // S5: the coarse field.
  auto coarse = distance_field(path, coarse_rect, float(s), work);
  if (!coarse) return;
  const double d_max = coarse->deepest();

  // S6: the shading depth.
  double D = fixed ? fixed_depth : d_max;
  auto ask_whole = [&](double current) {
    if (fixed || !reg.any_cut() || !sctx.deepest) return current;
    if (auto whole = sctx.deepest(f.ignore_rings)) return double(*whole);
    return current;
  };
  D = ask_whole(D);

  // S7: painted straight from the coarse field.
  const double tiles = std::max(1.0, std::ceil(reg.width() / kTileSide)) * std::max(1.0, std::ceil(reg.height() / kTileSide));
  if (work0 >= kShapeburstFrameWork || s == 1 || s * d_max >= 4 || tiles > kMaxTiles) {
    paint_shapeburst(*coarse, canvas, path, float(D), paint, std::nullopt);
    return;
  }

  // S8: exact fields tile by tile.
  const double g = blur + std::min(m, 2 / s + d_max) + 2;
  const RectF limit{float(reg.l - (reg.cut_l ? 0 : 2)), float(reg.t - (reg.cut_t ? 0 : 2)),
                    float(reg.r + (reg.cut_r ? 0 : 2)), float(reg.b + (reg.cut_b ? 0 : 2))};
  struct Tile {
    RectF own, grown;
  };
  std::vector<std::vector<Tile>> rows;
  for (double ty = reg.t; ty < reg.b; ty += kTileSide) {
    auto& row = rows.emplace_back();
    for (double tx = reg.l; tx < reg.r; tx += kTileSide) {
      RectF own{float(tx), float(ty), float(std::min(tx + kTileSide, reg.r)), float(std::min(ty + kTileSide, reg.b))};
      RectF grown{float(std::floor(own.left - g)), float(std::floor(own.top - g)), float(std::ceil(own.right + g)),
                  float(std::ceil(own.bottom + g))};
      auto clipped = intersect(grown, limit);
      if (!clipped) continue;
      clipped->left = std::floor(clipped->left);
      clipped->top = std::floor(clipped->top);
      clipped->right = std::ceil(clipped->right);
      clipped->bottom = std::ceil(clipped->bottom);
      row.push_back({own, *clipped});
    }
  }
  if (!fixed) {
    double exact = 0;
    bool stopped = false;
    for (const auto& row : rows) {
      for (const Tile& t : row) {
        if (work >= kShapeburstFrameWork) {
          exact = std::max(exact, d_max);
          stopped = true;
          break;
        }
        auto fine = distance_field(path, t.grown, 1, work);
        if (fine && fine->any_inside()) exact = std::max(exact, double(fine->deepest(t.own)));
      }
      if (stopped) break;
    }
    D = ask_whole(exact);
  }
  work += float(cw * ch);  // the path's coverage over the canvas
  const RectF canvas_rect{0, 0, float(cw), float(ch)};
  for (const auto& row : rows) {
    for (const Tile& t : row) {
      auto on_canvas = intersect(t.own, canvas_rect);
      if (!on_canvas) continue;
      if (work >= kShapeburstFrameWork) {
        // Out of budget: the rest from the coarse field.
        RectF rest_of_row{t.own.left, t.own.top, float(reg.r), t.own.bottom};
        RectF below{float(reg.l), t.own.bottom, float(reg.r), float(reg.b)};
        if (auto a = intersect(rest_of_row, canvas_rect)) paint_shapeburst(*coarse, canvas, path, float(D), paint, a);
        if (auto b = intersect(below, canvas_rect)) paint_shapeburst(*coarse, canvas, path, float(D), paint, b);
        return;
      }
      auto fine = distance_field(path, t.grown, 1, work);
      if (fine && fine->any_inside()) paint_shapeburst(*fine, canvas, path, float(D), paint, on_canvas);
    }
  }
}

map::Rgba ramp_mean(const map::FillPattern& p, map::Rgba colour) {
  if (const auto* g = std::get_if<map::GradientFill>(&p.v))
    return gradient_mean_colour(colour, g->color2, g->stops, g->discrete);
  const auto& s = std::get<map::ShapeburstFill>(p.v);
  return gradient_mean_colour(colour, s.color2, s.stops, s.discrete);
}

}  // namespace

bool draw_shaded_fill(Canvas& canvas, const ShadedFillContext& sctx, const data::Polygon& part, const DrawContext& ctx,
                      const map::FillLayer& layer, map::Rgba colour, float symbol_scale) {
  const auto* gradient = std::get_if<map::GradientFill>(&layer.pattern.v);
  const auto* burst = std::get_if<map::ShapeburstFill>(&layer.pattern.v);
  if (!gradient && !burst) return false;
  if (!sctx.path) return true;
  const Path& path = *sctx.path;
  const RectF b = path.bounds();
  if (b.width() < kTinyPart && b.height() < kTinyPart) {
    fill_solid(canvas, path, ramp_mean(layer.pattern, colour));
    return true;
  }
  if (gradient)
    draw_gradient(canvas, sctx, path, *gradient, colour);
  else
    draw_shapeburst(canvas, sctx, path, part, ctx, *burst, colour, symbol_scale);
  return true;
}

}  // namespace tolvane::render

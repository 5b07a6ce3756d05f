// AGG behind the canvas: every AGG template stays in this file.
#include "render/raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <agg_alpha_mask_u8.h>
#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_image_accessors.h>
#include <agg_image_filters.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_amask_adaptor.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_span_converter.h>
#include <agg_span_gradient.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_span_interpolator_linear.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace tolvane::render::raster {
namespace {

using Blender = agg::comp_op_adaptor_rgba_pre<agg::rgba8, agg::order_rgba>;
using PixFmt = agg::pixfmt_custom_blend_rgba<Blender, agg::rendering_buffer>;
using SrcPixFmt = agg::pixfmt_rgba32_pre;
using MaskT = agg::alpha_mask_gray8;
using Interp = agg::span_interpolator_linear<>;

agg::comp_op_e comp_op(RasterBlend b) {
  switch (b) {
    case RasterBlend::Clear: return agg::comp_op_clear;
    case RasterBlend::Source: return agg::comp_op_src;
    case RasterBlend::Destination: return agg::comp_op_dst;
    case RasterBlend::SourceOver: return agg::comp_op_src_over;
    case RasterBlend::DestinationOver: return agg::comp_op_dst_over;
    case RasterBlend::SourceIn: return agg::comp_op_src_in;
    case RasterBlend::DestinationIn: return agg::comp_op_dst_in;
    case RasterBlend::SourceOut: return agg::comp_op_src_out;
    case RasterBlend::DestinationOut: return agg::comp_op_dst_out;
    case RasterBlend::SourceAtop: return agg::comp_op_src_atop;
    case RasterBlend::DestinationAtop: return agg::comp_op_dst_atop;
    case RasterBlend::Xor: return agg::comp_op_xor;
    case RasterBlend::Plus: return agg::comp_op_plus;
    case RasterBlend::Multiply: return agg::comp_op_multiply;
    case RasterBlend::Screen: return agg::comp_op_screen;
    case RasterBlend::Overlay: return agg::comp_op_overlay;
    case RasterBlend::Darken: return agg::comp_op_darken;
    case RasterBlend::Lighten: return agg::comp_op_lighten;
    case RasterBlend::ColorDodge: return agg::comp_op_color_dodge;
    case RasterBlend::ColorBurn: return agg::comp_op_color_burn;
    case RasterBlend::HardLight: return agg::comp_op_hard_light;
    case RasterBlend::SoftLight: return agg::comp_op_soft_light;
    case RasterBlend::Difference: return agg::comp_op_difference;
    case RasterBlend::Exclusion: return agg::comp_op_exclusion;
  }
  return agg::comp_op_src_over;
}

agg::trans_affine to_agg(const Affine& a) { return agg::trans_affine(a.sx, a.ky, a.kx, a.sy, a.tx, a.ty); }

std::uint8_t unit_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

agg::rgba8 premultiplied(const ColorF& c) {
  const float a = std::isfinite(c.a) ? std::clamp(c.a, 0.0f, 1.0f) : 0.0f;
  auto ch = [a](float v) { return unit_byte((std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f) * a); };
  return agg::rgba8(ch(c.r), ch(c.g), ch(c.b), unit_byte(a));
}

agg::path_storage to_agg(const Path& path) {
  agg::path_storage ps;
  const auto& pts = path.points();
  std::size_t i = 0;
  for (Verb v : path.verbs()) {
    switch (v) {
      case Verb::Move: ps.move_to(pts[i].x, pts[i].y); i += 1; break;
      case Verb::Line: ps.line_to(pts[i].x, pts[i].y); i += 1; break;
      case Verb::Quad: ps.curve3(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y); i += 2; break;
      case Verb::Cubic:
        ps.curve4(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
        i += 3;
        break;
      case Verb::Close: ps.close_polygon(); break;
    }
  }
  return ps;
}

double transform_scale(const Affine& t) {
  const double a = std::hypot(t.sx, t.kx), b = std::hypot(t.ky, t.sy);
  const double s = std::max(std::isnan(a) ? 0.0 : a, std::isnan(b) ? 0.0 : b);
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

// Colour table of a gradient: straight colours interpolated between stops, then premultiplied.
struct GradientLut {
  static constexpr unsigned kSize = 1024;
  std::array<agg::rgba8, kSize> colors;
  unsigned size() const { return kSize; }
  const agg::rgba8& operator[](unsigned i) const { return colors[i]; }

  explicit GradientLut(const std::vector<GradientStop>& stops) {
    for (unsigned i = 0; i < kSize; ++i) {
      const float t = float(i) / (kSize - 1);
      colors[i] = premultiplied(color_at(stops, t));
    }
  }
  static ColorF color_at(const std::vector<GradientStop>& stops, float t) {
    if (t <= offset(stops.front())) return stops.front().color;
    for (std::size_t k = 1; k < stops.size(); ++k) {
      const float o0 = offset(stops[k - 1]), o1 = offset(stops[k]);
      if (t <= o1) {
        const float f = o1 > o0 ? (t - o0) / (o1 - o0) : 1.0f;
        const ColorF& a = stops[k - 1].color;
        const ColorF& b = stops[k].color;
        return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
      }
    }
    return stops.back().color;
  }
  static float offset(const GradientStop& s) {
    return std::isfinite(s.offset) ? std::clamp(s.offset, 0.0f, 1.0f) : 0.0f;
  }
};

struct GradientSweep {
  double start_deg = 0, end_deg = 360;
  int calculate(int x, int y, int d) const {
    double deg = std::atan2(double(y), double(x)) * 180.0 / agg::pi;
    if (deg < 0) deg += 360;
    const double span = end_deg - start_deg;
    const double t = span != 0 ? (deg - start_deg) / span : 0;
    return agg::iround(std::clamp(t, 0.0, 1.0) * d);
  }
};

// A gradient function whose values past [0, d] repeat or mirror instead of
// being held at the ends; the span clamps what it returns to [0, d].
template <class Fn>
struct SpreadGradient {
  Fn fn;
  SpreadMode spread = SpreadMode::Pad;
  int calculate(int x, int y, int d) const {
    const int v = fn.calculate(x, y, d);
    if (spread == SpreadMode::Pad || d <= 0) return v;
    if (spread == SpreadMode::Repeat) {
      int r = v % d;
      return r < 0 ? r + d : r;
    }
    const long long period = 2LL * d;
    long long r = v % period;
    if (r < 0) r += period;
    return int(r > d ? period - r : r);
  }
};

// Scales every premultiplied channel by an opacity.
struct OpacitySpan {
  agg::int8u alpha;
  void prepare() {}
  void generate(agg::rgba8* span, int, int, unsigned len) const {
    if (alpha == 255) return;
    for (unsigned i = 0; i < len; ++i) {
      span[i].r = agg::rgba8::multiply(span[i].r, alpha);
      span[i].g = agg::rgba8::multiply(span[i].g, alpha);
      span[i].b = agg::rgba8::multiply(span[i].b, alpha);
      span[i].a = agg::rgba8::multiply(span[i].a, alpha);
    }
  }
};

template <class Visit>
void with_renderer(Pixmap& dst, RasterBlend blend, const Mask* mask, Visit&& visit) {
  agg::rendering_buffer rbuf(dst.data().data(), dst.width(), dst.height(), int(dst.stride()));
  PixFmt pf(rbuf, comp_op(blend));
  if (mask && mask->width > 0 && mask->height > 0 &&
      mask->coverage.size() >= std::size_t(mask->width) * mask->height) {
    agg::rendering_buffer mbuf(const_cast<std::uint8_t*>(mask->coverage.data()), mask->width, mask->height,
                               int(mask->width));
    MaskT am(mbuf);
    agg::pixfmt_amask_adaptor<PixFmt, MaskT> pfa(pf, am);
    agg::renderer_base<agg::pixfmt_amask_adaptor<PixFmt, MaskT>> rb(pfa);
    visit(rb);
  } else {
    agg::renderer_base<PixFmt> rb(pf);
    visit(rb);
  }
}

template <class RenBase>
void render_with_shader(agg::rasterizer_scanline_aa<>& ras, RenBase& rb, const Shader& shader,
                        const Affine& transform) {
  agg::scanline_u8 sl;
  agg::span_allocator<agg::rgba8> alloc;
  auto solid = [&](const ColorF& c) { agg::render_scanlines_aa_solid(ras, sl, rb, premultiplied(c)); };

  if (const auto* s = std::get_if<SolidShader>(&shader)) {
    solid(s->color);
    return;
  }
  if (const auto* g = std::get_if<LinearShader>(&shader)) {
    if (g->stops.empty()) return;
    const double dx = double(g->x2) - g->x1, dy = double(g->y2) - g->y1;
    const double d = std::hypot(dx, dy);
    if (!(d > 1e-9) || !std::isfinite(d)) {
      solid(g->stops.back().color);
      return;
    }
    agg::trans_affine mtx = agg::trans_affine_rotation(std::atan2(dy, dx));
    mtx *= agg::trans_affine_translation(g->x1, g->y1);
    mtx *= to_agg(g->transform);
    mtx *= to_agg(transform);
    mtx.invert();
    Interp inter(mtx);
    GradientLut lut(g->stops);
    SpreadGradient<agg::gradient_x> fn{{}, g->spread};
    agg::span_gradient<agg::rgba8, Interp, SpreadGradient<agg::gradient_x>, GradientLut> sg(inter, fn, lut, 0, d);
    agg::render_scanlines_aa(ras, sl, rb, alloc, sg);
    return;
  }
  if (const auto* g = std::get_if<RadialShader>(&shader)) {
    if (g->stops.empty()) return;
    const double r = g->r;
    if (!(r > 1e-9) || !std::isfinite(r)) {
      solid(g->stops.back().color);
      return;
    }
    agg::trans_affine mtx = agg::trans_affine_translation(g->cx, g->cy);
    mtx *= to_agg(g->transform);
    mtx *= to_agg(transform);
    mtx.invert();
    Interp inter(mtx);
    GradientLut lut(g->stops);
    if (g->fx == g->cx && g->fy == g->cy) {
      // Concentric circles: the start radius is exact.
      const double d1 = std::clamp(double(g->fr), 0.0, r);
      if (g->spread != SpreadMode::Pad && d1 == 0) {
        SpreadGradient<agg::gradient_radial_d> fn{{}, g->spread};
        agg::span_gradient<agg::rgba8, Interp, SpreadGradient<agg::gradient_radial_d>, GradientLut> sg(inter, fn, lut,
                                                                                                         0, r);
        agg::render_scanlines_aa(ras, sl, rb, alloc, sg);
        return;
      }
      agg::gradient_radial_d fn;
      agg::span_gradient<agg::rgba8, Interp, agg::gradient_radial_d, GradientLut> sg(inter, fn, lut, d1, r);
      agg::render_scanlines_aa(ras, sl, rb, alloc, sg);
    } else {
      agg::gradient_radial_focus fn(r, double(g->fx) - g->cx, double(g->fy) - g->cy);
      agg::span_gradient<agg::rgba8, Interp, agg::gradient_radial_focus, GradientLut> sg(inter, fn, lut, 0, r);
      agg::render_scanlines_aa(ras, sl, rb, alloc, sg);
    }
    return;
  }
  if (const auto* g = std::get_if<SweepShader>(&shader)) {
    if (g->stops.empty()) return;
    agg::trans_affine mtx = agg::trans_affine_translation(g->cx, g->cy);
    mtx *= to_agg(g->transform);
    mtx *= to_agg(transform);
    mtx.invert();
    Interp inter(mtx);
    GradientLut lut(g->stops);
    GradientSweep fn{g->start_angle, g->end_angle};
    agg::span_gradient<agg::rgba8, Interp, GradientSweep, GradientLut> sg(inter, fn, lut, 0, 256);
    agg::render_scanlines_aa(ras, sl, rb, alloc, sg);
    return;
  }
  if (const auto* p = std::get_if<PatternShader>(&shader)) {
    if (!p->pixmap) return;
    const Pixmap& src = *p->pixmap;
    agg::rendering_buffer sbuf(const_cast<std::uint8_t*>(src.data().data()), src.width(), src.height(),
                               int(src.stride()));
    SrcPixFmt spf(sbuf);
    agg::trans_affine mtx = to_agg(p->transform);
    mtx *= to_agg(transform);
    mtx.invert();
    Interp inter(mtx);
    OpacitySpan op{unit_byte(std::isfinite(p->opacity) ? p->opacity : 1.0f)};
    auto fill = [&](auto& acc) {
      using Acc = std::remove_reference_t<decltype(acc)>;
      if (p->quality == FilterQuality::Nearest) {
        agg::span_image_filter_rgba_nn<Acc, Interp> sg(acc, inter);
        agg::span_converter<decltype(sg), OpacitySpan> sc(sg, op);
        agg::render_scanlines_aa(ras, sl, rb, alloc, sc);
      } else {
        agg::span_image_filter_rgba_bilinear<Acc, Interp> sg(acc, inter);
        agg::span_converter<decltype(sg), OpacitySpan> sc(sg, op);
        agg::render_scanlines_aa(ras, sl, rb, alloc, sc);
      }
    };
    if (p->clamp_edges) {
      agg::image_accessor_clone<SrcPixFmt> acc(spf);
      fill(acc);
    } else {
      agg::image_accessor_wrap<SrcPixFmt, agg::wrap_mode_repeat, agg::wrap_mode_repeat> acc(spf);
      fill(acc);
    }
  }
}

bool shader_is_finite(const Shader& shader) {
  auto fin = [](std::initializer_list<float> v) {
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
  };
  if (const auto* g = std::get_if<LinearShader>(&shader))
    return fin({g->x1, g->y1, g->x2, g->y2}) && g->transform.is_finite();
  if (const auto* g = std::get_if<RadialShader>(&shader))
    return fin({g->fx, g->fy, g->fr, g->cx, g->cy, g->r}) && g->transform.is_finite();
  if (const auto* g = std::get_if<SweepShader>(&shader))
    return fin({g->cx, g->cy, g->start_angle, g->end_angle}) && g->transform.is_finite();
  if (const auto* g = std::get_if<PatternShader>(&shader)) return g->transform.is_finite();
  return true;
}

bool valid_dash(const StrokeDash& d) {
  if (d.intervals.size() < 2 || d.intervals.size() % 2 != 0 || !std::isfinite(d.offset)) return false;
  double sum = 0;
  for (float v : d.intervals) {
    if (!std::isfinite(v) || v < 0) return false;
    sum += v;
  }
  return sum > 0 && std::isfinite(sum);
}

template <class Source>
void add_dashes(agg::conv_dash<Source>& dash, const StrokeDash& d) {
  for (std::size_t i = 0; i + 1 < d.intervals.size(); i += 2) dash.add_dash(d.intervals[i], d.intervals[i + 1]);
  double total = 0;
  for (float v : d.intervals) total += v;
  double off = std::fmod(double(d.offset), total);
  if (off < 0) off += total;
  dash.dash_start(off);
}

template <class Source>
void configure_stroke(agg::conv_stroke<Source>& st, const Stroke& s, double width) {
  st.width(width);
  st.miter_limit(std::max(1.0f, std::isfinite(s.miter_limit) ? s.miter_limit : 4.0f));
  switch (s.cap) {
    case LineCap::Butt: st.line_cap(agg::butt_cap); break;
    case LineCap::Round: st.line_cap(agg::round_cap); break;
    case LineCap::Square: st.line_cap(agg::square_cap); break;
  }
  switch (s.join) {
    case LineJoin::Miter: st.line_join(agg::miter_join_revert); break;
    case LineJoin::MiterClip: st.line_join(agg::miter_join); break;
    case LineJoin::Round: st.line_join(agg::round_join); break;
    case LineJoin::Bevel: st.line_join(agg::bevel_join); break;
  }
}

}  // namespace

namespace {

// The rasteriser set up for a fill or a stroke of `path` on a pixmap of
// w x h pixels; false when nothing is to be drawn.
bool add_fill(agg::rasterizer_scanline_aa<>& ras, std::uint32_t w, std::uint32_t h, const Path& path, FillRule rule,
              const Affine& transform, bool anti_alias) {
  agg::path_storage ps = to_agg(path);
  agg::conv_curve<agg::path_storage> curve(ps);
  curve.approximation_scale(transform_scale(transform));
  agg::trans_affine mtx = to_agg(transform);
  agg::conv_transform<agg::conv_curve<agg::path_storage>> tr(curve, mtx);
  ras.clip_box(-1, -1, w + 1.0, h + 1.0);
  ras.filling_rule(rule == FillRule::EvenOdd ? agg::fill_even_odd : agg::fill_non_zero);
  if (!anti_alias) ras.gamma(agg::gamma_threshold(0.5));
  ras.add_path(tr);
  return true;
}

bool add_stroke(agg::rasterizer_scanline_aa<>& ras, std::uint32_t w, std::uint32_t h, const Path& path,
                const Stroke& stroke, const Affine& transform, bool anti_alias) {
  if (!std::isfinite(stroke.width) || stroke.width < 0) return false;
  const double scale = transform_scale(transform);
  // Width 0 is a hairline: one device pixel whatever the transform.
  const double width = stroke.width > 0 ? stroke.width : 1.0 / scale;
  agg::path_storage ps = to_agg(path);
  agg::conv_curve<agg::path_storage> curve(ps);
  curve.approximation_scale(scale);
  agg::trans_affine mtx = to_agg(transform);
  ras.clip_box(-width * scale - 1, -width * scale - 1, w + width * scale + 1, h + width * scale + 1);
  ras.filling_rule(agg::fill_non_zero);
  if (!anti_alias) ras.gamma(agg::gamma_threshold(0.5));
  if (stroke.dash) {
    if (!valid_dash(*stroke.dash)) return false;
    agg::conv_dash<agg::conv_curve<agg::path_storage>> dash(curve);
    add_dashes(dash, *stroke.dash);
    agg::conv_stroke<decltype(dash)> st(dash);
    configure_stroke(st, stroke, width);
    st.approximation_scale(scale);
    agg::conv_transform<decltype(st)> tr(st, mtx);
    ras.add_path(tr);
  } else {
    agg::conv_stroke<agg::conv_curve<agg::path_storage>> st(curve);
    configure_stroke(st, stroke, width);
    st.approximation_scale(scale);
    agg::conv_transform<decltype(st)> tr(st, mtx);
    ras.add_path(tr);
  }
  return true;
}

// The scanlines a rasteriser sweeps, kept to be laid on the pixels later
// exactly as render_scanlines_aa_solid lays them.
struct Coverage {
  struct Span {
    std::int32_t x, y, len;
    std::uint32_t covers;  // offset into `covers`
  };
  std::vector<Span> spans;
  std::vector<agg::int8u> covers;

  void take(agg::rasterizer_scanline_aa<>& ras) {
    if (!ras.rewind_scanlines()) return;
    agg::scanline_u8 sl;
    sl.reset(ras.min_x(), ras.max_x());
    while (ras.sweep_scanline(sl)) {
      const int y = sl.y();
      auto span = sl.begin();
      for (unsigned n = sl.num_spans(); n > 0; --n, ++span) {
        const auto at = static_cast<std::uint32_t>(covers.size());
        spans.push_back({span->x, y, span->len, at});
        const int count = span->len > 0 ? span->len : 1;
        covers.insert(covers.end(), span->covers, span->covers + count);
      }
    }
  }

  template <class RenBase>
  void lay(RenBase& rb, const agg::rgba8& color) const {
    for (const Span& s : spans) {
      if (s.len > 0)
        rb.blend_solid_hspan(s.x, s.y, unsigned(s.len), color, covers.data() + s.covers);
      else
        rb.blend_hline(s.x, s.y, unsigned(s.x - s.len - 1), color, covers[s.covers]);
    }
  }
};

bool job_drawable(const PathJob& job) { return job.transform.is_finite(); }

bool add_job(agg::rasterizer_scanline_aa<>& ras, std::uint32_t w, std::uint32_t h, const PathJob& job) {
  if (!job_drawable(job)) return false;
  if (job.stroke) return add_stroke(ras, w, h, job.path, *job.stroke, job.transform, job.anti_alias);
  return add_fill(ras, w, h, job.path, job.rule, job.transform, job.anti_alias);
}

}  // namespace

void fill_path(Pixmap& dst, const Path& path, const Paint& paint, FillRule rule, const Affine& transform,
               const Mask* mask) {
  if (!transform.is_finite() || !shader_is_finite(paint.shader)) return;
  agg::rasterizer_scanline_aa<> ras;
  add_fill(ras, dst.width(), dst.height(), path, rule, transform, paint.anti_alias);
  with_renderer(dst, paint.blend, mask, [&](auto& rb) { render_with_shader(ras, rb, paint.shader, transform); });
}

void stroke_path(Pixmap& dst, const Path& path, const Paint& paint, const Stroke& stroke, const Affine& transform,
                 const Mask* mask) {
  if (!transform.is_finite() || !shader_is_finite(paint.shader)) return;
  agg::rasterizer_scanline_aa<> ras;
  if (!add_stroke(ras, dst.width(), dst.height(), path, stroke, transform, paint.anti_alias)) return;
  with_renderer(dst, paint.blend, mask, [&](auto& rb) { render_with_shader(ras, rb, paint.shader, transform); });
}

void draw_jobs(Pixmap& dst, std::span<const Job> jobs) {
  const std::uint32_t w = dst.width(), h = dst.height();
  std::vector<Coverage> coverage(jobs.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k < r.end(); ++k) {
      const auto* job = std::get_if<PathJob>(&jobs[k]);
      if (!job) continue;
      agg::rasterizer_scanline_aa<> ras;
      if (add_job(ras, w, h, *job)) coverage[k].take(ras);
    }
  });
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (const auto* work = std::get_if<PixelWork>(&jobs[k])) {
      (*work)(dst);
      continue;
    }
    const auto& job = std::get<PathJob>(jobs[k]);
    if (coverage[k].spans.empty()) continue;
    const agg::rgba8 color = premultiplied(job.color);
    with_renderer(dst, job.blend, nullptr, [&](auto& rb) { coverage[k].lay(rb, color); });
    coverage[k] = Coverage{};
  }
}

void fill_rect(Pixmap& dst, RectF rect, const Paint& paint, const Affine& transform, const Mask* mask) {
  if (auto p = Path::rect(rect)) fill_path(dst, *p, paint, FillRule::NonZero, transform, mask);
}

void draw_pixmap(Pixmap& dst, std::int32_t x, std::int32_t y, const Pixmap& src, const PixmapPaint& paint,
                 const Affine& transform, const Mask* mask) {
  const Affine full = concat(transform, Affine::translate(float(x), float(y)));
  if (!full.is_finite()) return;
  auto rect = Path::rect({0, 0, float(src.width()), float(src.height())});
  if (!rect) return;
  const float opacity = std::isfinite(paint.opacity) ? std::clamp(paint.opacity, 0.0f, 1.0f) : 1.0f;
  if (opacity <= 0) return;
  agg::path_storage ps = to_agg(*rect);
  agg::trans_affine mtx = to_agg(full);
  agg::conv_transform<agg::path_storage> tr(ps, mtx);
  agg::rasterizer_scanline_aa<> ras;
  ras.clip_box(-1, -1, dst.width() + 1.0, dst.height() + 1.0);
  ras.add_path(tr);

  agg::trans_affine inv = mtx;
  inv.invert();
  Interp inter(inv);
  agg::rendering_buffer sbuf(const_cast<std::uint8_t*>(src.data().data()), src.width(), src.height(),
                             int(src.stride()));
  SrcPixFmt spf(sbuf);
  using Acc = agg::image_accessor_clone<SrcPixFmt>;
  Acc acc(spf);
  OpacitySpan op{unit_byte(opacity)};
  agg::scanline_u8 sl;
  agg::span_allocator<agg::rgba8> alloc;
  with_renderer(dst, paint.blend, mask, [&](auto& rb) {
    switch (paint.quality) {
      case FilterQuality::Nearest: {
        agg::span_image_filter_rgba_nn<Acc, Interp> sg(acc, inter);
        agg::span_converter<decltype(sg), OpacitySpan> sc(sg, op);
        agg::render_scanlines_aa(ras, sl, rb, alloc, sc);
        break;
      }
      case FilterQuality::Bilinear: {
        agg::span_image_filter_rgba_bilinear<Acc, Interp> sg(acc, inter);
        agg::span_converter<decltype(sg), OpacitySpan> sc(sg, op);
        agg::render_scanlines_aa(ras, sl, rb, alloc, sc);
        break;
      }
      case FilterQuality::Bicubic: {
        agg::image_filter_lut lut(agg::image_filter_bicubic(), true);
        agg::span_image_filter_rgba<Acc, Interp> sg(acc, inter, lut);
        agg::span_converter<decltype(sg), OpacitySpan> sc(sg, op);
        agg::render_scanlines_aa(ras, sl, rb, alloc, sc);
        break;
      }
    }
  });
}

std::optional<Path> dash_path(const Path& path, const StrokeDash& d, float resolution_scale) {
  if (!valid_dash(d)) return std::nullopt;
  agg::path_storage ps = to_agg(path);
  agg::conv_curve<agg::path_storage> curve(ps);
  curve.approximation_scale(resolution_scale > 0 && std::isfinite(resolution_scale) ? resolution_scale : 1.0);
  agg::conv_dash<agg::conv_curve<agg::path_storage>> dash(curve);
  add_dashes(dash, d);
  PathBuilder pb;
  dash.rewind(0);
  double x = 0, y = 0;
  for (unsigned cmd = dash.vertex(&x, &y); !agg::is_stop(cmd); cmd = dash.vertex(&x, &y)) {
    if (agg::is_move_to(cmd)) {
      pb.move_to(float(x), float(y));
    } else if (agg::is_vertex(cmd)) {
      pb.line_to(float(x), float(y));
    }
  }
  return pb.finish();
}

void path_coverage(const Path& path, const Affine& transform, std::uint32_t width, std::uint32_t height,
                   const std::function<void(std::int32_t, std::int32_t, float)>& visit) {
  if (!transform.is_finite() || width == 0 || height == 0) return;
  agg::path_storage ps = to_agg(path);
  agg::conv_curve<agg::path_storage> curve(ps);
  curve.approximation_scale(transform_scale(transform));
  agg::trans_affine mtx = to_agg(transform);
  agg::conv_transform<agg::conv_curve<agg::path_storage>> tr(curve, mtx);
  agg::rasterizer_scanline_aa<> ras;
  ras.clip_box(0, 0, width, height);
  ras.add_path(tr);
  if (!ras.rewind_scanlines()) return;
  agg::scanline_u8 sl;
  sl.reset(ras.min_x(), ras.max_x());
  while (ras.sweep_scanline(sl)) {
    const int y = sl.y();
    if (y < 0 || y >= int(height)) continue;
    auto span = sl.begin();
    for (unsigned n = sl.num_spans(); n > 0; --n, ++span) {
      for (int i = 0; i < span->len; ++i) {
        const int x = span->x + i;
        if (x >= 0 && x < int(width)) visit(x, y, span->covers[i] / 255.0f);
      }
    }
  }
}

}  // namespace tolvane::render::raster

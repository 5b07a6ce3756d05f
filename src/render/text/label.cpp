#include "render/text/label.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/text/families.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"
#include "render/text/rotated_label.hpp"

namespace tolvane::render::text {
namespace {

ColorF color_of(Rgba c) { return ColorF::from_rgba8(c.r, c.g, c.b, c.a); }

struct PlacedLine {
  std::string_view text;
  float left, width, centre_y;
};

bool styled_way(const TextItem& item) { return item.italic || item.letter_spacing != 0 || item.family.has_value(); }

void draw_line(Canvas& canvas, const TextItem& item, const PlacedLine& l, float p, float sp, std::uint32_t color,
               float dx, float dy) {
  if (styled_way(item)) {
    draw_styled(canvas, l.text, l.left + dx, l.centre_y + dy, p, color, item.selection(), sp);
  } else {
    draw_default_font(canvas, l.text, l.left + l.width / 2, l.centre_y, p, color, item.bold, dx, dy);
  }
}

std::optional<Path> styled_outline(const TextItem& item, const PlacedLine& l, float p, float sp) {
  auto choice = face_for_selection(item.selection());
  if (!choice) return std::nullopt;
  const Layout lay = layout_glyphs(l.text, p, choice->face, second_face_for(choice->face, item.bold));
  const Face& primary = *choice->face;
  const float upm_p = primary.units_per_em() == 0 ? 1000.0f : float(primary.units_per_em());
  const float baseline = l.centre_y + (float(primary.ascender()) + float(primary.descender())) / 2 * p / upm_p;
  PathBuilder pb;
  for (std::size_t i = 0; i < lay.glyphs.size(); ++i) {
    const LaidOutGlyph& g = lay.glyphs[i];
    const auto outline = g.face->outline(g.glyph);
    if (!outline) continue;
    const float upm = g.face->units_per_em() == 0 ? 1000.0f : float(g.face->units_per_em());
    const bool slanted = g.face == choice->face ? choice->slanted : item.italic;
    append_glyph_outline(pb, *outline, p / upm, l.left + g.x + float(i) * sp, baseline + g.y, slanted ? kSlant : 0);
  }
  return pb.finish();
}

// Exact squared Euclidean distance along one line (the lower envelope of parabolas).
void distance_1d(const float* f, std::size_t n, float* d, std::vector<int>& v, std::vector<float>& z) {
  v.assign(n, 0);
  z.assign(n + 1, 0);
  int k = 0;
  v[0] = 0;
  z[0] = -std::numeric_limits<float>::infinity();
  z[1] = std::numeric_limits<float>::infinity();
  for (std::size_t q = 1; q < n; ++q) {
    float s;
    for (;;) {
      const int r = v[std::size_t(k)];
      s = ((f[q] + float(q) * float(q)) - (f[r] + float(r) * float(r))) / (2.0f * float(q) - 2.0f * float(r));
      if (s <= z[std::size_t(k)] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    ++k;
    v[std::size_t(k)] = int(q);
    z[std::size_t(k)] = s;
    z[std::size_t(k) + 1] = std::numeric_limits<float>::infinity();
  }
  k = 0;
  for (std::size_t q = 0; q < n; ++q) {
    while (z[std::size_t(k) + 1] < float(q)) ++k;
    const float dq = float(q) - float(v[std::size_t(k)]);
    d[q] = dq * dq + f[v[std::size_t(k)]];
  }
}

}  // namespace

std::optional<Path> rounded_rect_path(RectF r, float radius) {
  const float rr = std::min({radius, r.width() / 2, r.height() / 2});
  if (!(rr > 0)) return std::nullopt;
  constexpr float k = 0.5522847498f * 1.0f;
  const float c = rr * (1 - k);
  PathBuilder pb;
  pb.move_to(r.left + rr, r.top);
  pb.line_to(r.right - rr, r.top);
  pb.cubic_to(r.right - c, r.top, r.right, r.top + c, r.right, r.top + rr);
  pb.line_to(r.right, r.bottom - rr);
  pb.cubic_to(r.right, r.bottom - c, r.right - c, r.bottom, r.right - rr, r.bottom);
  pb.line_to(r.left + rr, r.bottom);
  pb.cubic_to(r.left + c, r.bottom, r.left, r.bottom - c, r.left, r.bottom - rr);
  pb.line_to(r.left, r.top + rr);
  pb.cubic_to(r.left, r.top + c, r.left + c, r.top, r.left + rr, r.top);
  pb.close();
  return pb.finish();
}

std::optional<RectF> background_box(const TextItem& item) {
  if (!item.background || item.text.empty() || !item.runs.empty()) return std::nullopt;
  const LabelBackground& bg = *item.background;
  const bool fill = bg.fill && bg.fill->a > 0;
  const bool stroke = bg.stroke && bg.stroke->a > 0 && bg.stroke_width > 0;
  if (!fill && !stroke) return std::nullopt;
  const float W = widest_line(item);
  const float n = float(count_lines(item.text));
  const float e = item.size * kPixelsPerPoint;
  const float hw = W / 2, hh = (1.2f * e + 1.25f * e * (n - 1)) / 2;
  const float cx = item.x - W * item.anchor_x, cy = item.y;
  const RectF r{cx - hw - bg.padding_across * kPixelsPerPoint, cy - hh - bg.padding_up * kPixelsPerPoint,
                cx + hw + bg.padding_across * kPixelsPerPoint, cy + hh + bg.padding_down * kPixelsPerPoint};
  if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right) || !std::isfinite(r.bottom))
    return std::nullopt;
  return r;
}

std::pair<float, float> background_reach(const TextItem& item) {
  const auto box = background_box(item);
  if (!box) return {0, 0};
  const LabelBackground& bg = *item.background;
  const float t = bg.stroke && bg.stroke->a > 0 ? 0.5f * bg.stroke_width * kPixelsPerPoint : 0;
  const float W = widest_line(item);
  const float across = (item.x - W * item.anchor_x) - W / 2 - box->left + t;
  const float updown = (box->bottom - box->top) / 2 - block_height(item.text, item.size) / 2 + t;
  return {std::max(across, 0.0f), std::max(updown, 0.0f)};
}

void draw_background(Canvas& canvas, const TextItem& item, float scale) {
  const auto box = background_box(item);
  if (!box) return;
  const RectF r{box->left * scale, box->top * scale, box->right * scale, box->bottom * scale};
  if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right) || !std::isfinite(r.bottom) ||
      r.right < r.left || r.bottom < r.top || !std::isfinite(r.width()) || !std::isfinite(r.height()))
    return;
  const LabelBackground& bg = *item.background;
  std::optional<Path> outline = rounded_rect_path(r, bg.radius * kPixelsPerPoint * scale);
  if (!outline) outline = Path::rect(r);
  if (!outline) return;
  if (bg.fill && bg.fill->a != 0)
    canvas.fill_path(*outline, Paint{SolidShader{color_of(*bg.fill)}}, FillRule::NonZero, Affine::identity());
  if (bg.stroke && bg.stroke->a != 0 && bg.stroke_width > 0) {
    canvas.stroke_path(*outline, Paint{SolidShader{color_of(*bg.stroke)}},
                       Stroke{bg.stroke_width * kPixelsPerPoint * scale, 4, LineCap::Butt, LineJoin::Miter, {}},
                       Affine::identity());
  }
}

std::optional<Path> outline_path_default(std::string_view line, float cx, float cy, float size, bool bold) {
  FaceRef face = bold ? default_bold_face() : default_regular_face();
  if (!face) return std::nullopt;
  const Layout lay = layout_glyphs(line, size, face, nullptr);
  const float upm = face->units_per_em() == 0 ? 1000.0f : float(face->units_per_em());
  const float x0 = cx - lay.advance / 2;
  const float baseline = cy + (float(face->ascender()) + float(face->descender())) / 2 * size / upm;
  PathBuilder pb;
  for (const LaidOutGlyph& g : lay.glyphs) {
    const auto outline = g.face->outline(g.glyph);
    if (!outline) continue;
    const float gu = g.face->units_per_em() == 0 ? 1000.0f : float(g.face->units_per_em());
    append_glyph_outline(pb, *outline, size / gu, x0 + g.x, baseline + g.y, 0);
  }
  return pb.finish();
}

void paint_halo_path(Canvas& canvas, const Path& path, float radius, std::uint32_t color) {
  const ColorF c = ColorF::from_packed(color | 0xFF000000u);
  // One group, so that where fill and stroke overlap the halo is not darker.
  canvas.push_group(float(color >> 24) / 255.0f, BlendMode::Normal, std::nullopt);
  canvas.fill_path(path, Paint{SolidShader{c}}, FillRule::NonZero, Affine::identity());
  canvas.stroke_path(path, Paint{SolidShader{c}}, Stroke{2 * radius, 4, LineCap::Round, LineJoin::Round, {}},
                     Affine::identity());
  canvas.pop_group();
}

std::vector<float> halo_coverage(const Pixmap& scratch, float r) {
  const std::size_t w = scratch.width(), h = scratch.height();
  const auto data = scratch.data();
  std::vector<float> d(w * h);
  for (std::size_t i = 0; i < w * h; ++i) d[i] = data[i * 4 + 3] / 255.0f >= 0.5f ? 0.0f : 1e20f;
  std::vector<float> f(std::max(w, h)), out(std::max(w, h));
  std::vector<int> v;
  std::vector<float> z;
  for (std::size_t x = 0; x < w; ++x) {
    for (std::size_t y = 0; y < h; ++y) f[y] = d[y * w + x];
    distance_1d(f.data(), h, out.data(), v, z);
    for (std::size_t y = 0; y < h; ++y) d[y * w + x] = out[y];
  }
  for (std::size_t y = 0; y < h; ++y) {
    distance_1d(&d[y * w], w, out.data(), v, z);
    std::copy_n(out.begin(), w, d.begin() + std::ptrdiff_t(y * w));
  }
  std::vector<float> cov(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const float own = data[i * 4 + 3] / 255.0f;
    const float c = std::clamp(r + 0.5f - std::sqrt(d[i]), 0.0f, 1.0f);
    cov[i] = std::isnan(c) || own > c ? own : c;
  }
  return cov;
}

void draw_label(Canvas& canvas, const TextItem& item, float scale, int pass) {
  const float W = widest_line(item);
  const float cx = (item.x - W * item.anchor_x) * scale;
  const auto lines = split_lines(item.text);
  const FontSelection sel = item.selection();
  std::vector<float> widths;
  float E = 0;
  for (std::string_view l : lines) {
    const float w = measure_line(l, item.size, sel, item.letter_spacing, scale);
    widths.push_back(w);
    if (!std::isnan(w)) E = std::max(E, w);
  }
  const float s = item.size * kPixelsPerPoint * kLineStep * scale;
  const float n = float(lines.size());
  const float y0 = item.y * scale - (n - 1) * s / 2;

  if (item.selected) {
    const float h = 1.2f * item.size * kPixelsPerPoint + 1.25f * item.size * kPixelsPerPoint * (n - 1);
    const float bx = item.x - W * item.anchor_x;
    const RectF r{(bx - W / 2 - 3) * scale, (item.y - h / 2 - 3) * scale, (bx + W / 2 + 3) * scale,
                  (item.y + h / 2 + 3) * scale};
    if (std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom) &&
        r.right >= r.left && r.bottom >= r.top) {
      if (auto p = Path::rect(r)) {
        canvas.fill_path(*p, Paint{SolidShader{ColorF::from_rgba8(0, 229, 255, 40)}}, FillRule::NonZero, {});
        canvas.stroke_path(*p, Paint{SolidShader{ColorF::from_rgba8(0, 229, 255, 255)}},
                           Stroke{2 * scale, 4, LineCap::Butt, LineJoin::Miter, {}}, {});
      }
    }
  }

  std::vector<PlacedLine> placed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float w = widths[i];
    const float d = item.line_align == 0 ? 0 : item.line_align == 2 ? E - w : (E - w) / 2;
    placed.push_back({lines[i], cx - E / 2 + d, w, y0 + float(i) * s});
  }
  const float p = item.size * kPixelsPerPoint * scale;
  const float sp = item.letter_spacing * kPixelsPerPoint * scale;

  if (pass != 1) {
    draw_background(canvas, item, scale);
    if (item.halo_color) {
      const std::uint32_t halo = item.halo_color->packed();
      float r = 1.2f * scale;
      if (item.halo_width) {
        const float hw = std::isfinite(*item.halo_width) ? std::min(std::max(*item.halo_width, 0.0f), 320.0f) : 0.0f;
        r = std::min(hw * kPixelsPerPoint * scale, 256.0f);
      }
      if (canvas.has_recording()) {
        for (const PlacedLine& l : placed) {
          if (!(r > 0) || canvas.overflowed()) break;
          auto path = styled_way(item) ? styled_outline(item, l, p, sp)
                                       : outline_path_default(l.text, l.left + l.width / 2, l.centre_y, p, item.bold);
          if (path) paint_halo_path(canvas, *path, r, halo);
        }
      } else if (!item.halo_width) {
        const float a = 1.2f * scale;
        const float offs[8][2] = {{-a, 0}, {a, 0}, {0, -a}, {0, a}, {-0.7f * a, -0.7f * a}, {0.7f * a, 0.7f * a},
                                  {-0.7f * a, 0.7f * a}, {0.7f * a, -0.7f * a}};
        for (const PlacedLine& l : placed)
          for (const auto& o : offs) draw_line(canvas, item, l, p, sp, halo, o[0], o[1]);
      } else {
        const float m = 0.4f * p + r + 2;
        float left = std::numeric_limits<float>::infinity(), right = -left;
        for (const PlacedLine& l : placed) {
          left = std::min(left, l.left);
          right = std::max(right, l.left + l.width);
        }
        const float top = y0 - s, bottom = y0 + n * s;
        const double x0 = std::floor(std::max(left - m, -m)), sy0 = std::floor(std::max(top - m, -m));
        const double x1 = std::ceil(std::min(right + m, float(canvas.width()) + m));
        const double y1 = std::ceil(std::min(bottom + m, float(canvas.height()) + m));
        const double w = x1 - x0, h = y1 - sy0;
        if (r > 0 && x1 > x0 && y1 > sy0 && w >= 1 && h >= 1 && w < 536'870'912.0 && w * h < 1e9) {
          if (auto scratch = Canvas::create(std::uint32_t(w), std::uint32_t(h))) {
            for (const PlacedLine& l : placed)
              draw_line(*scratch, item, l, p, sp, 0xFF000000u, -float(x0), -float(sy0));
            const auto cov = halo_coverage(scratch->pixmap(), r);
            for (std::size_t i = 0; i < cov.size(); ++i) {
              if (!(cov[i] > 0)) continue;
              blend_pixel(canvas, std::int32_t(x0) + std::int32_t(i % std::size_t(w)),
                          std::int32_t(sy0) + std::int32_t(i / std::size_t(w)), halo, cov[i]);
            }
          }
        }
      }
    }
  }
  if (pass != 0) {
    for (const PlacedLine& l : placed) draw_line(canvas, item, l, p, sp, item.color.packed(), 0, 0);
  }
}

void draw_default_with_halo(Canvas& canvas, std::string_view text, float x, float y, float size, std::uint32_t color,
                            bool bold, bool x_is_centre, bool halo) {
  if (!(size > 0) || !std::isfinite(size) || !std::isfinite(x) || !std::isfinite(y)) return;
  if (!x_is_centre) x += measure_cached(text, size / kPixelsPerPoint, bold) / 2;
  if (halo) {
    const float e = std::max(0.09f * size, 1.0f);
    const std::uint32_t white = 0xE6FFFFFFu;
    if (canvas.has_recording()) {
      if (auto path = outline_path_default(text, x, y, size, bold)) paint_halo_path(canvas, *path, e, white);
    } else {
      const float offs[4][2] = {{-e, 0}, {e, 0}, {0, -e}, {0, e}};
      for (const auto& o : offs) draw_default_font(canvas, text, x, y, size, white, bold, o[0], o[1]);
    }
  }
  draw_default_font(canvas, text, x, y, size, color, bold, 0, 0);
}

void draw_text(Canvas& canvas, const TextItem& item, float scale) {
  // Rich texts belong to the layout drawing; here they are drawn as plain text so that nothing is lost.
  if (item.angle && std::isfinite(*item.angle) && std::fabs(*item.angle) > 0.001f) {
    draw_label_rotated(canvas, item, *item.angle, scale);
    return;
  }
  draw_label(canvas, item, scale, 2);
}

}  // namespace tolvane::render::text

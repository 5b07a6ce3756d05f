#include "render/text/layout.hpp"

#include <algorithm>
#include <cmath>

#include "render/raster.hpp"
#include "render/text/families.hpp"
#include "render/text/outline_path.hpp"
#include "data/utf8.hpp"

namespace tolvane::render::text {
namespace {

float upm_of(const Face& f) { return f.units_per_em() == 0 ? 1000.0f : float(f.units_per_em()); }

ColorF color_of(std::uint32_t c) { return ColorF::from_packed(c); }

std::vector<CjkScript> fallback_order(char32_t c) {
  const bool hangul = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
                      (c >= 0xAC00 && c <= 0xD7FF);
  const bool kana = (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
  if (hangul) return {CjkScript::Korean, CjkScript::Chinese, CjkScript::Japanese};
  if (kana) return {CjkScript::Japanese, CjkScript::Chinese, CjkScript::Korean};
  return {CjkScript::Chinese, CjkScript::Japanese, CjkScript::Korean};
}

float baseline_for(const Face& f, float y, float pixel_size) {
  return y + (float(f.ascender()) + float(f.descender())) / 2 * pixel_scale(f, pixel_size);
}

// Runs of consecutive glyphs from one face become one glyph run each.
void record_runs(Canvas& canvas, const std::vector<LaidOutGlyph>& glyphs, const std::vector<float>& xs, std::uint32_t color,
                 float pixel_size, float x0, float baseline, const std::vector<bool>& slanted) {
  std::size_t i = 0;
  while (i < glyphs.size()) {
    std::size_t j = i;
    GlyphRun run;
    run.face = glyphs[i].face;
    run.color = color_of(color);
    run.size = pixel_size;
    run.transform = Affine{1, 0, slanted[i] ? -kSlant : 0.0f, 1, x0, baseline};
    while (j < glyphs.size() && glyphs[j].face == glyphs[i].face && slanted[j] == slanted[i]) {
      run.glyphs.push_back({glyphs[j].ch, xs[j], glyphs[j].glyph});
      ++j;
    }
    canvas.record_glyphs(std::move(run));
    i = j;
  }
}

void raster_glyph(Canvas& canvas, const LaidOutGlyph& g, float gx, float baseline, float pixel_size, std::uint32_t color,
                  bool slanted) {
  const auto outline = g.face->outline(g.glyph);
  if (!outline) return;
  PathBuilder pb;
  append_glyph_outline(pb, *outline, pixel_size / upm_of(*g.face), gx, baseline, 0);
  auto path = pb.finish();
  if (!path) return;
  if (!slanted) {
    raster::path_coverage(*path, Affine::identity(), canvas.width(), canvas.height(),
                          [&](std::int32_t x, std::int32_t y, float c) { blend_pixel(canvas, x, y, color, c); });
    return;
  }
  // A slanted glyph goes through a scratch buffer whose rows shift right by (baseline − row − 0.5)·t.
  const RectF b = path->bounds();
  const float L = std::floor(b.left), T = std::floor(b.top), R = std::ceil(b.right), B = std::ceil(b.bottom);
  const float t = kSlant;
  const double left = std::floor(std::min(L + (baseline - B - 0.5f) * t, L + (baseline - T - 0.5f) * t));
  const double right = std::ceil(std::max(R + (baseline - T - 0.5f) * t, R + (baseline - B - 0.5f) * t));
  const double w = right + 1 - left + 1, h = std::ceil(B - T) + 1;
  if (!(w > 0) || !(h > 0) || w * h > 4'194'304.0) return;
  const auto bw = std::uint32_t(w), bh = std::uint32_t(h);
  std::vector<float> cov(std::size_t(bw) * bh, 0.0f);
  raster::path_coverage(*path, Affine::translate(-L, -T), std::uint32_t(R - L) + 1, bh,
                        [&](std::int32_t x, std::int32_t y, float c) {
                          const float row = T + float(y);
                          const float shift = (baseline - row - 0.5f) * t;
                          const float fx = L + float(x) + shift - float(left);
                          const auto ix = std::int32_t(std::floor(fx));
                          const float frac = fx - float(ix);
                          auto put = [&](std::int32_t cx, float v) {
                            if (cx >= 0 && cx < std::int32_t(bw) && v > 0) cov[std::size_t(y) * bw + cx] += v;
                          };
                          put(ix, c * (1 - frac));
                          put(ix + 1, c * frac);
                        });
  for (std::uint32_t y = 0; y < bh; ++y)
    for (std::uint32_t x = 0; x < bw; ++x)
      if (float c = cov[std::size_t(y) * bw + x]; c > 0)
        blend_pixel(canvas, std::int32_t(left) + std::int32_t(x), std::int32_t(T) + std::int32_t(y), color, c);
}

}  // namespace

float pixel_scale(const Face& face, float pixel_size) {
  const int extent = int(face.ascender()) - int(face.descender());
  if (extent > 0 && face.units_per_em() != 0) return pixel_size / float(face.units_per_em());
  return extent != 0 ? pixel_size / float(extent) : pixel_size / 1000.0f;
}

void append_glyph_outline(PathBuilder& pb, const Outline& outline, float s, float x0, float baseline, float k) {
  append_outline(pb, outline, [&](PointF p) { return PointF{(p.x + k * p.y) * s + x0, baseline - p.y * s}; });
}

std::optional<FaceChoice> face_for_selection(const FontSelection& sel) {
  if (sel.family) {
    const auto& list = discover_fonts();
    if (*sel.family < list.size()) {
      if (auto ff = family_face(list[*sel.family], sel.bold, sel.italic)) return FaceChoice{ff->first, ff->second};
    }
  }
  if (sel.serif) {
    const SerifFaces& s = serif_faces();
    if (s.regular) {
      if (sel.italic) {
        const FaceRef& it = sel.bold ? s.bold_italic : s.italic;
        if (it) return FaceChoice{it, false};
      }
      if (sel.bold && s.bold) return FaceChoice{s.bold, sel.italic};
      return FaceChoice{s.regular, sel.italic};
    }
  }
  FaceRef f = sel.bold ? default_bold_face() : default_regular_face();
  if (!f) return std::nullopt;
  return FaceChoice{f, sel.italic};
}

bool is_invisible(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c <= 0x1F || (c >= 0x7F && c <= 0x9F) ||
         c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

std::optional<std::pair<FaceRef, std::uint16_t>> glyph_for(char32_t ch, const FaceRef& primary, const FaceRef& second) {
  if (primary) {
    if (auto g = primary->glyph_index(ch)) return std::pair{primary, g};
  }
  if (is_invisible(ch)) return std::nullopt;
  if (second) {
    if (auto g = second->glyph_index(ch)) return std::pair{second, g};
  }
  for (CjkScript s : fallback_order(ch)) {
    if (FaceRef f = cjk_face(s)) {
      if (auto g = f->glyph_index(ch)) return std::pair{f, g};
    }
  }
  return std::nullopt;
}

Layout layout_glyphs(std::string_view text, float pixel_size, const FaceRef& primary, const FaceRef& second) {
  Layout out;
  const std::u32string chars = data::utf8::decode_all(text);
  float pen = 0;
  std::size_t n = 0;
  for (char32_t ch : chars) {
    if (n++ >= kMaxLaidOutChars) break;
    auto found = glyph_for(ch, primary, second);
    if (!found) continue;
    const auto& [face, glyph] = *found;
    const float s = pixel_scale(*face, pixel_size);
    if (!out.glyphs.empty() && out.glyphs.back().face == face) pen += face->kerning(out.glyphs.back().glyph, glyph) * s;
    out.glyphs.push_back({face, pen, glyph, ch});
    pen += face->advance(glyph).value_or(0) * s;
  }
  out.advance = pen;
  return out;
}

FaceRef second_face_for(const FaceRef& primary, bool bold) {
  FaceRef d = bold ? default_bold_face() : default_regular_face();
  return d == primary ? nullptr : d;
}

void draw_default_font(Canvas& canvas, std::string_view text, float x, float y, float pixel_size, std::uint32_t color,
                       bool bold, float dx, float dy) {
  FaceRef face = bold ? default_bold_face() : default_regular_face();
  if (!face) return;
  const Layout lay = layout_glyphs(text, pixel_size, face, nullptr);
  const float x0 = x - lay.advance / 2 + dx;
  const float baseline = baseline_for(*face, y, pixel_size) + dy;
  if (canvas.has_recording()) {
    std::vector<float> xs;
    for (const auto& g : lay.glyphs) xs.push_back(g.x);
    record_runs(canvas, lay.glyphs, xs, color, pixel_size, x0, baseline, std::vector<bool>(lay.glyphs.size(), false));
    return;
  }
  for (const auto& g : lay.glyphs) raster_glyph(canvas, g, x0 + g.x, baseline, pixel_size, color, false);
}

void draw_styled(Canvas& canvas, std::string_view text, float x, float y, float pixel_size, std::uint32_t color,
                 const FontSelection& sel, float spacing) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(pixel_size) || !std::isfinite(spacing) ||
      !(pixel_size > 0))
    return;
  auto choice = face_for_selection(sel);
  if (!choice) return;
  const FaceRef second = second_face_for(choice->face, sel.bold);
  const Layout lay = layout_glyphs(text, pixel_size, choice->face, second);
  const float baseline = baseline_for(*choice->face, y, pixel_size);
  std::vector<float> xs;
  std::vector<bool> slanted;
  for (std::size_t i = 0; i < lay.glyphs.size(); ++i) {
    xs.push_back(lay.glyphs[i].x + float(i) * spacing);
    const bool own = lay.glyphs[i].face == choice->face;
    slanted.push_back(own ? choice->slanted : (sel.italic || choice->slanted));
  }
  if (canvas.has_recording()) {
    record_runs(canvas, lay.glyphs, xs, color, pixel_size, x, baseline, slanted);
    return;
  }
  for (std::size_t i = 0; i < lay.glyphs.size(); ++i)
    raster_glyph(canvas, lay.glyphs[i], x + xs[i], baseline, pixel_size, color, slanted[i]);
}

bool default_covers(std::string_view text, bool bold) {
  FaceRef face = bold ? default_bold_face() : default_regular_face();
  if (!face) return true;
  for (char32_t ch : data::utf8::decode_all(text)) {
    if (is_invisible(ch)) continue;
    if (!glyph_for(ch, face, nullptr)) return false;
  }
  return true;
}

void blend_pixel(Canvas& canvas, std::int32_t x, std::int32_t y, std::uint32_t color, float coverage) {
  if (!(coverage > 0) || x < 0 || y < 0 || std::uint32_t(x) >= canvas.width() || std::uint32_t(y) >= canvas.height())
    return;
  const float e = std::min(coverage, 1.0f) * float(color >> 24) / 255.0f;
  Rgba8 p = canvas.pixmap().pixel(std::uint32_t(x), std::uint32_t(y));
  auto mix = [e](std::uint8_t old, float c) {
    return std::uint8_t(std::clamp(std::round(float(old) * (1 - e) + c * e), 0.0f, 255.0f));
  };
  const std::uint8_t a = mix(p.a, 255);
  p.r = std::min(mix(p.r, float(color & 0xFF)), a);
  p.g = std::min(mix(p.g, float((color >> 8) & 0xFF)), a);
  p.b = std::min(mix(p.b, float((color >> 16) & 0xFF)), a);
  p.a = a;
  canvas.pixmap().set_pixel(std::uint32_t(x), std::uint32_t(y), p);
  canvas.mark_raster_pending();
}

}  // namespace tolvane::render::text

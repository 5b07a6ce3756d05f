#include "render/pdf/content.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/utf8.hpp"
#include "render/pdf/fonts.hpp"
#include "render/pdf/shading.hpp"

namespace tolvane::render::pdf {
namespace {

const char* blend_name(BlendMode m) {
  switch (m) {
    case BlendMode::Multiply: return "Multiply";
    case BlendMode::Screen: return "Screen";
    case BlendMode::Overlay: return "Overlay";
    case BlendMode::Darken: return "Darken";
    case BlendMode::Lighten: return "Lighten";
    case BlendMode::Difference: return "Difference";
    case BlendMode::Normal: break;
  }
  return "Normal";
}

bool same_path(const Path& a, const Path& b) { return a == b; }

void num(std::string& out, float v, unsigned d) { write_number(out, v, d); }

void begin_transform(std::string& out, const Affine& t, bool& pushed) {
  pushed = !t.is_identity();
  if (pushed) {
    out += "q\n";
    write_matrix(out, t);
    out += " cm\n";
  }
}

// UTF-16BE with its byte order mark, as a hexadecimal PDF string.
std::string utf16_hex(const std::u32string& text) {
  std::string out = "<FEFF";
  for (char32_t ch : text)
    for (std::uint16_t u : data::utf8::utf16_units(ch)) out += fmt::format("{:04X}", u);
  return out + ">";
}

void write_glyph_run(PdfContent& content, std::string& out, GraphicsStateCache& cache, const GlyphRun& run) {
  struct Kept {
    GlyphCode code;
    float x, y;
    std::u32string span;  // a cluster of several glyphs starts here: its text
    bool span_end = false;
    bool invisible = false;
  };
  std::vector<Kept> kept;
  const auto& gs = run.glyphs;
  // A glyph without text of its own belongs to the cluster before it.
  auto follower = [&](std::size_t i) { return i < gs.size() && gs[i].ch == 0 && gs[i].text.empty(); };
  for (std::size_t i = 0; i < gs.size();) {
    std::size_t j = i + 1;
    while (follower(j)) ++j;
    // A cluster's glyphs may come in another order than its characters (a
    // Devanagari vowel sign before its consonant, marks over a letter), so a
    // cluster of several glyphs is one marked span whose ActualText is its
    // text; alone, a glyph maps to its characters. Right-to-left text is
    // given in visual order, as text extraction expects.
    const bool span = j - i > 1 && !follower(i);
    std::vector<Kept> group;
    for (std::size_t k = i; k < j; ++k) {
      const RecordedGlyph& g = gs[k];
      auto code = g.text.empty() && g.ch != 0 && !span
                      ? glyph_code(content.fonts_registry, content.writer, run.face, g.glyph, g.ch)
                      : glyph_code_for_text(content.fonts_registry, content.writer, run.face, g.glyph,
                                            span ? std::u32string() : g.text);
      if (code) group.push_back({*code, g.x, g.y, {}, false, false});
    }
    if (span && group.size() > 1) {
      // Readers place the span's text from the start of its first glyph to
      // the end of its last: the first drawn is the leftmost on the baseline
      // and the last the one reaching furthest right (an invisible copy when
      // that is the first glyph again).
      auto on_baseline = [](const Kept& k) { return k.y == 0; };
      std::size_t left = 0, right = 0;
      for (std::size_t k = 0; k < group.size(); ++k) {
        const Kept& a = group[k];
        const Kept& l = group[left];
        if ((on_baseline(a) && !on_baseline(l)) || (on_baseline(a) == on_baseline(l) && a.x < l.x)) left = k;
        const Kept& r = group[right];
        const float ae = a.x + a.code.advance * run.size, re = r.x + r.code.advance * run.size;
        if ((on_baseline(a) && !on_baseline(r)) || (on_baseline(a) == on_baseline(r) && ae > re)) right = k;
      }
      std::vector<Kept> ordered{group[left]};
      for (std::size_t k = 0; k < group.size(); ++k)
        if (k != left && k != right) ordered.push_back(group[k]);
      ordered.push_back(group[right]);
      if (left == right) ordered.back().invisible = true;
      const RecordedGlyph& g = gs[i];
      ordered.front().span = g.text.empty() ? std::u32string(1, g.ch) : g.text;
      ordered.back().span_end = true;
      group = std::move(ordered);
    }
    for (Kept& k : group) kept.push_back(std::move(k));
    i = j;
  }
  if (kept.empty()) return;
  set_alpha(content, out, cache, run.color.a);
  set_colour(out, cache.fill, run.color, "rg");
  out += "BT\n";
  write_matrix(out, concat(run.transform, Affine{1, 0, 0, -1, 0, 0}));
  out += " Tm\n";
  const float s = run.size;
  float pen = 0, rise = 0;
  std::optional<std::uint32_t> font;
  bool open = false, in_span = false;  // an open TJ array, an open marked span
  for (const Kept& k : kept) {
    const bool new_rise = -k.y != rise;
    const bool new_font = !font || *font != k.code.font;
    if (open && (new_rise || new_font || !k.span.empty() || k.invisible)) {
      out += "] TJ\n";
      open = false;
    }
    if (!k.span.empty()) {
      out += "/Span << /ActualText " + utf16_hex(k.span) + " >> BDC\n";
      in_span = true;
    }
    if (new_rise) {
      // Text rise, in the text space whose y points up.
      rise = -k.y;
      num(out, rise, 3);
      out += " Ts\n";
    }
    if (new_font) {
      font = k.code.font;
      if (std::find(content.fonts.begin(), content.fonts.end(), k.code.font) == content.fonts.end())
        content.fonts.push_back(k.code.font);
      out += fmt::format("/T{} ", k.code.font);
      num(out, s, 3);
      out += " Tf\n";
    }
    if (k.invisible) out += "3 Tr\n";
    if (!open) {
      out += "[";
      open = true;
    }
    const float adjust = (pen - k.x) / s * 1000.0f;
    if (std::fabs(adjust) >= 0.05f) num(out, adjust, 1);
    out += fmt::format("<{:02X}>", k.code.code);
    pen = k.x + k.code.advance * s;
    if (k.invisible) {
      out += "] TJ\n0 Tr\n";
      open = false;
    }
    if (k.span_end && in_span) {
      if (open) out += "] TJ\n";
      out += "EMC\n";
      open = in_span = false;
    }
  }
  if (open) out += "] TJ\n";
  if (in_span) out += "EMC\n";
  if (rise != 0) out += "0 Ts\n";
  out += "ET\n";
}

void write_image(PdfContent& content, std::string& out, GraphicsStateCache& cache, const RecordedImage& img) {
  const std::uint32_t i = content.writer.reserve();
  std::string dict = fmt::format(
      "/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8", img.width,
      img.height);
  if (img.smooth) dict += " /Interpolate true";
  if (img.alpha_plane) {
    const std::uint32_t m = content.writer.reserve();
    content.writer.write_stream(
        m,
        fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray /BitsPerComponent 8",
                    img.width, img.height),
        {reinterpret_cast<const char*>(img.alpha_plane->data()), img.alpha_plane->size()}, true);
    dict += fmt::format(" /SMask {} 0 R", m);
  }
  content.writer.write_stream(i, dict,
                              {reinterpret_cast<const char*>(img.color_plane.data()), img.color_plane.size()}, true);
  content.xobjects.push_back(i);
  set_alpha(content, out, cache, img.opacity);
  out += "q\n";
  const Affine m = concat(img.transform, Affine{float(img.width), 0, 0, -float(img.height), 0, float(img.height)});
  if (!m.is_identity()) {
    write_matrix(out, m);
    out += " cm\n";
  }
  out += fmt::format("/X{} Do\nQ\n", i);
}

void write_group(PdfContent& content, std::string& out, GraphicsStateCache& cache, const GroupItem& g) {
  const GraphicsStateCache saved = cache;
  out += "q\n";
  if (g.clip) {
    if (auto p = g.clip->path.transform(g.clip->transform)) {
      write_path(out, *p);
      out += g.clip->rule == FillRule::EvenOdd ? "W* n\n" : "W n\n";
    }
  }
  if (g.transform.invert()) {
    if (!g.transform.is_identity()) {
      write_matrix(out, g.transform);
      out += " cm\n";
    }
    if (g.opacity < 0.999f || g.blend != BlendMode::Normal) {
      const std::uint32_t form = content.writer.reserve();
      std::string inner;
      GraphicsStateCache inner_cache;
      write_content_stream(content, inner, inner_cache, g.children);
      content.writer.write_stream(
          form,
          fmt::format("/Type /XObject /Subtype /Form /BBox [-1000000 -1000000 1000000 1000000] /Group << /S "
                      "/Transparency /CS /DeviceRGB /I true >> /Resources {} 0 R",
                      content.resources),
          inner, false);
      content.xobjects.push_back(form);
      std::string gs = fmt::format("/ca {} /CA {}", format_f32(g.opacity), format_f32(g.opacity));
      if (g.blend != BlendMode::Normal) gs += fmt::format(" /BM /{}", blend_name(g.blend));
      const std::size_t e = content.intern_ext_gstate(gs);
      out += fmt::format("/G{} gs /X{} Do\n", e, form);
    } else {
      write_content_stream(content, out, cache, g.children);
    }
  }
  out += "Q\n";
  cache = saved;
}

}  // namespace

std::size_t PdfContent::intern_ext_gstate(const std::string& dict) {
  return std::size_t(intern_graphics_state(ext_gstates, dict));
}

void set_alpha(PdfContent& content, std::string& out, GraphicsStateCache& cache, float alpha) {
  const float a = std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 1.0f;
  const std::size_t i = content.intern_ext_gstate(fmt::format("/ca {} /CA {}", format_f32(a), format_f32(a)));
  if (cache.ext_gstate != i) {
    out += fmt::format("/G{} gs\n", i);
    cache.ext_gstate = i;
  }
}

void set_colour(std::string& out, std::optional<std::array<std::uint16_t, 3>>& slot, const ColorF& colour,
                const char* op) {
  auto thousandths = [](float c) {
    const float v = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
    return std::uint16_t(std::round(double(v) * 1000.0));
  };
  const std::array<std::uint16_t, 3> v{thousandths(colour.r), thousandths(colour.g), thousandths(colour.b)};
  if (slot == v) return;
  for (std::uint16_t c : v) {
    write_number_f64(out, c / 1000.0, 3);
    out.push_back(' ');
  }
  out += op;
  out.push_back('\n');
  slot = v;
}

void set_stroke_style(std::string& out, GraphicsStateCache& cache, const StrokeStyle& style) {
  if (!cache.line_width || !(*cache.line_width == style.width)) {
    num(out, style.width, 3);
    out += " w\n";
    cache.line_width = style.width;
  }
  if (cache.cap != style.cap) {
    out += fmt::format("{} J\n", int(style.cap));
    cache.cap = style.cap;
  }
  if (cache.join != style.join) {
    const int j = style.join == LineJoin::Round ? 1 : style.join == LineJoin::Bevel ? 2 : 0;
    out += fmt::format("{} j\n", j);
    cache.join = style.join;
  }
  if (style.join == LineJoin::Round || style.join == LineJoin::Bevel) return;
  if (!cache.miter_limit || !(*cache.miter_limit == style.miter_limit)) {
    num(out, std::max(style.miter_limit, 1.0f), 3);
    out += " M\n";
    cache.miter_limit = style.miter_limit;
  }
}

void write_matrix(std::string& out, const Affine& m) {
  const float v[6] = {m.sx, m.ky, m.kx, m.sy, m.tx, m.ty};
  for (int i = 0; i < 6; ++i) {
    if (i) out.push_back(' ');
    num(out, v[i], 5);
  }
}

void write_path(std::string& out, const Path& path) {
  const auto& pts = path.points();
  PointF p{0, 0};
  std::size_t i = 0;
  auto pt = [&](PointF q) {
    num(out, q.x, 1);
    out.push_back(' ');
    num(out, q.y, 1);
  };
  for (Verb v : path.verbs()) {
    switch (v) {
      case Verb::Move:
        pt(pts[i]);
        out += " m\n";
        p = pts[i++];
        break;
      case Verb::Line:
        pt(pts[i]);
        out += " l\n";
        p = pts[i++];
        break;
      case Verb::Quad: {
        const PointF q = pts[i], e = pts[i + 1];
        const PointF c1{p.x + 2 * (q.x - p.x) / 3, p.y + 2 * (q.y - p.y) / 3};
        const PointF c2{e.x + 2 * (q.x - e.x) / 3, e.y + 2 * (q.y - e.y) / 3};
        pt(c1);
        out.push_back(' ');
        pt(c2);
        out.push_back(' ');
        pt(e);
        out += " c\n";
        p = e;
        i += 2;
        break;
      }
      case Verb::Cubic:
        pt(pts[i]);
        out.push_back(' ');
        pt(pts[i + 1]);
        out.push_back(' ');
        pt(pts[i + 2]);
        out += " c\n";
        p = pts[i + 2];
        i += 3;
        break;
      case Verb::Close: out += "h\n"; break;
    }
  }
}

void write_content_stream(PdfContent& content, std::string& out, GraphicsStateCache& cache,
                          const std::vector<RecordedItem>& items) {
  for (std::size_t idx = 0; idx < items.size(); ++idx) {
    const auto& value = items[idx].value;
    if (const auto* f = std::get_if<FillItem>(&value)) {
      if (const auto* solid = std::get_if<SolidPaint>(&f->paint)) {
        const StrokeItem* next = idx + 1 < items.size() ? std::get_if<StrokeItem>(&items[idx + 1].value) : nullptr;
        if (next && same_path(next->path, f->path) && next->transform == f->transform && solid->color.a == 1 &&
            next->color.a == 1) {
          set_alpha(content, out, cache, 1);
          set_colour(out, cache.fill, solid->color, "rg");
          set_colour(out, cache.stroke, next->color, "RG");
          set_stroke_style(out, cache, next->style);
          bool pushed = false;
          begin_transform(out, f->transform, pushed);
          write_path(out, f->path);
          out += f->rule == FillRule::EvenOdd ? "B*\n" : "B\n";
          if (pushed) out += "Q\n";
          ++idx;
          continue;
        }
        set_alpha(content, out, cache, solid->color.a);
        set_colour(out, cache.fill, solid->color, "rg");
        bool pushed = false;
        begin_transform(out, f->transform, pushed);
        write_path(out, f->path);
        out += f->rule == FillRule::EvenOdd ? "f*\n" : "f\n";
        if (pushed) out += "Q\n";
      } else {
        write_gradient_fill(content, out, cache, *f);
      }
    } else if (const auto* s = std::get_if<StrokeItem>(&value)) {
      set_alpha(content, out, cache, s->color.a);
      set_colour(out, cache.stroke, s->color, "RG");
      set_stroke_style(out, cache, s->style);
      bool pushed = false;
      begin_transform(out, s->transform, pushed);
      write_path(out, s->path);
      out += "S\n";
      if (pushed) out += "Q\n";
    } else if (const auto* run = std::get_if<GlyphRun>(&value)) {
      write_glyph_run(content, out, cache, *run);
    } else if (const auto* img = std::get_if<RecordedImage>(&value)) {
      write_image(content, out, cache, *img);
    } else if (const auto* g = std::get_if<GroupItem>(&value)) {
      write_group(content, out, cache, *g);
    }
  }
}

std::pair<std::uint32_t, std::uint32_t> write_page_content(PdfWriter& writer, GlyphFontRegistry& fonts,
                                                           float drawing_width, float drawing_height,
                                                           double page_width_pt, double page_height_pt,
                                                           const std::vector<RecordedItem>& items) {
  const std::uint32_t c = writer.reserve();
  const std::uint32_t r = writer.reserve();
  PdfContent content{writer, fonts, r, {}, {}, {}, {}};
  std::string out = fmt::format("{} 0 0 {} 0 {} cm\n", format_f64(page_width_pt / drawing_width),
                                format_f64(-(page_height_pt / drawing_height)), format_f64(page_height_pt));
  GraphicsStateCache cache;
  write_content_stream(content, out, cache, items);
  writer.write_stream(c, "", out, false);

  std::string res = "<<";
  if (!content.fonts.empty()) {
    res += " /Font <<";
    for (std::uint32_t f : content.fonts) res += fmt::format(" /T{} {} 0 R", f, f);
    res += " >>";
  }
  if (!content.ext_gstates.texts.empty()) {
    res += " /ExtGState <<";
    for (std::size_t i = 0; i < content.ext_gstates.texts.size(); ++i)
      res += fmt::format(" /G{} << {} >>", i, content.ext_gstates.texts[i]);
    res += " >>";
  }
  if (!content.xobjects.empty()) {
    res += " /XObject <<";
    for (std::uint32_t x : content.xobjects) res += fmt::format(" /X{} {} 0 R", x, x);
    res += " >>";
  }
  if (!content.shadings.empty()) {
    res += " /Shading <<";
    for (std::size_t i = 0; i < content.shadings.size(); ++i) res += fmt::format(" /S{} {}", i, content.shadings[i]);
    res += " >>";
  }
  res += " >>";
  writer.write_object(r, res);
  return {c, r};
}

}  // namespace tolvane::render::pdf

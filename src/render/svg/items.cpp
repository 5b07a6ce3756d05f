#include "render/svg/items.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "render/base64.hpp"
#include "render/png.hpp"
#include "data/utf8.hpp"
#include "render/zlib_codec.hpp"

namespace tolvane::render::svg {
namespace {

std::uint8_t byte_of(float c) {
  const double v = std::clamp(double(c) * 255.0 + 0.5, 0.0, 255.0);
  return std::uint8_t(std::isnan(v) ? 0 : v);
}

std::string colour_attr(const char* name, const ColorF& c) {
  std::string s = fmt::format(" {}=\"#{:02x}{:02x}{:02x}\"", name, byte_of(c.r), byte_of(c.g), byte_of(c.b));
  if (byte_of(c.a) != 255) s += fmt::format(" {}-opacity=\"{}\"", name, fmt_num(c.a, 2));
  return s;
}

std::string matrix_text(const Affine& t) {
  return fmt::format("matrix({} {} {} {} {} {})", fmt_num(t.sx, 6), fmt_num(t.ky, 6), fmt_num(t.kx, 6),
                     fmt_num(t.sy, 6), fmt_num(t.tx, 2), fmt_num(t.ty, 2));
}

std::string transform_attr(const Affine& t) {
  if (t.is_identity()) return {};
  return fmt::format(" transform=\"{}\"", matrix_text(t));
}

std::string path_data(const Path& p) {
  std::string d;
  const auto& pts = p.points();
  std::size_t i = 0;
  auto n = [](float v) { return fmt_num(v, 2); };
  for (Verb v : p.verbs()) {
    switch (v) {
      case Verb::Move: d += fmt::format("M{} {}", n(pts[i].x), n(pts[i].y)); i += 1; break;
      case Verb::Line: d += fmt::format("L{} {}", n(pts[i].x), n(pts[i].y)); i += 1; break;
      case Verb::Quad:
        d += fmt::format("Q{} {} {} {}", n(pts[i].x), n(pts[i].y), n(pts[i + 1].x), n(pts[i + 1].y));
        i += 2;
        break;
      case Verb::Cubic:
        d += fmt::format("C{} {} {} {} {} {}", n(pts[i].x), n(pts[i].y), n(pts[i + 1].x), n(pts[i + 1].y),
                         n(pts[i + 2].x), n(pts[i + 2].y));
        i += 3;
        break;
      case Verb::Close: d += "Z"; break;
    }
  }
  return d;
}

std::string stroke_attrs(const ColorF& c, const StrokeStyle& s) {
  std::string a = colour_attr("stroke", c) + fmt::format(" stroke-width=\"{}\"", fmt_num(s.width, 2));
  if (s.cap == LineCap::Round) a += " stroke-linecap=\"round\"";
  if (s.cap == LineCap::Square) a += " stroke-linecap=\"square\"";
  switch (s.join) {
    case LineJoin::Miter:
    case LineJoin::MiterClip: a += fmt::format(" stroke-miterlimit=\"{}\"", fmt_num(std::max(s.miter_limit, 1.0f), 2)); break;
    case LineJoin::Round: a += " stroke-linejoin=\"round\""; break;
    case LineJoin::Bevel: a += " stroke-linejoin=\"bevel\""; break;
  }
  return a;
}

const char* fill_rule(FillRule r) { return r == FillRule::EvenOdd ? " fill-rule=\"evenodd\"" : ""; }

std::string stops_text(const std::vector<GradientStop>& stops) {
  std::string s;
  for (const GradientStop& g : stops) {
    s += fmt::format("<stop offset=\"{}\" stop-color=\"#{:02x}{:02x}{:02x}\"",
                     fmt_num(std::isnan(g.offset) ? 0.0f : std::clamp(g.offset, 0.0f, 1.0f), 2), byte_of(g.color.r),
                     byte_of(g.color.g), byte_of(g.color.b));
    if (byte_of(g.color.a) != 255) s += fmt::format(" stop-opacity=\"{}\"", fmt_num(g.color.a, 2));
    s += "/>";
  }
  return s;
}

std::string write_gradient(SvgContext& ctx, const RecordedPaint& paint) {
  const std::string id = fmt::format("gradient{}", ++ctx.next_id);
  if (const auto* g = std::get_if<LinearGradientPaint>(&paint)) {
    ctx.defs += fmt::format(
        "<linearGradient id=\"{}\" gradientUnits=\"userSpaceOnUse\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" "
        "gradientTransform=\"{}\">{}</linearGradient>\n",
        id, fmt_num(g->x1, 2), fmt_num(g->y1, 2), fmt_num(g->x2, 2), fmt_num(g->y2, 2), matrix_text(g->transform),
        stops_text(g->stops));
  } else if (const auto* g = std::get_if<RadialGradientPaint>(&paint)) {
    const std::string fr = g->fr > 0 ? fmt::format(" fr=\"{}\"", fmt_num(g->fr, 2)) : std::string();
    ctx.defs += fmt::format(
        "<radialGradient id=\"{}\" gradientUnits=\"userSpaceOnUse\" fx=\"{}\" fy=\"{}\"{} cx=\"{}\" cy=\"{}\" r=\"{}\" "
        "gradientTransform=\"{}\">{}</radialGradient>\n",
        id, fmt_num(g->fx, 2), fmt_num(g->fy, 2), fr, fmt_num(g->cx, 2), fmt_num(g->cy, 2),
        fmt_num(std::max(g->r, 0.0f), 2), matrix_text(g->transform), stops_text(g->stops));
  }
  return id;
}

std::string glyph_path_data(const text::Outline& outline) {
  std::string d;
  PointF prev{};
  bool first = true;
  auto n = [](float v) { return fmt_num(v, 2); };
  for (const text::OutlineSegment& s : outline) {
    if (first || !(s.p0 == prev)) {
      if (!first) d += "Z";
      d += fmt::format("M{} {}", n(s.p0.x), n(s.p0.y));
    }
    first = false;
    switch (s.kind) {
      case text::OutlineSegment::Kind::Line: d += fmt::format("L{} {}", n(s.p1.x), n(s.p1.y)); break;
      case text::OutlineSegment::Kind::Quad:
        d += fmt::format("Q{} {} {} {}", n(s.p1.x), n(s.p1.y), n(s.p2.x), n(s.p2.y));
        break;
      case text::OutlineSegment::Kind::Cubic:
        d += fmt::format("C{} {} {} {} {} {}", n(s.p1.x), n(s.p1.y), n(s.p2.x), n(s.p2.y), n(s.p3.x), n(s.p3.y));
        break;
    }
    prev = s.end();
  }
  if (!first) d += "Z";
  return d;
}

void write_glyphs(std::string& body, SvgContext& ctx, const GlyphRun& run) {
  std::u32string chars = run.text;
  if (chars.empty())
    for (const RecordedGlyph& g : run.glyphs)
      if (g.ch != 0) chars.push_back(g.ch);
  body += fmt::format("<g aria-label=\"{}\"{}{}>\n", xml_escape(data::utf8::encode(chars)), colour_attr("fill", run.color),
                      transform_attr(run.transform));
  const float upm = float(run.face->units_per_em());
  const float s = run.size / (std::isnormal(upm) ? upm : 1000.0f);
  for (const RecordedGlyph& g : run.glyphs) {
    const auto key = std::pair{run.face.get(), g.glyph};
    auto it = ctx.glyphs.find(key);
    if (it == ctx.glyphs.end()) {
      std::optional<std::string> id;
      const auto outline = run.face->outline(g.glyph);
      if (outline && !outline->empty()) {
        id = fmt::format("glyph{}", ctx.glyphs.size() + 1);
        ctx.defs += fmt::format("<path id=\"{}\" d=\"{}\"/>\n", *id, glyph_path_data(*outline));
      }
      if (std::find(ctx.faces.begin(), ctx.faces.end(), run.face) == ctx.faces.end()) ctx.faces.push_back(run.face);
      it = ctx.glyphs.emplace(key, id).first;
    }
    if (!it->second) continue;
    body += fmt::format("<use xlink:href=\"#{}\" transform=\"matrix({} 0 0 {} {} {})\"/>\n", *it->second, fmt_num(s, 8),
                        fmt_num(-s, 8), fmt_num(g.x, 2), fmt_num(g.y, 2));
  }
  body += "</g>\n";
}

std::expected<void, RenderError> write_image(std::string& body, const RecordedImage& img) {
  const auto fail = [] { return std::unexpected(RenderError{"a recorded picture could not be read"}); };
  if (img.width == 0 || img.height == 0 || img.width > kMaxPixmapWidth) return fail();
  const std::size_t pixels = std::size_t(img.width) * img.height;
  auto colour = zlib::inflate(img.color_plane, pixels * 3);
  if (!colour || colour->size() < pixels * 3) return fail();
  std::optional<std::vector<std::uint8_t>> alpha;
  if (img.alpha_plane) {
    auto a = zlib::inflate(*img.alpha_plane, pixels);
    if (!a || a->size() < pixels) return fail();
    alpha = std::move(*a);
  }
  // Premultiply as the recording's pixels were, then encode with straight alpha.
  auto pm = Pixmap::create(img.width, img.height);
  if (!pm) return std::unexpected(pm.error());
  auto data = pm->data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t a = alpha ? (*alpha)[i] : 255;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t c = (*colour)[i * 3 + k];
      data[i * 4 + k] = alpha ? std::uint8_t((c * a + ((c * a + 128) >> 8) + 128) >> 8) : std::uint8_t(c);
    }
    data[i * 4 + 3] = std::uint8_t(a);
  }
  auto png_bytes = png::encode_pixmap(*pm);
  if (!png_bytes) return std::unexpected(png_bytes.error());
  body += fmt::format("<image width=\"{}\" height=\"{}\" preserveAspectRatio=\"none\"{}{}{} xlink:href=\"data:image/png;base64,{}\"/>\n",
                      img.width, img.height, img.smooth ? "" : " image-rendering=\"optimizeSpeed\"",
                      transform_attr(img.transform),
                      img.opacity < 1 ? fmt::format(" opacity=\"{}\"", fmt_num(img.opacity, 2)) : std::string(),
                      base64_encode(*png_bytes));
  return {};
}

const char* css_blend(BlendMode m) {
  switch (m) {
    case BlendMode::Multiply: return "multiply";
    case BlendMode::Screen: return "screen";
    case BlendMode::Overlay: return "overlay";
    case BlendMode::Darken: return "darken";
    case BlendMode::Lighten: return "lighten";
    case BlendMode::Difference: return "difference";
    case BlendMode::Normal: break;
  }
  return "normal";
}

}  // namespace

std::string fmt_num(double x, int decimals) {
  if (!std::isfinite(x)) return "0";
  std::string s = fmt::format("{:.{}f}", x, decimals);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char32_t c : data::utf8::decode_all(text)) {
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) continue;
    data::utf8::append(out, c);
  }
  return out;
}

std::expected<void, RenderError> write_items(std::string& body, SvgContext& ctx, const std::vector<RecordedItem>& items) {
  for (std::size_t idx = 0; idx < items.size(); ++idx) {
    const auto& value = items[idx].value;
    if (const auto* f = std::get_if<FillItem>(&value)) {
      if (const auto* solid = std::get_if<SolidPaint>(&f->paint)) {
        const StrokeItem* next = idx + 1 < items.size() ? std::get_if<StrokeItem>(&items[idx + 1].value) : nullptr;
        if (next && next->path == f->path && next->transform == f->transform && solid->color.a == 1 &&
            next->color.a == 1) {
          body += fmt::format("<path d=\"{}\"{}{}{}{}/>\n", path_data(f->path), colour_attr("fill", solid->color),
                              fill_rule(f->rule), stroke_attrs(next->color, next->style), transform_attr(f->transform));
          ++idx;
          continue;
        }
        body += fmt::format("<path d=\"{}\"{}{} stroke=\"none\"{}/>\n", path_data(f->path),
                            colour_attr("fill", solid->color), fill_rule(f->rule), transform_attr(f->transform));
      } else {
        const std::string id = write_gradient(ctx, f->paint);
        body += fmt::format("<path d=\"{}\" fill=\"url(#{})\"{} stroke=\"none\"{}/>\n", path_data(f->path), id,
                            fill_rule(f->rule), transform_attr(f->transform));
      }
    } else if (const auto* s = std::get_if<StrokeItem>(&value)) {
      body += fmt::format("<path d=\"{}\" fill=\"none\"{}{}/>\n", path_data(s->path), stroke_attrs(s->color, s->style),
                          transform_attr(s->transform));
    } else if (const auto* run = std::get_if<GlyphRun>(&value)) {
      write_glyphs(body, ctx, *run);
    } else if (const auto* img = std::get_if<RecordedImage>(&value)) {
      if (auto r = write_image(body, *img); !r) return r;
    } else if (const auto* g = std::get_if<GroupItem>(&value)) {
      if (g->clip) {
        const std::string id = fmt::format("clip{}", ++ctx.next_id);
        ctx.defs += fmt::format("<clipPath id=\"{}\" clipPathUnits=\"userSpaceOnUse\"><path d=\"{}\"{}{}/></clipPath>\n",
                                id, path_data(g->clip->path),
                                g->clip->rule == FillRule::EvenOdd ? " clip-rule=\"evenodd\"" : "",
                                transform_attr(g->clip->transform));
        body += fmt::format("<g clip-path=\"url(#{})\">\n", id);
      }
      std::string attrs = transform_attr(g->transform);
      if (g->opacity < 0.999f) attrs += fmt::format(" opacity=\"{}\"", fmt_num(g->opacity, 2));
      attrs += g->blend == BlendMode::Normal
                   ? std::string(" style=\"isolation:isolate\"")
                   : fmt::format(" style=\"mix-blend-mode:{};isolation:isolate\"", css_blend(g->blend));
      body += fmt::format("<g{}>\n", attrs);
      if (auto r = write_items(body, ctx, g->children); !r) return r;
      body += "</g>\n";
      if (g->clip) body += "</g>\n";
    }
  }
  return {};
}

}  // namespace tolvane::render::svg

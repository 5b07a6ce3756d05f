#include "render/pdf/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/utf8.hpp"

namespace tolvane::render::pdf {
namespace {

constexpr std::string_view kCMapHead =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering "
    "(UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<00> "
    "<FF>\nendcodespacerange\n";
constexpr std::string_view kCMapTail = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

struct Box {
  float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  bool any = false;
  void add(PointF p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
    any = true;
  }
};

}  // namespace

namespace {

std::optional<GlyphCode> code_for(GlyphFontRegistry& registry, PdfWriter& writer, const text::FaceRef& face,
                                  std::uint16_t glyph, std::optional<std::u32string> own_text, char32_t ch) {
  if (!face) return std::nullopt;
  std::size_t fi;
  if (auto it = registry.index.find(face.get()); it != registry.index.end()) {
    fi = it->second;
  } else {
    fi = registry.faces.size();
    const float upm = face->units_per_em() == 0 ? 1000.0f : float(face->units_per_em());
    registry.faces.push_back({face, upm, {}, {}});
    registry.index.emplace(face.get(), fi);
  }
  FaceGlyphFonts& f = registry.faces[fi];
  float advance = face->advance(glyph).value_or(0) / f.units_per_em;
  if (!std::isfinite(advance)) advance = 0;
  auto key = std::pair{glyph, own_text};
  if (auto it = f.glyph_map.find(key); it != f.glyph_map.end()) {
    return GlyphCode{f.fonts[it->second.first].object, advance, it->second.second};
  }
  if (f.fonts.empty() || f.fonts.back().glyphs.size() >= 256) f.fonts.push_back({writer.reserve(), {}});
  GlyphFont& font = f.fonts.back();
  const auto code = std::uint8_t(font.glyphs.size());
  font.glyphs.emplace_back(glyph, own_text ? *own_text : std::u32string(1, ch));
  f.glyph_map.emplace(std::move(key), std::pair{f.fonts.size() - 1, code});
  return GlyphCode{font.object, advance, code};
}

}  // namespace

std::optional<GlyphCode> glyph_code(GlyphFontRegistry& registry, PdfWriter& writer, const text::FaceRef& face,
                                    std::uint16_t glyph, char32_t ch) {
  return code_for(registry, writer, face, glyph, std::nullopt, ch);
}

std::optional<GlyphCode> glyph_code_for_text(GlyphFontRegistry& registry, PdfWriter& writer, const text::FaceRef& face,
                                             std::uint16_t glyph, const std::u32string& text) {
  if (text.size() == 1) return code_for(registry, writer, face, glyph, std::nullopt, text[0]);
  return code_for(registry, writer, face, glyph, text, 0);
}

void write_fonts(GlyphFontRegistry& registry, PdfWriter& writer) {
  for (FaceGlyphFonts& f : registry.faces) {
    for (GlyphFont& font : f.fonts) {
      std::string char_procs, differences, widths;
      Box font_box;
      for (std::size_t k = 0; k < font.glyphs.size(); ++k) {
        const std::uint16_t glyph = font.glyphs[k].first;
        const auto adv = f.face->advance(glyph);
        const auto outline = f.face->outline(glyph);
        Box box;
        std::string path;
        if (outline) {
          PointF prev_end;
          bool first = true;
          auto pt = [&](PointF p) {
            write_number(path, p.x, 1);
            path.push_back(' ');
            write_number(path, p.y, 1);
          };
          for (const text::OutlineSegment& s : *outline) {
            if (first || !(s.p0 == prev_end)) {
              if (!first) path += "h\n";
              pt(s.p0);
              path += " m\n";
              box.add(s.p0);
            }
            first = false;
            switch (s.kind) {
              case text::OutlineSegment::Kind::Line:
                pt(s.p1);
                path += " l\n";
                box.add(s.p1);
                break;
              case text::OutlineSegment::Kind::Quad: {
                constexpr float t = 0.6666667f;
                const PointF c1{s.p0.x + (s.p1.x - s.p0.x) * t, s.p0.y + (s.p1.y - s.p0.y) * t};
                const PointF c2{s.p2.x + (s.p1.x - s.p2.x) * t, s.p2.y + (s.p1.y - s.p2.y) * t};
                pt(c1);
                path.push_back(' ');
                pt(c2);
                path.push_back(' ');
                pt(s.p2);
                path += " c\n";
                box.add(s.p1);
                box.add(s.p2);
                break;
              }
              case text::OutlineSegment::Kind::Cubic:
                pt(s.p1);
                path.push_back(' ');
                pt(s.p2);
                path.push_back(' ');
                pt(s.p3);
                path += " c\n";
                box.add(s.p1);
                box.add(s.p2);
                box.add(s.p3);
                break;
            }
            prev_end = s.end();
          }
          if (!outline->empty()) path += "h\nf\n";
        }
        std::string proc;
        write_number(proc, adv.value_or(0), 2);
        proc += " 0 ";
        if (box.any) {
          for (float v : {std::floor(box.x0), std::floor(box.y0), std::ceil(box.x1), std::ceil(box.y1)}) {
            write_number(proc, v, 0);
            proc.push_back(' ');
          }
          font_box.add({box.x0, box.y0});
          font_box.add({box.x1, box.y1});
        } else {
          proc += "0 0 0 0 ";
        }
        proc += "d1\n";
        proc += path;
        const std::uint32_t n = writer.reserve();
        writer.write_stream(n, "", proc, false);
        char_procs += fmt::format("/g{} {} 0 R ", k, n);
        differences += fmt::format("/g{}", k);
        write_number(widths, adv.value_or(0), 2);
        widths.push_back(' ');
      }

      std::string cmap(kCMapHead);
      // Glyphs that carry no text (the later glyphs of a cluster, whose span
      // gives the text) stay out of the map.
      std::vector<std::size_t> mapped;
      for (std::size_t k = 0; k < font.glyphs.size(); ++k)
        if (!font.glyphs[k].second.empty()) mapped.push_back(k);
      for (std::size_t start = 0; start < mapped.size(); start += 100) {
        const std::size_t end = std::min(start + 100, mapped.size());
        cmap += fmt::format("{} beginbfchar\n", end - start);
        for (std::size_t m = start; m < end; ++m) {
          const std::size_t k = mapped[m];
          cmap += fmt::format("<{:02X}> <", k);
          for (char32_t ch : font.glyphs[k].second)
            for (std::uint16_t u : data::utf8::utf16_units(ch)) cmap += fmt::format("{:04X}", u);
          cmap += ">\n";
        }
        cmap += "endbfchar\n";
      }
      cmap += kCMapTail;
      const std::uint32_t cmap_n = writer.reserve();
      writer.write_stream(cmap_n, "", cmap, false);

      std::string bbox;
      if (font_box.any) {
        for (float v : {font_box.x0, font_box.y0, font_box.x1, font_box.y1}) {
          if (!bbox.empty()) bbox.push_back(' ');
          write_number(bbox, v, 0);
        }
      } else {
        bbox = "0 0 0 0";
      }
      std::string matrix;
      const float inv = 1.0f / f.units_per_em;
      for (float v : {inv, 0.0f, 0.0f, inv, 0.0f, 0.0f}) {
        if (!matrix.empty()) matrix.push_back(' ');
        write_number(matrix, v, 9);
      }
      writer.write_object(
          font.object,
          fmt::format("<< /Type /Font /Subtype /Type3 /FontBBox [{}] /FontMatrix [{}] /CharProcs << {}>> /Encoding << "
                      "/Type /Encoding /Differences [0 {}] >> /FirstChar 0 /LastChar {} /Widths [{}] /Resources << >> "
                      "/ToUnicode {} 0 R >>",
                      bbox, matrix, char_procs, differences, font.glyphs.size() - 1, widths, cmap_n));
    }
  }
  registry.faces.clear();
  registry.index.clear();
}

}  // namespace tolvane::render::pdf

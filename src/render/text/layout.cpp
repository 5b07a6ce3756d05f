#include "render/text/layout.hpp"

#include <algorithm>
#include <cmath>

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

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
void record_runs(Canvas& canvas, const Layout& lay, const std::vector<float>& xs, std::uint32_t color, float pixel_size,
                 float x0, float baseline, const std::vector<bool>& slanted) {
  const auto& glyphs = lay.glyphs;
  std::size_t i = 0;
  while (i < glyphs.size()) {
    std::size_t j = i;
    GlyphRun run;
    run.face = glyphs[i].face;
    run.color = color_of(color);
    run.size = pixel_size;
    run.transform = Affine{1, 0, slanted[i] ? -kSlant : 0.0f, 1, x0, baseline};
    bool plain = true;
    std::vector<std::uint32_t> clusters;
    while (j < glyphs.size() && glyphs[j].face == glyphs[i].face && slanted[j] == slanted[i]) {
      const LaidOutGlyph& g = glyphs[j];
      RecordedGlyph rg{g.ch, xs[j], g.glyph, g.y, {}};
      if (g.cluster_size != 1 || g.rtl) {
        plain = false;
        rg.text = glyph_text(lay, g);
        rg.ch = rg.text.empty() ? 0 : rg.text.front();
      }
      if (g.cluster_size > 0) clusters.push_back(g.cluster);
      run.glyphs.push_back(std::move(rg));
      ++j;
    }
    if (!plain) {
      // Readers of the document get the run's text in reading order.
      std::sort(clusters.begin(), clusters.end());
      for (std::uint32_t c : clusters)
        for (std::size_t k = i; k < j; ++k)
          if (glyphs[k].cluster == c && glyphs[k].cluster_size > 0) {
            run.text += lay.chars.substr(c, glyphs[k].cluster_size);
            break;
          }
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
  const bool bold = primary && primary->weight() >= 600;
  if (FaceRef f = installed_face_for(ch, bold)) {
    if (auto g = f->glyph_index(ch)) return std::pair{f, g};
  }
  return std::nullopt;
}

namespace {

thread_local MissingCharacterLog* g_missing_log = nullptr;

// Characters whose text must go through bidi reordering and OpenType shaping:
// combining marks, right-to-left and complex scripts, joiners and bidi
// controls, and everything beyond the Basic Multilingual Plane. Latin, Greek,
// Cyrillic and Han text keeps the plain per-character layout.
bool needs_shaping(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0590 && c <= 0x1CFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xA800 && c <= 0xABFF) ||
         (c >= 0xD7B0 && c <= 0xD7FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE70 && c <= 0xFEFE) || c >= 0x10000;
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0; }

void note_missing(std::vector<char32_t>& missing, char32_t c) {
  if (std::find(missing.begin(), missing.end(), c) == missing.end()) missing.push_back(c);
}

Layout layout_plain(const std::u32string& chars, float pixel_size, const FaceRef& primary, const FaceRef& second) {
  Layout out;
  out.chars = chars;
  float pen = 0;
  for (std::uint32_t i = 0; i < chars.size(); ++i) {
    const char32_t ch = chars[i];
    auto found = glyph_for(ch, primary, second);
    if (!found) {
      if (!is_invisible(ch)) note_missing(out.missing, ch);
      continue;
    }
    const auto& [face, glyph] = *found;
    const float s = pixel_scale(*face, pixel_size);
    if (!out.glyphs.empty() && out.glyphs.back().face == face) pen += face->kerning(out.glyphs.back().glyph, glyph) * s;
    out.glyphs.push_back({face, pen, glyph, ch, 0, i, 1, false});
    pen += face->advance(glyph).value_or(0) * s;
  }
  out.advance = pen;
  return out;
}

// The face each character is shaped with: a character keeps the face of the
// one before it when that face has it, so that a word found in a fallback
// face is shaped in one piece; marks and invisible characters go with their
// neighbours. None for a character no face has.
std::vector<FaceRef> faces_for(const std::u32string& chars, const FaceRef& primary, const FaceRef& second,
                               std::vector<char32_t>& missing) {
  const std::size_t n = chars.size();
  std::vector<FaceRef> faces(n);
  std::vector<bool> follows(n, false);
  FaceRef prev;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i];
    if (is_invisible(c) || (is_mark(c) && prev && prev->glyph_index(c) != 0)) {
      follows[i] = true;
      faces[i] = prev;
      continue;
    }
    if (primary && primary->glyph_index(c) != 0) {
      faces[i] = primary;
    } else if (prev && prev != primary && prev->glyph_index(c) != 0) {
      faces[i] = prev;
    } else if (auto found = glyph_for(c, primary, second)) {
      faces[i] = found->first;
    } else {
      note_missing(missing, c);
    }
    prev = faces[i];
  }
  // Leading invisible characters take the face of what follows them.
  FaceRef next;
  for (std::size_t i = n; i-- > 0;) {
    if (follows[i] && !faces[i]) faces[i] = next ? next : primary;
    if (faces[i]) next = faces[i];
  }
  return faces;
}

std::uint32_t script_of(char32_t c) {
  return std::uint32_t(hb_unicode_script(hb_unicode_funcs_get_default(), hb_codepoint_t(c)));
}

bool is_common_script(std::uint32_t s) {
  return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

struct BidiRun {
  std::size_t start = 0, end = 0;  // characters, reading order
  bool rtl = false;
};

// Directional runs in visual order; the paragraph's direction is that of its
// first strong character (left to right without one).
std::vector<BidiRun> bidi_runs(const std::u32string& chars) {
  std::vector<UChar> u16;
  std::vector<std::size_t> char_of;  // UTF-16 unit -> character
  for (std::size_t i = 0; i < chars.size(); ++i) {
    for (std::uint16_t u : data::utf8::utf16_units(chars[i])) {
      u16.push_back(UChar(u));
      char_of.push_back(i);
    }
  }
  std::vector<BidiRun> out;
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* para = ubidi_openSized(std::int32_t(u16.size()), 0, &err);
  if (U_SUCCESS(err)) ubidi_setPara(para, u16.data(), std::int32_t(u16.size()), UBIDI_DEFAULT_LTR, nullptr, &err);
  const std::int32_t runs = U_SUCCESS(err) ? ubidi_countRuns(para, &err) : 0;
  if (U_SUCCESS(err)) {
    for (std::int32_t r = 0; r < runs; ++r) {
      std::int32_t start = 0, length = 0;
      const UBiDiDirection dir = ubidi_getVisualRun(para, r, &start, &length);
      if (length <= 0) continue;
      const std::size_t a = char_of[std::size_t(start)];
      const std::size_t b = char_of[std::size_t(start + length - 1)] + 1;
      out.push_back({a, b, dir == UBIDI_RTL});
    }
  }
  if (para) ubidi_close(para);
  if (!U_SUCCESS(err)) out = {{0, chars.size(), false}};
  return out;
}

Layout layout_shaped(const std::u32string& chars, float pixel_size, const FaceRef& primary, const FaceRef& second) {
  Layout out;
  out.chars = chars;
  const std::vector<FaceRef> faces = faces_for(chars, primary, second, out.missing);
  // Scripts, with common characters (spaces, digits, punctuation) and marks
  // taking the script around them, so that they do not split a run.
  std::vector<std::uint32_t> scripts(chars.size(), 0);
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::uint32_t s = script_of(chars[i]);
    if (!is_common_script(s)) last = s;
    scripts[i] = is_common_script(s) ? last : s;
  }
  last = 0;
  for (std::size_t i = chars.size(); i-- > 0;) {
    if (scripts[i] == 0) scripts[i] = last;
    else last = scripts[i];
  }
  float pen = 0;
  for (const BidiRun& run : bidi_runs(chars)) {
    // Pieces of one face and script, in visual order.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t i = run.start; i < run.end;) {
      std::size_t j = i + 1;
      while (j < run.end && faces[j] == faces[i] && scripts[j] == scripts[i]) ++j;
      if (faces[i]) pieces.emplace_back(i, j);
      i = j;
    }
    if (run.rtl) std::reverse(pieces.begin(), pieces.end());
    for (const auto& [a, b] : pieces) {
      const FaceRef& face = faces[a];
      const float s = pixel_scale(*face, pixel_size);
      const auto shaped = face->shape(chars, a, b - a, run.rtl, scripts[a]);
      // A cluster ends where the next larger cluster of the piece starts.
      std::vector<std::uint32_t> starts;
      for (const ShapedGlyph& g : shaped) starts.push_back(g.cluster);
      std::sort(starts.begin(), starts.end());
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
      std::vector<std::uint32_t> seen;
      for (const ShapedGlyph& g : shaped) {
        if (g.glyph == 0) continue;  // a character the face lacks after all: no glyph, no advance
        auto next = std::upper_bound(starts.begin(), starts.end(), g.cluster);
        const std::uint32_t end = next == starts.end() ? std::uint32_t(b) : *next;
        const bool first = std::find(seen.begin(), seen.end(), g.cluster) == seen.end();
        if (first) seen.push_back(g.cluster);
        out.glyphs.push_back({face, pen + g.x_offset * s, g.glyph, first ? chars[g.cluster] : char32_t(0),
                              -g.y_offset * s, g.cluster, first ? end - g.cluster : 0, run.rtl});
        pen += g.x_advance * s;
      }
    }
  }
  out.advance = pen;
  return out;
}

// Shaped layouts are kept, since every label is laid out again each time it
// is measured or drawn. The entry holds its faces, so a key's face pointers
// cannot be reused by another face while it is kept.
struct ShapedEntry {
  FaceRef primary, second;
  Layout layout;
};

Layout shaped_cached(std::string_view text, const std::u32string& chars, float pixel_size, const FaceRef& primary,
                     const FaceRef& second) {
  static std::mutex mutex;
  static std::unordered_map<std::string, ShapedEntry> table;
  std::string key(text);
  const void* ptrs[2] = {primary.get(), second.get()};
  key.append(reinterpret_cast<const char*>(ptrs), sizeof ptrs);
  key.append(reinterpret_cast<const char*>(&pixel_size), sizeof pixel_size);
  {
    std::lock_guard lock(mutex);
    if (auto it = table.find(key); it != table.end()) return it->second.layout;
  }
  Layout lay = layout_shaped(chars, pixel_size, primary, second);
  std::lock_guard lock(mutex);
  if (table.size() >= 4096) table.clear();
  table.insert_or_assign(std::move(key), ShapedEntry{primary, second, lay});
  return lay;
}

}  // namespace

Layout layout_glyphs(std::string_view text, float pixel_size, const FaceRef& primary, const FaceRef& second) {
  std::u32string chars = data::utf8::decode_all(text);
  if (chars.size() > kMaxLaidOutChars) chars.resize(kMaxLaidOutChars);
  const bool shaped = std::any_of(chars.begin(), chars.end(), needs_shaping);
  Layout out = shaped ? shaped_cached(text, chars, pixel_size, primary, second)
                      : layout_plain(chars, pixel_size, primary, second);
  if (g_missing_log && !out.missing.empty()) g_missing_log->add(text, out.missing);
  return out;
}

std::u32string glyph_text(const Layout& layout, const LaidOutGlyph& g) {
  if (g.cluster_size == 0 || g.cluster >= layout.chars.size()) return {};
  std::u32string t = layout.chars.substr(g.cluster, g.cluster_size);
  if (g.rtl) std::reverse(t.begin(), t.end());
  return t;
}

MissingCharacterLog::MissingCharacterLog() : before_(g_missing_log) { g_missing_log = this; }
MissingCharacterLog::~MissingCharacterLog() { g_missing_log = before_; }

void MissingCharacterLog::add(std::string_view text, const std::vector<char32_t>& missing) {
  for (const Entry& e : entries_)
    if (e.text == text) return;
  entries_.push_back({std::string(text), missing});
}

std::vector<std::string> MissingCharacterLog::notices(std::string_view one, std::string_view many,
                                                     std::size_t limit) const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    if (out.size() == limit) {
      out.push_back(fmt::format("{} more {} have characters no installed font has; those characters are not drawn",
                                entries_.size() - limit, many));
      break;
    }
    std::string list;
    for (std::size_t i = 0; i < e.missing.size() && i < 8; ++i) {
      if (i) list += ", ";
      list += fmt::format("{} (U+{:04X})", data::utf8::encode(std::u32string(1, e.missing[i])),
                          std::uint32_t(e.missing[i]));
    }
    if (e.missing.size() > 8) list += fmt::format(" and {} more", e.missing.size() - 8);
    out.push_back(fmt::format("{} \"{}\": no installed font has {}; {} not drawn", one, e.text, list,
                              e.missing.size() == 1 ? "it is" : "they are"));
  }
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
  draw_layout(canvas, lay, x - lay.advance / 2 + dx, baseline_for(*face, y, pixel_size) + dy, pixel_size, color);
}

void draw_layout(Canvas& canvas, const Layout& lay, float x0, float baseline, float pixel_size, std::uint32_t color) {
  if (canvas.has_recording()) {
    std::vector<float> xs;
    for (const auto& g : lay.glyphs) xs.push_back(g.x);
    record_runs(canvas, lay, xs, color, pixel_size, x0, baseline, std::vector<bool>(lay.glyphs.size(), false));
    return;
  }
  for (const auto& g : lay.glyphs) raster_glyph(canvas, g, x0 + g.x, baseline + g.y, pixel_size, color, false);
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
    record_runs(canvas, lay, xs, color, pixel_size, x, baseline, slanted);
    return;
  }
  for (std::size_t i = 0; i < lay.glyphs.size(); ++i)
    raster_glyph(canvas, lay.glyphs[i], x + xs[i], baseline + lay.glyphs[i].y, pixel_size, color, slanted[i]);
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

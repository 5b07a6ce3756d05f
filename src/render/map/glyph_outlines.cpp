#include "render/map/glyph_outlines.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "data/utf8.hpp"
#include "render/text/families.hpp"
#include "render/text/layout.hpp"

namespace tolvane::render {

namespace {

// Enough for every marker character a map uses; past it the cache starts over.
constexpr size_t kMaxCached = 4096;

std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return data::utf8::decode(s, 0).cp;
}

std::shared_ptr<const GlyphOutline> outline_in(const text::FaceRef& face, char32_t ch) {
  if (!face) return nullptr;
  uint16_t gi = face->glyph_index(ch);
  if (gi == 0) return nullptr;
  auto outline = face->outline(gi);
  if (!outline || outline->empty()) return nullptr;
  const float s = 1.0f / static_cast<float>(std::max<uint16_t>(face->units_per_em(), 1));
  PathBuilder pb;
  text::append_glyph_outline(pb, *outline, s, 0, 0, 0);
  auto em = pb.finish();
  if (!em) return nullptr;
  // Centred on its box, so that the marker sits on its point whatever the glyph's side bearings.
  const RectF& eb = em->bounds();
  auto path = em->transform(Affine::translate(-(eb.left + eb.right) / 2, -(eb.top + eb.bottom) / 2));
  if (!path) return nullptr;
  auto out = std::make_shared<GlyphOutline>();
  const RectF& b = path->bounds();
  float reach = 0;
  for (float x : {b.left, b.right})
    for (float y : {b.top, b.bottom}) reach = std::max(reach, std::hypot(x, y));
  out->path = std::move(*path);
  out->extent = reach;
  return out;
}

std::shared_ptr<const GlyphOutline> look_up(std::string_view font, char32_t ch) {
  if (!font.empty()) {
    const auto& families = text::discover_fonts();
    if (auto idx = text::find_font_family(families, font))
      if (auto ff = text::family_face(families[*idx], false, false))
        if (auto g = outline_in(ff->first, ch)) return g;
  }
  return outline_in(text::default_regular_face(), ch);
}

}  // namespace

std::shared_ptr<const GlyphOutline> font_glyph_outline(std::string_view font, std::string_view ch) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const GlyphOutline>> cache;
  // Only the first character counts, so a long text makes no long key.
  const std::string_view first = ch.empty() ? ch : ch.substr(0, data::utf8::decode(ch, 0).len);
  std::string key;
  key.reserve(font.size() + first.size() + 1);
  key.append(font).push_back('\0');
  key.append(first);
  std::lock_guard lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto cp = first_char(ch);
  auto g = cp ? look_up(font, *cp) : nullptr;
  if (cache.size() >= kMaxCached) cache.clear();
  cache.emplace(std::move(key), g);
  return g;
}

}  // namespace tolvane::render

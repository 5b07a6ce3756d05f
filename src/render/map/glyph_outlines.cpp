#include "render/map/glyph_outlines.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "data/utf8.hpp"
#include "render/text/glyph_outline.hpp"

namespace tolvane::render {

namespace {

// Enough for every marker character a map uses; past it answers are not kept.
constexpr size_t kMaxCached = 4096;

std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return data::utf8::decode(s, 0).cp;
}

// The shared em outline with its reach from the marker's point.
std::shared_ptr<const GlyphOutline> look_up(std::string_view font, char32_t ch) {
  auto path = text::marker_glyph_outline(font, ch);
  if (!path) return nullptr;
  auto out = std::make_shared<GlyphOutline>();
  const RectF& b = path->bounds();
  float reach = 0;
  for (float x : {b.left, b.right})
    for (float y : {b.top, b.bottom}) reach = std::max(reach, std::hypot(x, y));
  out->path = *path;
  out->extent = reach;
  return out;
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
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Fonts are searched and parsed outside the lock.
  auto cp = first_char(ch);
  auto g = cp ? look_up(font, *cp) : nullptr;
  std::lock_guard lock(mutex);
  if (cache.size() < kMaxCached) cache.insert_or_assign(std::move(key), g);
  return g;
}

}  // namespace tolvane::render

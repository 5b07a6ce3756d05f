#include "render/text/glyph_outline.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "render/text/families.hpp"
#include "render/text/outline_path.hpp"

namespace tolvane::render::text {

namespace {

constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxCurves = 20000;

struct Key {
  std::string font;
  char32_t ch;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const { return std::hash<std::string>()(k.font) * 31 + k.ch; }
};

std::optional<std::shared_ptr<const Path>> build(std::string_view font, char32_t ch) {
  std::optional<Path> path;
  // The family search trims the name; a blank one finds nothing.
  const auto& families = discover_fonts();
  if (auto idx = find_font_family(families, font))
    if (auto ff = family_face(families[*idx], false, false))
      if (ff->first) path = glyph_outline_path(*ff->first, ch);
  if (!path)
    if (FaceRef d = default_regular_face()) path = glyph_outline_path(*d, ch);
  if (!path) return std::shared_ptr<const Path>();
  return std::make_shared<const Path>(std::move(*path));
}

}  // namespace

std::optional<Path> glyph_outline_path(const Face& face, char32_t ch) {
  const std::uint16_t glyph = face.glyph_index(ch);
  if (glyph == 0) return std::nullopt;
  const float em = float(face.units_per_em());
  if (!std::isnormal(em) || em <= 0) return std::nullopt;
  const float dx = face.advance(glyph).value_or(0.0f) / 2;
  const float dy = float(face.ascender()) / 2;
  auto outline = face.outline(glyph);
  if (!outline || outline->empty()) return std::nullopt;
  auto map = [&](PointF p) { return PointF{(p.x - dx) / em, (dy - p.y) / em}; };
  PathBuilder pb;
  append_outline(pb, *outline, map, kMaxCurves);
  auto path = pb.finish();
  if (!path) return std::nullopt;
  const RectF& b = path->bounds();
  const float reach = std::max({std::fabs(b.left), std::fabs(b.right), std::fabs(b.top), std::fabs(b.bottom)});
  if (!std::isfinite(reach)) return std::nullopt;
  return path;
}

std::shared_ptr<const Path> marker_glyph_outline(std::string_view font, char32_t ch) {
  static std::mutex mutex;
  static std::unordered_map<Key, std::shared_ptr<const Path>, KeyHash> table;
  Key key{std::string(font), ch};
  {
    std::lock_guard lock(mutex);
    if (auto it = table.find(key); it != table.end()) return it->second;
  }
  // Built outside the lock: fonts are read and parsed here.
  std::shared_ptr<const Path> result = *build(font, ch);
  std::lock_guard lock(mutex);
  if (table.size() < kMaxEntries) table.insert_or_assign(std::move(key), result);
  return result;
}

}  // namespace tolvane::render::text

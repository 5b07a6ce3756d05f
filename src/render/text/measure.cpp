#include "render/text/measure.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "render/text/families.hpp"
#include "render/text/layout.hpp"
#include "data/utf8.hpp"

namespace tolvane::render::text {
namespace {

constexpr std::size_t kMaxCachedText = 4096;
constexpr std::uint64_t kShardBudget = 131'072;

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Entry {
  std::string text;
  std::uint32_t size_bits;
  std::string extra;  // bold flag, or the styled selection bytes
  float width;
};

// The table's own hasher is seeded afresh whenever a table is made.
struct SeededHash {
  std::uint64_t seed;
  std::size_t operator()(std::uint64_t k) const { return std::size_t(rotl(k ^ seed, 17) * 0x9E3779B97F4A7C15ull); }
};
using Table = std::unordered_map<std::uint64_t, Entry, SeededHash>;

Table new_table() {
  static std::mutex m;
  static std::mt19937_64 rng(std::random_device{}());
  std::lock_guard lock(m);
  return Table(0, SeededHash{rng()});
}

struct Shard {
  std::mutex mutex;
  Table table = new_table();
  std::uint64_t bytes = 0;
};

struct MeasureCache {
  Shard shards[16];
};

template <class Measure>
float cached(MeasureCache& cache, std::string_view text, float size, const std::string& extra, Measure&& direct) {
  if (text.size() > kMaxCachedText || !std::isfinite(size)) return direct();
  const auto bits = std::bit_cast<std::uint32_t>(size);
  std::string key(text);
  key.push_back('\xFF');
  char b[4];
  std::memcpy(b, &bits, 4);
  key.append(b, 4);
  key += extra;
  const std::uint64_t h = siphash13(key);
  Shard& shard = cache.shards[h % 16];
  {
    std::lock_guard lock(shard.mutex);
    if (auto it = shard.table.find(h); it != shard.table.end()) {
      const Entry& e = it->second;
      if (e.text == text && e.size_bits == bits && e.extra == extra) return e.width;
    }
  }
  const float width = direct();
  std::lock_guard lock(shard.mutex);
  shard.bytes = shard.bytes > std::numeric_limits<std::uint64_t>::max() - text.size()
                    ? std::numeric_limits<std::uint64_t>::max()
                    : shard.bytes + text.size();
  auto [it, fresh] = shard.table.try_emplace(h);
  if (!fresh) shard.bytes -= std::min<std::uint64_t>(shard.bytes, it->second.text.size());
  it->second = Entry{std::string(text), bits, extra, width};
  const std::uint64_t estimate = shard.bytes + 96 * shard.table.bucket_count();
  if (estimate > kShardBudget) {
    shard.table = new_table();
    shard.bytes = 0;
  }
  return width;
}

MeasureCache& default_cache() {
  static MeasureCache cache;
  return cache;
}
MeasureCache& styled_cache() {
  static MeasureCache cache;
  return cache;
}

std::size_t char_count(std::string_view s) { return data::utf8::decode_all(s).size(); }


struct GlyphCountKey {
  std::string text;
  FontSelection sel;
  bool operator==(const GlyphCountKey&) const = default;
};
struct GlyphCountHash {
  std::size_t operator()(const GlyphCountKey& k) const {
    return std::hash<std::string>()(k.text) ^ (std::size_t(k.sel.family.value_or(0xFFFFF)) << 3) ^
           (k.sel.bold ? 1 : 0) ^ (k.sel.italic ? 2 : 0) ^ (k.sel.serif ? 4 : 0);
  }
};

std::size_t glyph_count(std::string_view text, const FontSelection& sel) {
  static std::mutex mutex;
  static std::unordered_map<GlyphCountKey, std::size_t, GlyphCountHash> table;
  GlyphCountKey key{std::string(text), sel};
  {
    std::lock_guard lock(mutex);
    if (auto it = table.find(key); it != table.end()) return it->second;
  }
  std::size_t n;
  if (auto choice = face_for_selection(sel)) {
    n = layout_glyphs(text, 12, choice->face, second_face_for(choice->face, sel.bold)).glyphs.size();
  } else {
    n = char_count(text);
  }
  std::lock_guard lock(mutex);
  if (table.size() >= 4096) table.clear();
  table.emplace(std::move(key), n);
  return n;
}

}  // namespace

// Lines split at line feeds, at most 200.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (out.size() < 200) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, bytes.data() + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t b = std::uint64_t(n) << 56;
  for (std::size_t k = 0; i + k < n; ++k) b |= std::uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

float measure_default(std::string_view text, float size, bool bold) {
  FaceRef face = bold ? default_bold_face() : default_regular_face();
  if (!face) return size * 0.6f * float(char_count(text));
  return layout_glyphs(text, size * kPixelsPerPoint, face, nullptr).advance;
}

float measure_cached(std::string_view text, float size, bool bold) {
  return cached(default_cache(), text, size, std::string(1, bold ? '\1' : '\0'),
                [&] { return measure_default(text, size, bold); });
}

float measure_default_cached(std::string_view text, float size, bool bold) { return measure_cached(text, size, bold); }

float measure_styled(std::string_view text, float size, const FontSelection& sel) {
  auto choice = face_for_selection(sel);
  if (!choice) return size * 0.6f * float(char_count(text));
  return layout_glyphs(text, size * kPixelsPerPoint, choice->face, second_face_for(choice->face, sel.bold)).advance;
}

float measure_styled_cached(std::string_view text, float size, const FontSelection& sel) {
  std::string extra{char(sel.bold), char(sel.italic), char(sel.serif), char(sel.family.has_value())};
  if (sel.family) {
    extra.push_back(char(*sel.family & 0xFF));
    extra.push_back(char(*sel.family >> 8));
  }
  return cached(styled_cache(), text, size, extra, [&] { return measure_styled(text, size, sel); });
}

float measure(std::string_view text, float size, const FontSelection& sel) {
  if (sel.family || sel.serif) return measure_styled_cached(text, size, sel);
  return measure_cached(text, size, sel.bold);
}

float measure_line(std::string_view line, float size, const FontSelection& sel, float spacing, float scale) {
  const float w = measure(line, size, sel) * scale;
  if (spacing == 0) return w;
  const std::size_t n = glyph_count(line, sel);
  return std::max(0.0f, w + spacing * kPixelsPerPoint * scale * float(n > 0 ? n - 1 : 0));
}

float widest_line_of(std::string_view text, float size, const FontSelection& sel, float spacing) {
  float widest = 0;
  for (std::string_view line : split_lines(text)) {
    const float w = measure_line(line, size, sel, spacing, 1);
    if (!std::isnan(w)) widest = std::max(widest, w);
  }
  return widest;
}

float widest_line(const TextItem& item) {
  return widest_line_of(item.text, item.size, item.selection(), item.letter_spacing);
}

std::size_t count_lines(std::string_view text) { return split_lines(text).size(); }

float block_height(std::string_view text, float size) {
  const float n = float(count_lines(text));
  return size * kLineStep + size * kPixelsPerPoint * kLineStep * (n - 1);
}

std::pair<float, float> line_ink_extent(std::string_view line, float pixel_size, const FontSelection& sel,
                                        float spacing) {
  auto choice = face_for_selection(sel);
  if (!choice) return {0, 0};
  const Layout lay = layout_glyphs(line, pixel_size, choice->face, second_face_for(choice->face, sel.bold));
  const Face& primary = *choice->face;
  const float baseline = (float(primary.ascender()) + float(primary.descender())) / 2 * pixel_scale(primary, pixel_size);
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (std::size_t i = 0; i < lay.glyphs.size(); ++i) {
    const LaidOutGlyph& g = lay.glyphs[i];
    const auto outline = g.face->outline(g.glyph);
    if (!outline) continue;
    PathBuilder pb;
    append_glyph_outline(pb, *outline, pixel_scale(*g.face, pixel_size), g.x + float(i) * spacing, baseline + g.y, 0);
    auto path = pb.finish();
    if (!path) continue;
    const RectF b = path->bounds();
    const float left = std::floor(b.left), right = std::ceil(b.right);
    const float top = std::floor(b.top), bottom = std::ceil(b.bottom);
    const bool slanted = g.face == choice->face ? choice->slanted : (sel.italic || choice->slanted);
    if (slanted) {
      const float s_top = (baseline - top) * kSlant, s_bottom = (baseline - bottom) * kSlant;
      lo = std::min(lo, left + std::min(s_top, s_bottom));
      hi = std::max(hi, right + std::max(s_top, s_bottom) + 1);
    } else {
      lo = std::min(lo, left);
      hi = std::max(hi, right);
    }
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 0};
  return {lo, hi};
}

}  // namespace tolvane::render::text

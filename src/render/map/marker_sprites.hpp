// Dense point layers: a marker is drawn by copying a sprite rendered once per
// marker look and quarter-pixel position. The cache lives with one frame's
// DrawContext, holds at most 1024 entries (a failed sprite is remembered as
// such) and sprites of at most 49 x 49 pixels; a recording canvas always gets
// vector markers at their exact positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "map/symbology/symbol.hpp"
#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

struct SpriteKey {
  uint8_t kind = 0;
  std::string ch;
  std::string font;
  uint32_t fill = 0, stroke = 0;
  uint32_t stroke_width_bits = 0, size_bits = 0;
  uint8_t qx = 0, qy = 0;
  friend bool operator==(const SpriteKey&, const SpriteKey&) = default;
};

struct SpriteKeyHash {
  size_t operator()(const SpriteKey& k) const;
};

// A rendered marker cropped to its visible pixels: (ox, oy) is the offset of
// the crop within the full (2P + 1)-square sprite.
struct Sprite {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  int64_t ox = 0, oy = 0;
};

class SpriteCache {
 public:
  static constexpr size_t kMaxEntries = 1024;
  std::unordered_map<SpriteKey, std::optional<Sprite>, SpriteKeyHash> entries;
};

void draw_marker_cached(const DrawContext& ctx, Canvas& canvas, double x, double y, const map::Symbol& symbol);

}  // namespace tolvane::render

// The draw-order spill: extruded shapes of a layer read in place are stored
// with their depth key in a scratch SQLite database instead of memory, then
// read back sorted by (depth, insertion order) and painted one at a time. The
// database lives in a private folder of the cache directory, has no journal
// and no commit, and is removed with its folder when the spill is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/map/labels.hpp"

namespace tolvane::render {

enum class ShapeMarkerKind : uint8_t { Circle, Square, Triangle, Diamond, Star, Char };

struct ShapeMarker {
  ShapeMarkerKind kind = ShapeMarkerKind::Circle;
  std::string ch;    // one character, for Char
  std::string font;  // empty: the default font
  friend bool operator==(const ShapeMarker&, const ShapeMarker&) = default;
};

struct ShapeSymbol {
  Color8 fill;
  Color8 stroke;
  float stroke_width = 0;
  float size = 0;
  ShapeMarker marker;
  friend bool operator==(const ShapeSymbol&, const ShapeSymbol&) = default;
};

// One extruded polygon ready to paint: outer rings in screen pixels.
struct ShapeRecord {
  std::vector<std::vector<PointF>> rings;
  float mean_y = 0;
  float height = 0;
  ShapeSymbol symbol;
};

// Compact JSON: floats as the decimal of their bit patterns, so every value
// (-0.0 included) survives bit for bit.
std::string encode_shape_payload(const ShapeRecord& r);
std::expected<ShapeRecord, std::string> decode_shape_payload(std::string_view payload);

class DrawOrderSpill {
 public:
  ~DrawOrderSpill();
  DrawOrderSpill(const DrawOrderSpill&) = delete;
  DrawOrderSpill& operator=(const DrawOrderSpill&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  struct Db;  // the SQLite handles, kept out of this header

 private:
  DrawOrderSpill() = default;
  friend struct SpillAccess;
  std::unique_ptr<Db> db_;
  std::filesystem::path folder_;
};

namespace render_order {

// The cache directory used for spills: $XDG_CACHE_HOME/tolvane, else
// ~/.cache/tolvane, else the system temporary directory.
std::filesystem::path default_cache_dir();

// Errors read "i/o: ..." for the folder and "render ordering: ..." for the
// database; a failed open leaves no folder behind.
std::expected<std::unique_ptr<DrawOrderSpill>, std::string> open(const std::filesystem::path& cache_dir);
std::string ordering_error(std::string_view text);
std::expected<void, std::string> insert(DrawOrderSpill& spill, double priority, std::string_view payload);

}  // namespace render_order

// Paints one record; the flags say which pass runs.
using ShapePainter = std::function<void(const ShapeRecord&, bool shadows, bool bodies)>;

// Writes records in ascending mean_y order (stable).
std::expected<void, std::string> spill_shape_records(DrawOrderSpill& spill, std::vector<ShapeRecord> records);

std::expected<void, std::string> read_spilled_shapes(DrawOrderSpill& spill, bool shadows_pass,
                                                     const ShapePainter& paint);

// Shadows of every block first (when on), then the blocks far to near.
std::expected<void, std::string> replay_draw_order_spill(DrawOrderSpill& spill, bool shadows,
                                                         const ShapePainter& paint);

}  // namespace tolvane::render

// Label and icon candidates of symbol layers, collected while a style is
// painted and placed by the renderer after every tile and layer is drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tiles/cache/tile_data.hpp"
#include "tiles/sprite/sprites.hpp"
#include "tiles/style/value.hpp"

namespace tolvane::tiles::draw {

struct SymbolCandidate {
  std::string text;  // empty for an icon alone
  uint32_t text_rotation_kind = 0;  // 0 upright, 1 rotated along a line
  float text_angle = 0;             // radians
  uint32_t icon_rotation_kind = 2;  // 0 upright, 1 rotated with the line, 2 no icon
  float icon_angle = 0;
  sprite::SharedPicture icon;  // premultiplied RGBA
  float icon_opacity = 1;
  float icon_width = 0, icon_height = 0, icon_offset_x = 0, icon_offset_y = 0;  // style pixels
  float text_padding = 2, icon_padding = 2;
  bool text_optional = false, icon_optional = false, text_allow_overlap = false, icon_allow_overlap = false,
       text_ignore_placement = false, icon_ignore_placement = false;
  double priority = 0;  // larger ranks first
  float anchor_x = 0, anchor_y = 0;  // text box centre relative to the anchor, in box sizes
  float offset_x = 0, offset_y = 0;  // ems
  float x = 0, y = 0;                // style pixels from the view's top-left corner
  float text_size = 16;
  style::Color text_color{0, 0, 0, 255};
  float letter_spacing = 0;  // ems
  float max_width = 10;      // ems; 0 for line placement
  float justify = 0;         // -0.5 left, 0 centre, 0.5 right
  bool halo = false;
  style::Color halo_color{0, 0, 0, 0};
  bool bold = false, italic = false;
};

using SymbolCollector = std::vector<SymbolCandidate>;

inline constexpr size_t kKeptCandidates = 8000;
inline constexpr size_t kCandidateCeiling = 16'000;

// Keeps the `keep` candidates of largest priority (total order), in no particular order.
void keep_highest(SymbolCollector& collector, size_t keep);

}  // namespace tolvane::tiles::draw

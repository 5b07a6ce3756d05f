#include "render/map/tile_labels.hpp"

#include <cmath>
#include <map>

namespace tolvane::render {
namespace {

Color8 color8(const tiles::style::Color& c) { return {c.r, c.g, c.b, c.a}; }

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

void queue_tile_labels(const std::vector<tiles::draw::SymbolCandidate>& symbols, const TextMeasure& measure,
                       std::vector<LabelCandidate>& out) {
  // One copy of each sprite picture, however many labels show it.
  std::map<const tiles::Picture*, std::shared_ptr<const PremulImage>> images;
  uint32_t index = 0;
  for (const auto& s : symbols) {
    ++index;
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
    LabelItem it;
    it.text = s.text;
    it.size = std::clamp(finite_or(s.text_size, 16), 0.0f, 1000.0f);
    it.color = color8(s.text_color);
    it.halo_on = s.halo && s.halo_color.a != 0;
    it.halo_color = color8(s.halo_color);
    it.letter_spacing = finite_or(s.letter_spacing, 0) * it.size;
    it.bold = s.bold;
    it.italic = s.italic;
    it.padding = s.text_padding;
    it.icon_padding = s.icon_padding;
    it.text_optional = s.text_optional;
    it.icon_optional = s.icon_optional;
    it.text_allow_overlap = s.text_allow_overlap;
    it.icon_allow_overlap = s.icon_allow_overlap;
    it.text_ignore_placement = s.text_ignore_placement;
    it.icon_ignore_placement = s.icon_ignore_placement;
    if (s.icon && s.icon_rotation_kind != 2 && s.icon->width > 0 && s.icon->height > 0) {
      auto& img = images[s.icon.get()];
      if (!img) img = std::make_shared<const PremulImage>(PremulImage{s.icon->width, s.icon->height, s.icon->pixels});
      LabelIcon icon;
      if (s.icon_rotation_kind == 1) icon.angle = s.icon_angle;
      icon.cx = s.x + finite_or(s.icon_offset_x, 0);
      icon.cy = s.y + finite_or(s.icon_offset_y, 0);
      icon.width = finite_or(s.icon_width, 0);
      icon.height = finite_or(s.icon_height, 0);
      icon.image = img;
      it.icon = std::move(icon);
    }
    if (it.text.empty() && !it.icon) continue;

    // The anchor fractions say where the text box's centre lies from the anchor.
    const float w = it.text.empty() ? 0.0f : measure.widest_line(it);
    const float h = it.text.empty() ? 0.0f : block_height(it.text, it.size);
    LabelLayout own;
    own.x = s.x + finite_or(s.anchor_x, 0) * w + finite_or(s.offset_x, 0) * it.size;
    own.y = s.y + finite_or(s.anchor_y, 0) * h + finite_or(s.offset_y, 0) * it.size;
    if (s.text_rotation_kind == 1 && std::isfinite(s.text_angle)) own.angle = s.text_angle;

    LabelCandidate c;
    c.kind = CandidateKind::Fixed;
    apply_layout(it, own);
    c.item = std::move(it);
    c.own_layout = std::move(own);
    c.key = LabelKey{0, 0, 0, index};
    c.priority = s.priority;
    out.push_back(std::move(c));
  }
}

}  // namespace tolvane::render

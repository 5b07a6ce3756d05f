#include "render/map/tile_labels.hpp"

#include <cmath>
#include <map>

#include "data/text.hpp"
#include "render/text/layout.hpp"

namespace tolvane::render {
namespace {

constexpr float kPixelsPerPoint = 1.33f;

Color8 color8(const tiles::style::Color& c) { return {c.r, c.g, c.b, c.a}; }

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The lines worth drawing: split at line feeds (a carriage return before one
// goes with it), trimmed, empty lines and lines the default faces can't show left out.
std::vector<std::string> drawable_lines(std::string_view text, bool bold) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = data::text::trim(line);
    if (!line.empty() && text::default_covers(line, bold)) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Greedy word wrapping of one line within `width` pixels.
std::vector<std::string> wrap_line(const std::string& line, const LabelItem& style, float width,
                                   const TextMeasure& measure) {
  std::vector<std::string> out;
  LabelItem probe = style;
  std::string current;
  size_t i = 0;
  while (i < line.size()) {
    size_t sp = line.find(' ', i);
    std::string word = line.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
    i = sp == std::string::npos ? line.size() : sp + 1;
    if (word.empty()) continue;
    if (current.empty()) {
      current = word;
      continue;
    }
    probe.text = current + " " + word;
    if (measure.widest_line(probe) <= width) {
      current = std::move(probe.text);
    } else {
      out.push_back(std::move(current));
      current = word;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

void queue_tile_labels(const std::vector<tiles::draw::SymbolCandidate>& symbols, const TextMeasure& measure,
                       std::vector<LabelCandidate>& out) {
  // One copy of each sprite picture, however many labels show it.
  std::map<const tiles::Picture*, std::shared_ptr<const PremulImage>> images;
  uint32_t index = 0;
  for (const auto& s : symbols) {
    ++index;
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
    const float px_size = std::clamp(finite_or(s.text_size, 16), 0.0f, 1000.0f);
    LabelItem it;
    it.size = px_size / kPixelsPerPoint;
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
    it.alignment = s.justify < -0.25f ? 0 : s.justify > 0.25f ? 2 : 1;

    auto lines = drawable_lines(s.text, s.bold);
    const float wrap = px_size * s.max_width;
    std::string joined;
    for (const auto& line : lines) {
      if (wrap > 0) {
        for (auto& piece : wrap_line(line, it, wrap, measure)) joined += (joined.empty() ? "" : "\n") + piece;
      } else {
        joined += (joined.empty() ? "" : " ") + line;
      }
    }
    it.text = std::move(joined);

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
      icon.opacity = s.icon_opacity;
      it.icon = std::move(icon);
    }
    if (lines.empty() && !it.icon) continue;

    // The block's centre lies ax block widths right of and ay block heights
    // below the point; the text's own anchor takes the horizontal part.
    const float ax = finite_or(s.anchor_x, 0), ay = finite_or(s.anchor_y, 0);
    it.justify = -ax;
    LabelLayout own;
    own.x = s.x + px_size * finite_or(s.offset_x, 0);
    own.y = s.y + block_height(it.text, it.size) * ay + px_size * finite_or(s.offset_y, 0);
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

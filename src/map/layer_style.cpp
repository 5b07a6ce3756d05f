#include "map/layer_style.hpp"

#include "data/dataset.hpp"

namespace tolvane::map::style {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Color> parse_hex(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  uint8_t bytes[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]);
    int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{bytes[0], bytes[1], bytes[2], bytes[3]};
}

ClassStyle class_style(const Renderer& r, const data::Dataset&, size_t) {
  return ClassStyle{r.symbol, nullptr, nullptr};
}

bool has_class_strokes(const Renderer&) { return false; }
bool has_class_fills(const Renderer&) { return false; }

LabelSettings defaults_for_dataset(const data::Dataset&) { return LabelSettings{}; }

}  // namespace tolvane::map::style

// Map text placeholders ("{scale}", "{date}" ...) filled with facts about a
// map at drawing time, and the look of a graphics layer's features read from
// their fields with fixed defaults and limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/value.hpp"
#include "map/symbology/labels.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::map {

struct Map;
struct Layer;

struct MapTextContext {
  std::string map_name;
  std::string crs_name;
  double scale = 0;
  uint64_t layer_count = 0;
  std::pair<double, double> center{0, 0};
  uint64_t now = 0;  // seconds since 1970 UTC

  static MapTextContext for_map(const Map& m, double scale);
};

namespace labels {
std::string expand_template(std::string_view text, const MapTextContext& ctx);
}

namespace map_text {
std::string scale_text(double x);
std::string group_thousands(double x);
std::pair<std::string, std::string> date_time_texts(uint64_t seconds);
// "12.3456° E  45.0000° N"; an em dash when either is not finite.
std::string format_lon_lat(double lon, double lat);
}  // namespace map_text

namespace graphics {
// The twelve fields of a new graphics layer.
std::vector<data::Field> layer_fields();
Symbol feature_style(const Layer& layer, size_t index);
Rgba text_color(const Layer& layer, size_t index);
std::optional<std::string> text_content(const Layer& layer, size_t index);
float font_size(const Layer& layer, size_t index);
float letter_spacing(const Layer& layer, size_t index);
bool is_bold(const Layer& layer, size_t index);
bool is_italic(const Layer& layer, size_t index);
TextAlign text_align(const Layer& layer, size_t index);
// The picture of a "picture" feature (its "image" field, base64 text), or none.
const std::string* picture_image(const Layer& layer, size_t index);
}  // namespace graphics

// The `kind` field's text, or the empty text.
std::string feature_kind_text(const Layer& layer, size_t index);

}  // namespace tolvane::map

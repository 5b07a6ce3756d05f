#include "map/graphics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "data/date.hpp"
#include "data/text.hpp"
#include "map/map.hpp"
#include "map/setting_words.hpp"
#include "map/symbology/colour.hpp"

namespace tolvane::map {
namespace {

const data::Value* field_value(const Layer& l, size_t index, std::string_view name) {
  auto fi = l.dataset.field_index(name);
  if (!fi || index >= l.dataset.size()) return nullptr;
  const auto& attrs = l.dataset.features()[index].attrs;
  return *fi < attrs.size() ? &attrs[*fi] : nullptr;
}

std::optional<double> number_of(const data::Value* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->as_int()) return static_cast<double>(*i);
  if (const auto* f = v->as_float()) return std::isfinite(*f) ? std::optional(*f) : std::nullopt;
  if (const auto* b = v->as_bool()) return *b ? 1.0 : 0.0;
  if (const auto* s = v->as_text()) {
    auto n = data::text::parse_number(data::text::trim(*s));
    if (n && std::isfinite(*n)) return n;
  }
  return std::nullopt;
}

bool truth_of(const data::Value* v) {
  if (v && v->as_bool()) return *v->as_bool();
  auto n = number_of(v);
  return n && *n != 0;
}

std::optional<Rgba> colour_of(const data::Value* v) {
  if (!v || !v->as_text()) return std::nullopt;
  return color::parse_hex(*v->as_text());
}

}  // namespace

namespace map_text {

std::string group_thousands(double x) {
  if (std::isnan(x)) x = 0;
  x = std::clamp(x, 0.0, 1e15);
  auto digits = fmt::format("{:.0f}", std::round(x));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string scale_text(double x) {
  if (x > 0 && x < 1) {
    double r = 1 / x;
    std::string n = r < 10 ? fmt::format("{:.1f}", r) : group_thousands(r);
    if (n.ends_with(".0")) n.resize(n.size() - 2);
    return n + ":1";
  }
  return "1:" + group_thousands(x >= 0 ? x : 0);
}

std::pair<std::string, std::string> date_time_texts(uint64_t s) {
  auto civil = data::dates::civil_from_epoch_ms(static_cast<double>(s / 86400) * 86400000.0);
  uint64_t rem = s % 86400;
  return {fmt::format("{:04}-{:02}-{:02}", civil.year, civil.month, civil.day),
          fmt::format("{:02}:{:02}", rem / 3600, (rem % 3600) / 60)};
}

std::string format_lon_lat(double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return "\u2014";
  return fmt::format("{:.4f}\u00b0 {}  {:.4f}\u00b0 {}", std::fabs(lon), lon < 0 ? "W" : "E",
                     std::fabs(lat), lat < 0 ? "S" : "N");
}

}  // namespace map_text

MapTextContext MapTextContext::for_map(const Map& m, double scale) {
  MapTextContext c;
  c.map_name = m.name;
  c.crs_name = projection_display_name(m.projection);
  c.scale = scale;
  c.layer_count = static_cast<uint64_t>(
      std::count_if(m.layers.begin(), m.layers.end(), [](const Layer& l) { return !l.graphics; }));
  c.center = m.center_lon_lat();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  c.now = secs < 0 ? 0 : static_cast<uint64_t>(secs);
  return c;
}

std::string labels::expand_template(std::string_view text, const MapTextContext& ctx) {
  if (text.find('{') == std::string_view::npos) return std::string(text);
  auto [date, time] = map_text::date_time_texts(ctx.now);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    size_t close = text.find('}', open);
    if (close == std::string_view::npos) {
      out += text.substr(open);
      break;
    }
    std::string_view ph = text.substr(open, close - open + 1);
    std::optional<std::string> rep;
    if (ph == "{map}") rep = ctx.map_name;
    else if (ph == "{crs}") rep = ctx.crs_name;
    else if (ph == "{date}") rep = date;
    else if (ph == "{time}") rep = time;
    else if (ph == "{scale}") rep = map_text::scale_text(ctx.scale);
    else if (ph == "{layers}") rep = std::to_string(ctx.layer_count);
    else if (ph == "{center}") rep = map_text::format_lon_lat(ctx.center.first, ctx.center.second);
    if (rep) {
      out += *rep;
      i = close + 1;
    } else {
      out += '{';
      i = open + 1;
    }
  }
  return out;
}

namespace graphics {

Symbol feature_style(const Layer& l, size_t i) {
  Symbol s;
  s.fill = colour_of(field_value(l, i, "fill")).value_or(Rgba{0x4a, 0x90, 0xd9, 0x5A});
  s.stroke = colour_of(field_value(l, i, "outline")).value_or(Rgba{0x1f, 0x4e, 0x8c, 0xFF});
  s.stroke_width = static_cast<float>(std::min(std::max(number_of(field_value(l, i, "width")).value_or(1.5), 0.0), 50.0));
  s.size = static_cast<float>(std::min(std::max(number_of(field_value(l, i, "size")).value_or(10.0), 0.0), 200.0));
  const auto* kind = field_value(l, i, "kind");
  const std::string* k = kind ? kind->as_text() : nullptr;
  if (k && (*k == "text" || *k == "picture")) {
    s.fill = {0, 0, 0, 0};
    s.stroke = {0, 0, 0, 0};
    s.stroke_width = 0;
    s.size = 0;
  } else if (k && (*k == "line" || *k == "curve" || *k == "freehand")) {
    s.fill = s.stroke;
  }
  return s;
}

const std::string* picture_image(const Layer& l, size_t i) {
  const auto* v = field_value(l, i, "image");
  return v ? v->as_text() : nullptr;
}

Rgba text_color(const Layer& l, size_t i) {
  return colour_of(field_value(l, i, "fill")).value_or(Rgba{0x20, 0x20, 0x20, 0xFF});
}

std::optional<std::string> text_content(const Layer& l, size_t i) {
  if (feature_kind_text(l, i) != "text") return std::nullopt;
  const auto* v = field_value(l, i, "text");
  if (v && v->as_text()) return *v->as_text();
  return std::nullopt;
}

float font_size(const Layer& l, size_t i) {
  return static_cast<float>(std::clamp(number_of(field_value(l, i, "font_size")).value_or(14.0), 2.0, 400.0));
}

float letter_spacing(const Layer& l, size_t i) {
  return static_cast<float>(std::clamp(number_of(field_value(l, i, "letter_spacing")).value_or(0.0), -5.0, 50.0));
}

bool is_bold(const Layer& l, size_t i) { return truth_of(field_value(l, i, "bold")); }
bool is_italic(const Layer& l, size_t i) { return truth_of(field_value(l, i, "italic")); }

TextAlign text_align(const Layer& l, size_t i) {
  const auto* v = field_value(l, i, "align");
  if (!v || !v->as_text()) return TextAlign::Left;
  uint8_t code = layout::parse_text_align(*v->as_text());
  return code <= 2 ? static_cast<TextAlign>(code) : TextAlign::Left;
}

}  // namespace graphics

std::string feature_kind_text(const Layer& l, size_t i) {
  const auto* v = field_value(l, i, "kind");
  return v && v->as_text() ? *v->as_text() : std::string();
}

}  // namespace tolvane::map

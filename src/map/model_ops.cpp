#include "map/model_ops.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "data/text.hpp"

namespace tolvane::map {

namespace ambrel_project {

std::vector<Symbol> class_fills(const std::vector<uint32_t>& colours, const Symbol& base,
                                bool outline_in_class_colour, const nlohmann::json& options) {
  double opacity = 0.6;
  if (options.is_object()) {
    auto it = options.find("fillOpacity");
    if (it != options.end() && it->is_number()) {
      double v = it->get<double>();
      if (std::isfinite(v)) opacity = v;
    }
  }
  std::vector<Symbol> out;
  out.reserve(colours.size());
  for (uint32_t c : colours) {
    Rgba colour{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                static_cast<uint8_t>(c >> 24)};
    Symbol s = base;
    double alpha = std::round(std::clamp(opacity, 0.0, 1.0) * colour.a);
    s.fill = colour;
    s.fill.a = static_cast<uint8_t>(std::clamp(alpha, 0.0, 255.0));
    if (outline_in_class_colour) s.stroke = colour;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace ambrel_project

void group_opacity_products(std::vector<GroupedEntry> entries, const std::unordered_map<uint64_t, float>& factors,
                            std::unordered_map<uint64_t, float>& result) {
  for (auto& e : entries) {
    float product = 1.0f;
    for (uint64_t g : e.groups) {
      if (auto it = factors.find(g); it != factors.end()) product *= it->second;
    }
    if (product < 1.0f) result[e.id] = product;
  }
}

namespace text {

void push_without_controls(std::string_view s, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    bool valid = c < 0x80 || (c >= 0xC2 && c <= 0xF4 && i + len <= s.size());
    for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      out.append("\xEF\xBF\xBD");  // keep the output valid UTF-8
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp < 32 || (cp >= 127 && cp <= 159)) out.push_back(' ');
    else out.append(s.substr(i, len));
    i += len;
  }
}

}  // namespace text

namespace labels {

void parse_class_filters(const std::vector<std::optional<std::string>>& filters, const data::Dataset& fields,
                         std::vector<FilterState>& out) {
  for (const auto& f : filters) {
    std::string_view t = f ? data::text::trim(*f) : std::string_view();
    if (t.empty()) {
      out.emplace_back(NoFilter{});
      continue;
    }
    auto parsed = data::query::parse_expression(t, fields);
    if (parsed) out.emplace_back(std::move(*parsed));
    else out.emplace_back(InvalidFilter{});
  }
}

}  // namespace labels
}  // namespace tolvane::map

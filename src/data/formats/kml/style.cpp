#include "data/formats/kml/style.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/formats/xml/document.hpp"
#include "data/text.hpp"

namespace tolvane::data::kml {
namespace {

using xml::child;
using xml::text_of;

std::optional<uint32_t> color_of(const pugi::xml_node& parent) {
  pugi::xml_node c = child(parent, "color");
  if (!c) return std::nullopt;
  return parse_color(text_of(c));
}

std::optional<float> float_of(const pugi::xml_node& parent, std::string_view name, float lo, float hi) {
  pugi::xml_node c = child(parent, name);
  if (!c) return std::nullopt;
  auto v = text::parse_number(text_of(c));
  if (!v) return std::nullopt;
  auto f = static_cast<float>(*v);
  if (!std::isfinite(f)) return std::nullopt;
  return std::clamp(f, lo, hi);
}

bool flag_of(const pugi::xml_node& parent, std::string_view name) {
  pugi::xml_node c = child(parent, name);
  return !(c && text_of(c) == "0");
}

template <typename T>
std::string opt(const std::optional<T>& v) {
  return v ? fmt::format("{}", *v) : std::string("none");
}

// Two inline styles share a name exactly when every field is equal.
std::string identity(const Style& s) {
  return fmt::format("Style stroke {} width {} fill {} filled {} outlined {} icon {} scale {}", opt(s.stroke),
                     opt(s.width), opt(s.fill), s.filled, s.outlined, opt(s.icon), opt(s.scale));
}

}  // namespace

std::optional<uint32_t> parse_color(std::string_view raw) {
  std::string_view t = text::trim(raw);
  while (t.starts_with('#')) t.remove_prefix(1);
  if (t.size() < 8) return std::nullopt;
  std::string_view digits = t.substr(0, 8);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

Style parse_style(const pugi::xml_node& style) {
  Style s;
  if (pugi::xml_node line = child(style, "LineStyle")) {
    s.stroke = color_of(line);
    s.width = float_of(line, "width", 0.0f, 50.0f);
  }
  if (pugi::xml_node poly = child(style, "PolyStyle")) {
    s.fill = color_of(poly);
    s.filled = flag_of(poly, "fill");
    s.outlined = flag_of(poly, "outline");
  }
  if (pugi::xml_node icon = child(style, "IconStyle")) {
    s.icon = color_of(icon);
    s.scale = float_of(icon, "scale", 0.1f, 10.0f);
  }
  return s;
}

void collect_styles(const pugi::xml_node& root, StyleTables& tables) {
  // Document order, without recursion.
  pugi::xml_node top = root.parent() ? root.parent() : root;
  pugi::xml_node n = root;
  while (n) {
    if (n.type() == pugi::node_element) {
      if (auto id = xml::attribute(n, "id")) {
        std::string_view name = xml::local_name(n);
        if (name == "Style") {
          tables.styles[std::string(*id)] = parse_style(n);
        } else if (name == "StyleMap") {
          for (pugi::xml_node pair = n.first_child(); pair; pair = pair.next_sibling()) {
            if (pair.type() != pugi::node_element || xml::local_name(pair) != "Pair") continue;
            pugi::xml_node key = child(pair, "key");
            if (!key || text_of(key) != "normal") continue;
            pugi::xml_node url = child(pair, "styleUrl");
            std::string target = url ? text_of(url) : std::string();
            if (!target.empty()) {
              size_t hashes = target.find_first_not_of('#');
              tables.maps[std::string(*id)] = hashes == std::string::npos ? std::string() : target.substr(hashes);
            } else if (pugi::xml_node inner = child(pair, "Style")) {
              std::string named = fmt::format("#{}-normal", *id);
              tables.styles[named] = parse_style(inner);
              tables.maps[std::string(*id)] = named;
            }
            break;
          }
        }
      }
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != top && !n.next_sibling()) n = n.parent();
    if (!n || n == top) break;
    n = n.next_sibling();
  }
}

std::optional<std::string> resolve_style(const pugi::xml_node& placemark, StyleTables& tables) {
  if (pugi::xml_node inline_style = child(placemark, "Style")) {
    Style s = parse_style(inline_style);
    auto it = tables.inline_numbers.try_emplace(identity(s), tables.inline_numbers.size() + 1).first;
    std::string name = fmt::format("#inline-{}", it->second);
    tables.styles[name] = s;
    return name;
  }
  pugi::xml_node url = child(placemark, "styleUrl");
  if (!url) return std::nullopt;
  std::string ref = text_of(url);
  if (ref.empty() || ref[0] != '#') return std::nullopt;
  std::string name = ref.substr(1);
  for (int step = 0; step < 4; ++step) {
    auto m = tables.maps.find(name);
    if (m == tables.maps.end()) break;
    name = m->second;
  }
  if (!tables.styles.contains(name)) return std::nullopt;
  return name;
}

}  // namespace tolvane::data::kml

#include "data/formats/auxxml/items.hpp"

#include <cmath>

#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::auxxml {
namespace {

pugi::xml_node first_descendant(const pugi::xml_node& element, const char* name) {
  return element.find_node([&](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == name;
  });
}

std::optional<std::string> text_of(const pugi::xml_node& n) {
  if (!n) return std::nullopt;
  pugi::xml_node child = n.first_child();
  if (!child || (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)) return std::nullopt;
  return std::string(text::trim(child.value()));
}

}  // namespace

void write_item_text(std::string& out, std::string_view opening, std::string_view value) {
  out += opening;
  for (size_t i = 0; i < value.size();) {
    auto d = utf8::decode(value, i);
    char32_t c = d.cp;
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == 0xFFFE || c == 0xFFFF || (c < 32 && c != '\t' && c != '\n' && c != '\r')) {
      out.push_back(' ');
    } else if (c == '\t' || c == '\n' || c == '\r' || c == 127 || c >= 0x80) {
      out += fmt::format("&#{};", static_cast<uint32_t>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
    i += d.len;
  }
  out += "</Item>";
}

std::optional<std::string> child_text(const pugi::xml_node& element, const char* name) {
  return text_of(first_descendant(element, name));
}

bool child_is_number(const pugi::xml_node& element, const char* name) {
  pugi::xml_node n = first_descendant(element, name);
  if (!n) return false;
  auto v = text::parse_number(text::trim(n.text().get()));
  return v && std::isfinite(*v);
}

std::optional<std::pair<std::string, bool>> node_text(const pugi::xml_node& node) {
  std::string_view raw;
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
    raw = node.value();
  } else {
    pugi::xml_node child = node.first_child();
    if (!child || (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)) return std::nullopt;
    raw = child.value();
  }
  std::string_view t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  size_t i = 0, chars = 0;
  while (i < t.size() && chars < 256) {
    i += utf8::decode(t, i).len;
    ++chars;
  }
  return std::pair{std::string(t.substr(0, i)), i < t.size()};
}

}  // namespace tolvane::data::auxxml

#include "data/formats/xml/document.hpp"

#include <cstring>

#include <fmt/format.h>


namespace tolvane::data::xml {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

size_t find_from(std::string_view text, std::string_view what, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  return text.find(what, from);
}

// The declaration beginning at `start` ("<!"): the position of its closing
// '>' or an error text.
std::expected<size_t, std::string> scan_declaration(std::string_view text, size_t start) {
  size_t i = start + 2;
  size_t depth = 0;
  char quote = 0;
  while (i < text.size()) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (text.substr(i, 4) == "<!--") {
      size_t end = find_from(text, "-->", i + 4);
      if (end == std::string_view::npos) return std::unexpected(std::string("the document's DOCTYPE has an unclosed comment"));
      i = end + 3;
      continue;
    }
    if (text.substr(i, 2) == "<?") {
      size_t end = find_from(text, "?>", i + 2);
      if (end == std::string_view::npos)
        return std::unexpected(std::string("the document's DOCTYPE has an unclosed instruction"));
      i = end + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return i;
    }
    ++i;
  }
  return std::unexpected(std::string("the document's DOCTYPE never ends"));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Entities this program never expands: external ones (SYSTEM or PUBLIC, which
// would be fetched) and ones whose value names other entities (the way
// expansion bombs multiply).
std::optional<std::string> unexpanded_entities(std::string_view decl) {
  size_t at = 0;
  while ((at = decl.find("<!ENTITY", at)) != std::string_view::npos) {
    size_t i = at + 8;
    char quote = 0;
    bool external = false, nested = false;
    std::string word;
    for (; i < decl.size(); ++i) {
      char c = decl[i];
      if (quote) {
        if (c == quote) quote = 0;
        else if (c == '&' || c == '%') nested = true;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (is_space(c)) {
        if (word == "SYSTEM" || word == "PUBLIC") external = true;
        word.clear();
      } else {
        word += c;
      }
    }
    if (word == "SYSTEM" || word == "PUBLIC") external = true;
    if (external) return std::string("the document declares external entities, which aren't read");
    if (nested) return std::string("the document declares entities that refer to other entities, which aren't read");
    at = i;
  }
  return std::nullopt;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One UTF-8 character at `i` (text known valid or not): its code point and length.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, len};
}

// Iterative, so a tree deeper than the pre-scan allows cannot exhaust the stack.
void append_texts(const pugi::xml_node& top, std::string& out) {
  pugi::xml_node n = top.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    if (n == top) break;
    n = n.next_sibling();
  }
}

}  // namespace

bool entities_hold_markup(std::string_view decl) {
  size_t at = 0;
  while ((at = decl.find("<!ENTITY", at)) != std::string_view::npos) {
    char quote = 0;
    size_t i = at + 8;
    for (; i < decl.size(); ++i) {
      char c = decl[i];
      if (c == '<') return true;
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= decl.size()) return false;
    at = i;
  }
  return false;
}

std::optional<std::string> prescan(std::string_view text, bool allow_doctype) {
  size_t open = 0;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    std::string_view rest = text.substr(i);
    if (rest.size() >= 4 && rest.starts_with("<!--")) {
      size_t end = find_from(text, "-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else if (rest.size() >= 9 && rest.starts_with("<![CDATA[")) {
      size_t end = find_from(text, "]]>", i + 9);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else if (rest.starts_with("<?")) {
      size_t end = find_from(text, "?>", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
    } else if (rest.starts_with("<!")) {
      auto end = scan_declaration(text, i);
      if (!end) return end.error();
      if (allow_doctype) {
        std::string_view decl = text.substr(i, *end - i);
        if (entities_hold_markup(decl)) return std::string("the document declares entities holding markup, which aren't read");
        if (auto refused = unexpanded_entities(decl)) return refused;
      }
      i = *end + 1;
    } else if (rest.starts_with("</")) {
      if (open > 0) --open;
      size_t end = find_from(text, ">", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
    } else {
      ++open;
      if (open > kMaxOpenElements) return fmt::format("the document nests elements more than {} deep", kMaxOpenElements);
      char quote = 0;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= text.size()) return std::nullopt;
      if (text[j - 1] == '/' && open > 0) --open;
      i = j + 1;
    }
  }
  return std::nullopt;
}

std::expected<Document, std::string> parse_document(std::string_view text, ParseOptions options) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (auto refused = prescan(text, options.allow_doctype)) return std::unexpected(std::move(*refused));

  Document doc{std::make_unique<pugi::xml_document>()};
  // Predefined entities and character references only; nothing else is expanded
  // and nothing is fetched.
  unsigned flags = pugi::parse_default | pugi::parse_doctype;
  pugi::xml_parse_result r = doc.tree->load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!r) {
    std::string what = r.description();
    if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z') what[0] = static_cast<char>(what[0] + 32);
    return std::unexpected(fmt::format("{} at byte {}", what, r.offset));
  }
  // Count nodes (and find a DOCTYPE) without recursion.
  uint64_t nodes = 0;
  pugi::xml_node n = doc.tree->first_child();
  while (n) {
    if (n.type() == pugi::node_doctype && !options.allow_doctype)
      return std::unexpected(std::string("XML with DTD detected"));
    if (++nodes > options.node_limit) return std::unexpected(std::string("nodes limit reached"));
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return doc;
}

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto [c, len] = decode_at(text, i);
    bool drop = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
    if (!drop) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view local_name(const char* name) {
  std::string_view s(name ? name : "");
  size_t colon = s.find(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
  return {};
}

std::optional<std::string_view> attribute(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    if (name.starts_with("xmlns")) continue;
    if (local_name(a.name()) == local) return std::string_view(a.value());
  }
  return std::nullopt;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, len] = decode_at(s, 0);
    if (!is_unicode_space(c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back over one character.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    auto [c, len] = decode_at(s, start);
    if (start + len != s.size() || !is_unicode_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    auto [c, len] = decode_at(s, i);
    bool space = is_unicode_space(c);
    if (space && in_word) out.push_back(s.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += len;
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::string text_of(const pugi::xml_node& n) {
  std::string all;
  append_texts(n, all);
  return std::string(trim_unicode_space(all));
}

std::string namespace_of(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  std::string attr = colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node p = n; p && p.type() == pugi::node_element; p = p.parent())
    if (pugi::xml_attribute a = p.attribute(attr.c_str())) return a.value();
  return {};
}

}  // namespace tolvane::data::xml

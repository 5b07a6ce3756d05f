// The one door through which the data layer's XML readers turn text into a
// read-only document tree. A cheap forward pre-scan refuses documents nested
// too deeply, declarations that never end and entity declarations this
// program does not expand; the tree reader never fetches anything, never
// expands an entity other than the five predefined ones and character
// references, and refuses a DOCTYPE unless the caller allows one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace tolvane::data::xml {

inline constexpr uint32_t kReaderNodeLimit = 25'000'000;
inline constexpr uint32_t kMaxOpenElements = 256;

struct ParseOptions {
  bool allow_doctype = false;
  uint32_t node_limit = kReaderNodeLimit;
};

// The parsed tree; pugixml keeps its own copy of the text.
struct Document {
  std::unique_ptr<pugi::xml_document> tree;
  pugi::xml_node root() const { return tree->document_element(); }
};

std::expected<Document, std::string> parse_document(std::string_view text, ParseOptions options = {});

// Nothing when the text passes, else the error text.
std::optional<std::string> prescan(std::string_view text, bool allow_doctype);

// True when an entity declaration in one declaration's text holds markup.
bool entities_hold_markup(std::string_view declaration);

// The text without C0 controls other than tab, line feed and carriage
// return, and without U+007F to U+009F.
std::string strip_control_chars(std::string_view text);

// Element and attribute names without their prefix.
std::string_view local_name(const char* name);
inline std::string_view local_name(const pugi::xml_node& n) { return local_name(n.name()); }
// The first child element with this local name.
pugi::xml_node child(const pugi::xml_node& n, std::string_view local);
// The value of the first attribute with this local name.
std::optional<std::string_view> attribute(const pugi::xml_node& n, std::string_view local);
// Every descendant text concatenated in order, trimmed of Unicode white space.
std::string text_of(const pugi::xml_node& n);
// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view s);
// The maximal runs of characters without the Unicode White_Space property.
std::vector<std::string_view> split_space(std::string_view s);
// The namespace name bound to the element's prefix (empty for none).
std::string namespace_of(const pugi::xml_node& n);

}  // namespace tolvane::data::xml

// Items of a GDAL .aux.xml side file: writing an item's text with the file's
// escaping, and reading element texts back from the parsed document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

namespace tolvane::data::auxxml {

// Appends the opening text, the escaped value and "</Item>".
void write_item_text(std::string& out, std::string_view opening, std::string_view value);

std::optional<std::string> child_text(const pugi::xml_node& element, const char* name);
bool child_is_number(const pugi::xml_node& element, const char* name);
// The trimmed text, cut to 256 characters, with a flag telling that more followed.
std::optional<std::pair<std::string, bool>> node_text(const pugi::xml_node& node);

}  // namespace tolvane::data::auxxml

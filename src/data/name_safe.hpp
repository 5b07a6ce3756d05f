// Small text services: names made safe for file names and identifiers, names
// XML 1.0 can't hold, and the non-blank lines of a program's output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data::text {

// Appends the name with every character other than letters, digits, blank,
// '-' and '_' replaced by one '_' (as many characters out as in).
void sanitize_name(std::string& out, std::string_view name);

// How many names hold a character XML 1.0 doesn't allow.
size_t count_xml_invalid_names(const std::vector<std::string>& names);

// The lines, trimmed, without the blank ones; views into the text.
std::vector<std::string_view> nonblank_lines(std::string_view text);

}  // namespace tolvane::data::text

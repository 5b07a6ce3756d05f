// Small text helpers the tools share: ASCII case folding and trimming.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::analysis {

bool ascii_iequal(std::string_view a, std::string_view b);
std::string_view trim(std::string_view s);
// A text that is about to go away is trimmed into a text of its own, so the
// result never points into freed memory.
std::string trim(std::string&& s);
inline std::string_view trim(const char* s) { return trim(std::string_view(s)); }
std::string ascii_lower(std::string_view s);

}  // namespace tolvane::analysis

// Local path texts: whether a stored location can name a file on this
// computer, and conversion between relative and absolute forms. Works on the
// text alone (never the disk); both drive-letter and slash-rooted forms are
// understood on every platform, "/" and "\" alike as separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::map::paths {

struct SplitPath {
  std::string root;  // "/" or an upper-case drive such as "C:"
  std::vector<std::string> components;
  friend bool operator==(const SplitPath&, const SplitPath&) = default;
};

bool is_local_path(std::string_view s);
bool is_absolute_local_path(std::string_view s);
bool is_relative_path(std::string_view s);
std::optional<SplitPath> split_absolute(std::string_view s);
std::optional<std::string> resolve_relative(std::string_view base, std::string_view relative);
std::optional<std::string> relative_to(std::string_view base, std::string_view target);

}  // namespace tolvane::map::paths

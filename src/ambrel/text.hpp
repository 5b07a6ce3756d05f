// Text helpers the runner bridge shares: the runner's bytes read as UTF-8 with
// bad sequences replaced, and trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ambrel {

std::string lossy_utf8(std::string_view bytes);
std::string_view trim_unicode(std::string_view s);
// Lines end at "\n"; a "\r" before it is dropped. A last line without an end
// counts; an empty text has no lines.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace tolvane::ambrel

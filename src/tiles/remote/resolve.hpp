// Relative web addresses made absolute against the address they came from
// (a redirect's Location, a link inside a style or TileJSON document).
#pragma once

#include <string>
#include <string_view>

namespace tolvane::tiles::remote {

std::string resolve_url(std::string_view base, std::string_view reference);
std::string remove_dot_segments(std::string_view path);

}  // namespace tolvane::tiles::remote

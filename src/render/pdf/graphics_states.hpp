// The graphics states a page's content stream uses, numbered from 0 in order
// of first use ("/G0", "/G1", ...); the page's resources declare them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvane::render::pdf {

struct GraphicsStateTable {
  std::vector<std::string> texts;
  std::unordered_map<std::string, std::uint64_t> index;
};

// The position of the exact text (bytes compared), appended on first use.
std::uint64_t intern_graphics_state(GraphicsStateTable& table, std::string text);

}  // namespace tolvane::render::pdf

#include "render/pdf/graphics_states.hpp"

namespace tolvane::render::pdf {

std::uint64_t intern_graphics_state(GraphicsStateTable& table, std::string text) {
  if (!table.texts.empty()) {
    if (auto it = table.index.find(text); it != table.index.end()) return it->second;
  }
  const std::uint64_t at = table.texts.size();
  table.texts.push_back(text);
  table.index.emplace(std::move(text), at);
  return at;
}

}  // namespace tolvane::render::pdf

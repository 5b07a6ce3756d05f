#include "tiles/source/source_notes.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tiles/source/tile_source.hpp"

namespace tolvane::tiles::tile_source {

void add_attribution(std::vector<std::string>& list, std::string_view html) {
  std::string text = attribution_text(html);
  if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
  list.push_back(std::move(text));
}

void note_missing_sprites(std::vector<std::string>& notes, size_t total, const std::vector<std::string>& left_out,
                          std::string_view reason) {
  if (left_out.empty()) return;
  notes.push_back(fmt::format("{} of {} sprites left out, so their icons and patterns aren't drawn ({}): {}",
                              left_out.size(), total, reason, fmt::join(left_out, ", ")));
}

}  // namespace tolvane::tiles::tile_source

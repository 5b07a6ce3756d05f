// The attribution texts a tile source collects (plain text, each once, in
// the order first met) and the note about sprites it had to leave out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tiles::tile_source {

void add_attribution(std::vector<std::string>& list, std::string_view html);
void note_missing_sprites(std::vector<std::string>& notes, size_t total, const std::vector<std::string>& left_out,
                          std::string_view reason);

}  // namespace tolvane::tiles::tile_source

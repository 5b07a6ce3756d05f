#include "tiles/draw/failed_tiles.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tolvane::tiles::draw {
namespace {

thread_local FailedTiles* t_collector = nullptr;

// The kind of a failure: its text without the durations that transfer
// errors carry ("after 3 ms"), which differ from tile to tile.
std::string kind_of(std::string_view message) {
  std::string out;
  for (size_t i = 0; i < message.size();) {
    size_t j = i;
    while (j < message.size() && message[j] >= '0' && message[j] <= '9') ++j;
    if (j > i && message.substr(j).starts_with(" ms")) {
      out += '#';
      i = j;
    } else if (j > i) {
      out.append(message.substr(i, j - i));
      i = j;
    } else {
      out += message[i++];
    }
  }
  return out;
}

}  // namespace

void FailedTiles::add(std::string_view message, uint64_t count) {
  if (count == 0) return;
  const std::string kind = kind_of(message);
  std::lock_guard lock(mutex_);
  auto it = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.key == kind; });
  if (it == kinds_.end() && kinds_.size() >= kMaxKinds) {
    it = std::find_if(kinds_.begin(), kinds_.end(), [](const Kind& k) { return k.other; });
    if (it == kinds_.end()) it = kinds_.insert(kinds_.end(), Kind{{}, {}, 0, true});
  } else if (it == kinds_.end()) {
    it = kinds_.insert(kinds_.end(), Kind{kind, std::string(message), 0, false});
  }
  it->tiles += count;
}

std::vector<std::pair<std::string, uint64_t>> FailedTiles::kinds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const auto& k : kinds_) out.emplace_back(k.other ? std::string() : k.first_text, k.tiles);
  return out;
}

std::vector<std::string> FailedTiles::notices() const {
  std::vector<std::string> out;
  for (const auto& [message, n] : kinds()) {
    const char* tiles = n == 1 ? "tile" : "tiles";
    if (message.empty()) out.push_back(fmt::format("{} more {} couldn't be loaded for other reasons", n, tiles));
    else out.push_back(fmt::format("{} {} couldn't be loaded: {}", n, tiles, message));
  }
  return out;
}

FailedTilesScope::FailedTilesScope(FailedTiles* into) : previous_(t_collector) { t_collector = into; }
FailedTilesScope::~FailedTilesScope() { t_collector = previous_; }

FailedTiles* current_failed_tiles() { return t_collector; }

void note_failed_tile(std::string_view message, uint64_t count) {
  if (t_collector) t_collector->add(message, count);
}

}  // namespace tolvane::tiles::draw

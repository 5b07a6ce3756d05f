#include "tiles/draw/failed_tiles.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tolvane::tiles::draw {
namespace {

thread_local FailedTiles* t_collector = nullptr;

}  // namespace

void FailedTiles::add(std::string_view message, uint64_t count) {
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  auto it = std::find_if(kinds_.begin(), kinds_.end(), [&](const auto& k) { return k.first == message; });
  if (it == kinds_.end() && kinds_.size() >= kMaxKinds) {
    it = std::find_if(kinds_.begin(), kinds_.end(), [](const auto& k) { return k.first.empty(); });
    if (it == kinds_.end()) it = kinds_.emplace(kinds_.end(), std::string(), 0);
  } else if (it == kinds_.end()) {
    it = kinds_.emplace(kinds_.end(), std::string(message), 0);
  }
  it->second += count;
}

std::vector<std::pair<std::string, uint64_t>> FailedTiles::kinds() const {
  std::lock_guard lock(mutex_);
  return kinds_;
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

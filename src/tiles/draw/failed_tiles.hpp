// Tiles that couldn't be loaded while one layer was drawn, gathered by kind of
// failure (the cache's failure text), so that a frame says once per layer and
// kind what is missing instead of leaving silent gaps. The listing of a
// source's tiles notes each failed tile in the collector installed on its
// thread; drawing code that renders elsewhere carries its failures back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::tiles::draw {

class FailedTiles {
 public:
  // At most this many kinds are told apart; further ones count as "other".
  static constexpr size_t kMaxKinds = 8;

  void add(std::string_view message, uint64_t count = 1);
  // (failure text as first met, tiles), in the order first met; "" stands
  // for the kinds beyond the first eight.
  std::vector<std::pair<std::string, uint64_t>> kinds() const;
  // One text per kind: "{n} tiles couldn't be loaded: {failure}".
  std::vector<std::string> notices() const;

 private:
  struct Kind {
    std::string key;         // the text with its durations left out
    std::string first_text;  // the text as first met, shown
    uint64_t tiles = 0;
    bool other = false;
  };
  mutable std::mutex mutex_;
  std::vector<Kind> kinds_;
};

// While it lives, failed tiles listed on this thread are noted in `into`
// (none: not noted); the collector installed before comes back afterwards.
class FailedTilesScope {
 public:
  explicit FailedTilesScope(FailedTiles* into);
  ~FailedTilesScope();
  FailedTilesScope(const FailedTilesScope&) = delete;
  FailedTilesScope& operator=(const FailedTilesScope&) = delete;

 private:
  FailedTiles* previous_;
};

FailedTiles* current_failed_tiles();
// Notes a failure in this thread's collector; nothing without one.
void note_failed_tile(std::string_view message, uint64_t count = 1);

}  // namespace tolvane::tiles::draw

// The session's wall clock: whole milliseconds since 1970-01-01 UTC; a clock
// set before 1970 reads as 0.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolvane::engine::clock {

inline uint64_t unix_millis_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace tolvane::engine::clock

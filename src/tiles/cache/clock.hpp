// The instant the tile caches measure back-offs and staleness with; tests
// move it forward instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace tolvane::tiles::clock {

using Instant = std::chrono::steady_clock::time_point;

Instant now();
// Replaces the clock (none puts the steady clock back).
void set_for_tests(std::function<Instant()> clock);

}  // namespace tolvane::tiles::clock

#include "tiles/cache/clock.hpp"

#include <atomic>
#include <mutex>

namespace tolvane::tiles::clock {
namespace {
std::atomic<bool> g_overridden{false};
std::mutex g_mutex;
std::function<Instant()> g_clock;
}  // namespace

Instant now() {
  if (!g_overridden.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
  std::lock_guard lock(g_mutex);
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

void set_for_tests(std::function<Instant()> clock) {
  std::lock_guard lock(g_mutex);
  g_overridden.store(static_cast<bool>(clock), std::memory_order_release);
  g_clock = std::move(clock);
}

}  // namespace tolvane::tiles::clock

#include "analysis/buffer/memory_budget.hpp"
#include "data/system/memory.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace tolvane::analysis::buffer {

uint64_t memory_budget() {
  static const uint64_t budget = [] {
    constexpr uint64_t kMin = 536870912ull, kMax = 8589934592ull;
    const auto total = data::system::total_physical_memory();
    if (!total) return kMin;
    return std::clamp(*total / 4, kMin, kMax);
  }();
  return budget;
}

std::string describe_memory_error(std::string error, uint64_t budget) {
  if (error != kMemoryBudgetError) return error;
  return fmt::format("{} (this computer's budget is {} MiB)", error, budget / 1048576);
}

bool charge(std::atomic<uint64_t>& counter, uint64_t amount) {
  uint64_t left = counter.load();
  do {
    if (left < amount) return false;
  } while (!counter.compare_exchange_weak(left, left - amount));
  return true;
}

}  // namespace tolvane::analysis::buffer

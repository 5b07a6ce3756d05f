#include "analysis/budget.hpp"
#include "data/system/memory.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace tolvane::analysis::budget {

uint64_t tool_memory_budget() {
  constexpr uint64_t kFloor = 536870912, kCap = 8589934592;
  uint64_t budget = kFloor;
  if (const auto total = data::system::total_physical_memory()) {
    const uint64_t quarter = *total / 4;
    if (quarter > kFloor) budget = quarter;
  }
  return std::min(budget, kCap);
}

std::string with_budget_note(std::string error, uint64_t budget) {
  if (error == kBudgetError) error += fmt::format(" (this computer's budget is {} MiB)", budget / 1048576);
  return error;
}

bool ByteBudget::take(uint64_t bytes) {
  uint64_t cur = left.load();
  do {
    if (cur < bytes) return false;
  } while (!left.compare_exchange_weak(cur, cur - bytes));
  return true;
}

}  // namespace tolvane::analysis::budget

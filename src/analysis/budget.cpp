#include "analysis/budget.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace tolvane::analysis::budget {

uint64_t tool_memory_budget() {
  constexpr uint64_t kFloor = 536870912, kCap = 8589934592;
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  uint64_t budget = kFloor;
  if (pages > 0 && size > 0) {
    uint64_t quarter = uint64_t(pages) / 4 * uint64_t(size);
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

// The memory budget of the tools that buffer or keep large intermediate
// geometries: a quarter of the machine's memory, between 512 MiB and 8 GiB.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tolvane::analysis::budget {

inline constexpr const char* kBudgetError =
    "Buffer output or distance selectors exceed their memory budget; select fewer features";

uint64_t tool_memory_budget();
// The budget error with this computer's budget appended; other texts unchanged.
std::string with_budget_note(std::string error, uint64_t budget);

// A byte budget taken from by several workers at once.
struct ByteBudget {
  std::atomic<uint64_t> left;
  explicit ByteBudget(uint64_t bytes) : left(bytes) {}
  bool take(uint64_t bytes);
};

}  // namespace tolvane::analysis::budget

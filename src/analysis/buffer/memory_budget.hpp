// The memory budget of a buffer run: a quarter of the machine's memory, at
// least 512 MiB and at most 8 GiB, taken from by the runner and its workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tolvane::analysis::buffer {

inline constexpr const char* kMemoryBudgetError =
    "Buffer output or distance selectors exceed their memory budget; select fewer features";

uint64_t memory_budget();
// The budget error with this computer's budget in MiB appended; other texts unchanged.
std::string describe_memory_error(std::string error, uint64_t budget);

// Takes the amount when that much is left; never goes below zero.
bool charge(std::atomic<uint64_t>& counter, uint64_t amount);

}  // namespace tolvane::analysis::buffer

// The machine's total physical memory, asked of the system once per process;
// readers and tools size their work from it.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvane::data::system {

// None when the system could not say (or said 0): callers use fixed budgets.
std::optional<uint64_t> total_physical_memory();

// How often the system was asked (once at most), for tests.
uint64_t memory_queries();

}  // namespace tolvane::data::system

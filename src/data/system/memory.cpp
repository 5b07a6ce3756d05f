#include "data/system/memory.hpp"

#include <unistd.h>

#include <atomic>

namespace tolvane::data::system {

namespace {
std::atomic<uint64_t> g_queries{0};
}

std::optional<uint64_t> total_physical_memory() {
  // A function-local static: concurrent first callers wait for the one query.
  static const std::optional<uint64_t> total = []() -> std::optional<uint64_t> {
    g_queries.fetch_add(1);
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return uint64_t(pages) * uint64_t(size);
  }();
  return total;
}

uint64_t memory_queries() { return g_queries.load(); }

}  // namespace tolvane::data::system

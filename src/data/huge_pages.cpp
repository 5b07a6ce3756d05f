#include "data/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tolvane::data {

void advise_huge_pages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
  if (bytes < 2 * kHugePage) return;
  const auto at = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (at + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace tolvane::data

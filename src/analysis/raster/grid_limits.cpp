#include "analysis/raster/grid_limits.hpp"

#include <unistd.h>

#include <algorithm>

namespace tolvane::analysis::rasterops {

std::optional<uint64_t> available_memory() {
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return std::nullopt;
  return uint64_t(pages) * uint64_t(size);
}

uint64_t worker_allowance() {
  uint64_t allowance = 268435456;
  if (auto avail = available_memory(); avail && *avail > 4294967311ull) allowance = *avail / 16;
  return std::min<uint64_t>(allowance, 4294967296ull);
}

// The thresholds are where a sixty-fourth of the memory passes the floor, so
// the allowance grows smoothly with the memory.
uint64_t interpolation_cell_allowance() {
  auto avail = available_memory();
  if (!avail) return 16'000'000;
  uint64_t cells = *avail > 4'096'000'063ull ? *avail / 64 : 64'000'000;
  return std::min<uint64_t>(cells, 512'000'000) / 4;
}

uint64_t density_cell_allowance() {
  auto avail = available_memory();
  if (!avail) return 16'000'000;
  uint64_t cells = *avail > 1'024'000'063ull ? *avail / 64 : 16'000'000;
  return std::min<uint64_t>(cells, 512'000'000);
}

}  // namespace tolvane::analysis::rasterops

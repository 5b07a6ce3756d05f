#include "data/raster/cells.hpp"
#include "data/system/memory.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <new>

namespace tolvane::data::raster {

namespace {
// Nothing the program reads holds more cells than this in one band; larger
// requests are refused before the allocator is asked.
constexpr uint64_t kMaxCells = uint64_t{1} << 40;
}  // namespace

DataError not_enough_memory(uint64_t width, uint64_t height) {
  return DataError::message(fmt::format("not enough memory for a {} \u00d7 {} raster", width, height));
}

std::optional<uint64_t> total_memory() {
  return system::total_physical_memory();
}

uint64_t decode_budget() {
  auto mem = total_memory();
  if (!mem) return 120'000'000;
  uint64_t v = *mem / 32;
  if (v < 120'000'000) v = 120'000'000;
  if (v > 1'000'000'000) v = 1'000'000'000;
  return v;
}

std::expected<std::vector<float>, DataError> alloc_cells(uint64_t n, uint64_t width, uint64_t height) {
  std::vector<float> out;
  if (n == 0) return out;
  if (n > kMaxCells) return std::unexpected(not_enough_memory(width, height));
  try {
    out.reserve(n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(not_enough_memory(width, height));
  } catch (const std::length_error&) {
    return std::unexpected(not_enough_memory(width, height));
  }
  return out;
}

std::expected<std::vector<float>, DataError> alloc_cells_filled(uint64_t width, uint64_t height, float value) {
  if (width != 0 && height > UINT64_MAX / width) return std::unexpected(not_enough_memory(width, height));
  auto cells = alloc_cells(width * height, width, height);
  if (!cells) return cells;
  cells->assign(width * height, value);
  return cells;
}

}  // namespace tolvane::data::raster

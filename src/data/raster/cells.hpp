// Fallible reservation of raster cells and the memory budgets derived from
// the machine's physical memory. Nothing here stops the process when memory
// runs short: every reservation answers "not enough memory for a W × H raster".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "data/error.hpp"

namespace tolvane::data::raster {

DataError not_enough_memory(uint64_t width, uint64_t height);

// Total physical memory in bytes, read once per process; none when unknown.
std::optional<uint64_t> total_memory();

// The most cell values a reader may produce from one file.
uint64_t decode_budget();

// An empty list with room for n cells.
std::expected<std::vector<float>, DataError> alloc_cells(uint64_t n, uint64_t width, uint64_t height);
// width x height cells all holding value; fails when the product overflows.
std::expected<std::vector<float>, DataError> alloc_cells_filled(uint64_t width, uint64_t height, float value);

}  // namespace tolvane::data::raster

// How large a raster surface and how many workers this computer takes on,
// from the memory available when the run starts.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvane::analysis::rasterops {

inline constexpr float kFill = -3.4028235e38f;
inline constexpr double kNodata = -3.4028234663852886e38;

std::optional<uint64_t> available_memory();
// Bytes a worker may use: a sixteenth of the available memory above 4 GiB,
// else 256 MiB; at most 4 GiB.
uint64_t worker_allowance();
// Cells an interpolated surface may have.
uint64_t interpolation_cell_allowance();
// Cells a density surface may have.
uint64_t density_cell_allowance();

}  // namespace tolvane::analysis::rasterops

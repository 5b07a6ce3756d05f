// The project's geoprocessing environment (an extent that narrows a tool's
// main input, a raster cell size) in its stored form, and the analysis memory
// limits derived once from the machine's memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::engine::cmd::gp {

struct GpEnvironment {
  std::optional<std::array<double, 4>> extent;  // min lon, min lat, max lon, max lat
  std::optional<double> cell_size;              // degrees
};

// Lenient reading of the stored record (object or array form); anything
// unreadable counts as absent.
GpEnvironment read_environment(std::string_view stored);
std::string write_environment(const GpEnvironment& env);
// Why a stored record is not a geoprocessing environment; none when it is one.
std::optional<std::string> check_environment_record(std::string_view stored);

struct MemoryLimits {
  std::optional<uint64_t> memory;
  uint64_t raster_samples, output_pixels, paged_features, density_cells, buffer_bytes, thread_scratch_bytes;
};
// From the total physical memory in bytes (none or 0: unknown).
MemoryLimits limits_for(std::optional<uint64_t> memory);
// This machine's, computed once.
const MemoryLimits& memory_limits();

}  // namespace tolvane::engine::cmd::gp

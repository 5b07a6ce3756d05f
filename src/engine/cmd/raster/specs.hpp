// The raster command module's list: adding a file sent as bytes, the display
// commands of a raster layer, raster information and export. Rows whose run
// is not built yet carry no run and stay out of the registry.
#pragma once

#include <span>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::raster {

std::span<const CommandSpec> specs();

}  // namespace tolvane::engine::cmd::raster

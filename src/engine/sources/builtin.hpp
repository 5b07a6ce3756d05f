// The built-in library of public web services and sample data that the
// data-sources list offers, built once per process.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/sources/source_lists.hpp"

namespace tolvane::engine::sources {

// (group, source) in display order.
const std::vector<std::pair<std::string, SourceEntry>>& builtin_services();

}  // namespace tolvane::engine::sources

// Colour tables of the built-in ramps: evenly spaced opaque colours, except
// Harbour (ten distinct colours used without blending) and Oleron and Topo
// (a lower and an upper half of 17 colours each, meeting without a blend).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "map/symbology/ramp.hpp"

namespace tolvane::map::ramp_tables {

struct BuiltInTable {
  std::string_view name;
  std::string_view label;
  std::span<const uint32_t> colours;  // RRGGBB
  std::span<const uint32_t> upper;    // the upper half, for the two-half ramps
};

const BuiltInTable& table(BuiltInRamp r);

}  // namespace tolvane::map::ramp_tables

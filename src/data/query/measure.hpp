// The three geometry measures that can be asked for by name (area, perimeter,
// length) and the size of their units in square metres or metres. Shared by
// the expression language and the geometry calculator.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::data::query {

enum class Measure : uint8_t { Area = 0, Perimeter = 1, Length = 2 };

// "area", "perimeter", "length", ignoring ASCII case; callers strip any "$".
std::optional<Measure> measure_function(std::string_view name);

// Square metres (area) or metres per unit; none for an unknown unit.
std::optional<double> measure_unit(Measure m, std::string_view unit);

// The unit names of the measure's table, joined by ", " in table order.
std::string_view measure_unit_names(Measure m);

}  // namespace tolvane::data::query

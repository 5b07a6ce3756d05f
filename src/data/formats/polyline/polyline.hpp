// Encoded polylines: the compact text of a line that web maps and routing
// services return (signed coordinate differences as printable characters).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::polyline {

inline constexpr size_t kMaxPoints = 5'000'000;

// The next number of the text at `pos`, advancing past it; none at the end of
// the text; an error text for a byte or length that is not a number.
std::expected<std::optional<int64_t>, std::string> read_value(std::string_view text, size_t& pos);

// Longitude/latitude points of the text at the given precision (decimals).
std::expected<std::vector<Point>, std::string> decode(std::string_view text, uint32_t precision);

}  // namespace tolvane::data::polyline

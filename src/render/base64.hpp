// Base64 with the standard alphabet and padding, for pictures embedded in SVG.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolvane::render {

std::string base64_encode(std::span<const std::uint8_t> data);

}  // namespace tolvane::render

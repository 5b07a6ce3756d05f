// Base64 with the standard alphabet and padding: pictures embedded in SVG, and
// pictures of graphics layers kept as text.
#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::render {

std::string base64_encode(std::span<const std::uint8_t> data);
// Standard alphabet; white space is skipped and padding is optional. None
// for any other character or a stray final character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tolvane::render

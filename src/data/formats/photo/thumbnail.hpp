// A small JPEG thumbnail of a photo, as a data: address: decoded at a reduced
// scale within 16384 × 16384 pixels and 256 MiB, fitted into 160 × 160
// pixels keeping its shape, turned upright by the EXIF orientation, encoded at
// quality 70.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::data::photo {

std::expected<std::string, std::string> thumbnail(std::string_view jpeg, uint16_t orientation);

std::string base64(std::string_view bytes);

}  // namespace tolvane::data::photo

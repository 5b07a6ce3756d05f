// PNG encoding of pictures: 8-bit RGBA with straight alpha.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "render/error.hpp"
#include "render/pixmap.hpp"

namespace tolvane::render::png {

// rgba holds width × height straight-alpha pixels, rows from the top.
std::expected<std::vector<std::uint8_t>, RenderError> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba);
// A premultiplied pixmap, demultiplied first.
std::expected<std::vector<std::uint8_t>, RenderError> encode_pixmap(const Pixmap& pixmap);

}  // namespace tolvane::render::png

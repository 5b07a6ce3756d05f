// Premultiplied pixels turned into the RGB bytes of PDF image data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::render::pdf {

// Appends three bytes a pixel: colour divided by alpha, rounded, held to
// 0..255 (a colour byte above its alpha gives 255; under alpha 0 only a zero
// byte stays 0). Alpha itself is not written.
void append_unpremultiplied_rgb(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> rgba);

}  // namespace tolvane::render::pdf

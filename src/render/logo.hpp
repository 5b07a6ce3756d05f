// The application's logo drawn from shapes at any size from 16 to 1024
// pixels (a rounded square with a diagonal blue gradient carrying three light
// pins), and its file forms: PNG, a Windows icon of seven PNG images and a
// 24-bit BMP that places the logo on a white canvas.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "render/pixmap.hpp"

namespace tolvane::render::logo {

std::uint32_t clamp_size(std::uint32_t size);
std::optional<Pixmap> draw_logo(std::uint32_t size);
// The clamped size and RGBA bytes with straight alpha.
std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> straight_pixels(std::uint32_t size);
std::optional<std::vector<std::uint8_t>> png_bytes(std::uint32_t size);
std::optional<std::vector<std::uint8_t>> ico_bytes();
std::optional<std::vector<std::uint8_t>> bmp_bytes(std::uint32_t logo_size, std::uint32_t canvas_width,
                                                   std::uint32_t canvas_height, std::int32_t x, std::int32_t y);

}  // namespace tolvane::render::logo

// A PNG written by the program, decoded to RGBA for pixel checks.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "run_cli.hpp"

namespace tolvane::engine::testing {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

inline std::optional<Picture> decode_png(const std::filesystem::path& p) {
  std::string bytes = slurp(p);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture pic{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, pic.rgba.data(), 0, nullptr)) return std::nullopt;
  return pic;
}

}  // namespace tolvane::engine::testing

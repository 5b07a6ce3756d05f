#include "data/formats/tiff/lerc_webp.hpp"

#include <Lerc_c_api.h>
#include <webp/decode.h>

namespace tolvane::data::tiff {

std::expected<std::vector<uint8_t>, std::string> webp_decode(std::span<const uint8_t> data, uint32_t width,
                                                             uint32_t rows, int components) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h)) return std::unexpected(std::string("WebP data is damaged"));
  if (components != 3 && components != 4) return std::unexpected(std::string("WebP holds 3 or 4 samples a pixel"));
  if (static_cast<uint32_t>(w) > width || static_cast<uint32_t>(h) > rows)
    return std::unexpected(std::string("the WebP picture is larger than its chunk"));
  std::vector<uint8_t> out(size_t{width} * rows * static_cast<size_t>(components), 0);
  int stride = static_cast<int>(width) * components;
  uint8_t* ok = components == 3 ? WebPDecodeRGBInto(data.data(), data.size(), out.data(), out.size(), stride)
                                : WebPDecodeRGBAInto(data.data(), data.size(), out.data(), out.size(), stride);
  if (!ok) return std::unexpected(std::string("WebP data is damaged"));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> lerc_decode_chunk(std::span<const uint8_t> blob, uint32_t width,
                                                                   uint32_t rows, int depth, unsigned lerc_type,
                                                                   size_t bytes_per_sample) {
  std::vector<uint8_t> out(size_t{width} * rows * static_cast<size_t>(depth) * bytes_per_sample, 0);
  if (blob.size() > UINT32_MAX) return std::unexpected(std::string("LERC data is too large"));
  lerc_status s = lerc_decode(blob.data(), static_cast<unsigned>(blob.size()), 0, nullptr, depth,
                              static_cast<int>(width), static_cast<int>(rows), 1, lerc_type, out.data());
  if (s != 0) return std::unexpected("LERC data doesn't decode (code " + std::to_string(s) + ")");
  return out;
}

}  // namespace tolvane::data::tiff

// Image directories laid out for writing: entries in tag order, values that
// don't fit in place after all directories at even offsets, little-endian.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace tolvane::data::tiff {

struct OutTag {
  uint16_t tag = 0, type = 0;
  uint64_t count = 0;
  std::vector<uint8_t> data;  // little-endian values
};

OutTag short_tag(uint16_t tag, std::vector<uint16_t> values);
OutTag long_tag(uint16_t tag, std::vector<uint32_t> values);
OutTag long8_tag(uint16_t tag, std::vector<uint64_t> values);
OutTag double_tag(uint16_t tag, const std::vector<double>& values);
OutTag ascii_tag(uint16_t tag, std::string_view text);  // NUL added
OutTag rational_tag(uint16_t tag, uint32_t num, uint32_t den);

struct LaidOut {
  std::vector<uint8_t> bytes;                          // directories and values, from `start`
  std::vector<std::map<uint16_t, uint64_t>> value_at;  // absolute offset of each tag's value
};

// Directories in order, each pointing at the next, starting at file offset `start`.
LaidOut lay_out(const std::vector<std::vector<OutTag>>& dirs, uint64_t start, bool big_tiff);

void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes);
void patch_le(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes);

}  // namespace tolvane::data::tiff

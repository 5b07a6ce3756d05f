// LAS point clouds (1.0 to 1.4): the public header, the few variable-length
// records the reader keeps, and the coordinate system they name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"

namespace tolvane::data::las {

struct LasHeader {
  double min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;
  uint64_t point_count = 0;
  double scale_x = 1, scale_y = 1, scale_z = 1;
  double offset_x = 0, offset_y = 0, offset_z = 0;
  uint32_t point_offset = 0;
  uint8_t version_major = 1;
  uint8_t version_minor = 0;
  uint16_t record_length = 0;
  uint16_t header_size = 0;
  uint8_t point_format = 0;
  bool compressed = false;
};

struct Vlr {
  std::string user_id;
  uint16_t record_id = 0;
  std::string data;
};

// Positional reads over the file's bytes: up to n bytes at an offset (fewer at
// the end), or an i/o error.
using ReadAt = std::function<std::expected<std::string, DataError>(uint64_t offset, size_t n)>;

DataError unreadable(std::string_view piece);

std::expected<LasHeader, DataError> read_header(std::string_view first_bytes);
std::expected<std::vector<Vlr>, DataError> read_vlrs(const ReadAt& read, uint64_t start, uint64_t count,
                                                     bool extended, bool bounded, uint32_t point_offset);
std::expected<std::vector<Vlr>, DataError> read_vlrs_bytes(std::string_view bytes, uint64_t start, uint64_t count,
                                                           bool extended, bool bounded, uint32_t point_offset);

// None: the file names no system; a text: why the one it names can't be used.
std::expected<std::optional<Crs>, std::string> read_crs(const std::vector<Vlr>& vlrs);

}  // namespace tolvane::data::las

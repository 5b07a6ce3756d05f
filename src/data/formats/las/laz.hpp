// LAZ point decompression: the parameters of the "laszip encoded" record and
// a decompressor that yields the point records in order, chunk by chunk.
// Reads point formats 0 to 3 (with extra bytes) compressed point by point in
// chunks, and formats 6 to 8 (with extra bytes) compressed in layers; every
// failure is a short text for the reader's messages.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/formats/las/header.hpp"

namespace tolvane::data::las {

struct LazItem {
  uint16_t type = 0, size = 0, version = 0;
};

struct LazParams {
  uint16_t compressor = 0;
  uint16_t coder = 0;
  uint32_t chunk_size = 0;  // points a chunk; 0xFFFFFFFF: each chunk says its own count
  std::vector<LazItem> items;
};

inline constexpr uint32_t kVariableChunks = 0xFFFFFFFFu;

std::expected<LazParams, std::string> parse_laz_params(std::string_view data);

class LazDecompressor {
 public:
  // Checks the items against the record length and reads what the chunks
  // need to start from the point data's offset. point_count bounds how many
  // points a chunk table may announce.
  static std::expected<std::unique_ptr<LazDecompressor>, std::string> start(const LazParams& params,
                                                                            uint16_t record_length,
                                                                            const ReadAt& read,
                                                                            uint64_t point_offset,
                                                                            uint64_t point_count);
  virtual ~LazDecompressor() = default;
  // The next point record (record_length bytes) into out.
  virtual std::expected<void, std::string> next(uint8_t* out) = 0;
};

}  // namespace tolvane::data::las

// Value encodings of Parquet pages: PLAIN values of each physical type and
// the RLE / bit-packed hybrid that carries levels and dictionary indexes.
// Decoders never produce more entries than asked and fail when the bytes
// run out first.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "data/formats/parquet/metadata.hpp"

namespace tolvane::data::parquet {

// Decoded values of one physical type: integers (BOOLEAN as 0/1, INT32
// sign-extended, INT64), floats (FLOAT widened, DOUBLE) or byte strings
// (BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY, INT96).
struct Values {
  std::vector<int64_t> ints;
  std::vector<double> reals;
  std::vector<std::string> bytes;
  size_t size() const { return ints.size() + reals.size() + bytes.size(); }
};

enum class Slot { Int, Real, Bytes };
Slot slot_of(Physical t);

// `count` PLAIN values from the front of `in`; `used` gets the bytes taken.
std::expected<void, std::string> decode_plain(Physical t, int32_t type_length, std::span<const uint8_t> in,
                                              size_t count, Values& out, size_t& used);

// `count` hybrid-encoded numbers of `bit_width` bits (0..32).
std::expected<void, std::string> decode_hybrid(std::span<const uint8_t> in, int bit_width, size_t count,
                                               std::vector<uint32_t>& out);

int bit_width_of(uint32_t max_value);

// Levels or indexes as RLE runs (the writer's form).
void encode_hybrid(std::span<const uint32_t> values, int bit_width, std::vector<uint8_t>& out);

}  // namespace tolvane::data::parquet

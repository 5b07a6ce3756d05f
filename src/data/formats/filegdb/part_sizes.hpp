// Point counts per part of a File Geodatabase geometry: all parts but the
// last are stored as variable-length integers; the last takes what remains.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::data::filegdb {

// A cursor over a geometry blob.
struct BlobReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

// Unsigned LEB128 (7 bits a byte, high bit set when more follow); none at the
// end of the data or when the number is cut or overflows.
std::optional<uint64_t> read_varuint(BlobReader& r);

std::optional<std::vector<uint64_t>> read_part_sizes(BlobReader& r, uint64_t total_points, uint64_t part_count);

}  // namespace tolvane::data::filegdb

#include "data/formats/filegdb/part_sizes.hpp"

#include <new>

namespace tolvane::data::filegdb {

std::optional<uint64_t> read_varuint(BlobReader& r) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (r.pos >= r.bytes.size()) return std::nullopt;
    uint8_t b = r.bytes[r.pos++];
    uint64_t part = b & 0x7F;
    if (shift == 63 && part > 1) return std::nullopt;
    v |= part << shift;
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

std::optional<std::vector<uint64_t>> read_part_sizes(BlobReader& r, uint64_t total, uint64_t parts) {
  std::vector<uint64_t> out;
  if (parts == 0) return out;
  // Each stored count takes at least one byte, so the blob bounds the list.
  if (parts - 1 > r.bytes.size() - std::min(r.pos, r.bytes.size())) return std::nullopt;
  try {
    out.reserve(parts);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  uint64_t sum = 0;
  for (uint64_t i = 0; i + 1 < parts; ++i) {
    auto n = read_varuint(r);
    if (!n || sum + *n < sum) return std::nullopt;
    sum += *n;
    out.push_back(*n);
  }
  if (sum > total) return std::nullopt;
  out.push_back(total - sum);
  return out;
}

}  // namespace tolvane::data::filegdb

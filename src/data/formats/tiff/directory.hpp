// TIFF and BigTIFF image directories: the header, the chain of directories
// (loops and runaway chains refused) and typed tag values. Values are read
// lazily from the source and capped in size, so a hostile count never turns
// into a giant allocation.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/error.hpp"
#include "data/formats/tiff/byte_source.hpp"

namespace tolvane::data::tiff {

inline constexpr uint64_t kMaxValueBytes = 64ull << 20;  // one directory entry's value
inline constexpr uint64_t kMaxChunkBytes = 256ull << 20;  // one compressed or decoded chunk
inline constexpr size_t kMaxDirectories = 1024;

struct Entry {
  uint16_t type = 0;
  uint64_t count = 0;
  uint64_t value_field = 0;        // the raw value or offset field
  uint8_t inline_bytes[8]{};       // the value field's bytes as stored
  bool inline_value = false;
};

struct Directory {
  uint64_t offset = 0;
  std::map<uint16_t, Entry> entries;
  bool has(uint16_t tag) const { return entries.contains(tag); }
};

struct TiffHeader {
  bool little_endian = true;
  bool big_tiff = false;
  uint64_t first_offset = 0;
};

class TiffFile {
 public:
  // Reads the header and every directory of the chain.
  static std::expected<TiffFile, DataError> open(TiffByteSource source);

  const TiffByteSource& source() const { return source_; }
  const TiffHeader& header() const { return header_; }
  const std::vector<Directory>& directories() const { return dirs_; }

  // Typed values; none when the tag is missing or its value cannot be read as asked.
  std::optional<uint64_t> get_uint(const Directory& d, uint16_t tag) const;
  std::optional<std::vector<uint64_t>> get_uints(const Directory& d, uint16_t tag) const;
  std::optional<std::vector<double>> get_doubles(const Directory& d, uint16_t tag) const;
  std::optional<std::string> get_ascii(const Directory& d, uint16_t tag) const;
  // An error for a value that is present but unreadable (damaged offset).
  std::expected<std::vector<uint64_t>, DataError> require_uints(const Directory& d, uint16_t tag) const;

  uint64_t read_number(const uint8_t* p, int n) const;

 private:
  std::expected<std::vector<uint8_t>, DataError> raw_value(const Entry& e) const;

  TiffByteSource source_;
  TiffHeader header_;
  std::vector<Directory> dirs_;
};

int type_size(uint16_t type);

}  // namespace tolvane::data::tiff

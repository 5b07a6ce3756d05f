// The byte source every TIFF decoder reads through: positional reads over a
// file, bytes in memory, or (later) a cache of fetched byte ranges. Reads are
// independent of each other, so decoding threads share one source. Opening
// pre-scans the directory chain and patches palette images so that they
// decode as grey indexes; the reader applies the colour map itself.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/error.hpp"

namespace tolvane::data::tiff {

// A seekable byte reader. A remote reader answers a read of bytes it does not
// hold with an error and records the missing range for its caller to fetch.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to out.size() bytes at offset; fewer only at the end of the data.
  virtual std::expected<size_t, DataError> read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
  virtual std::optional<uint64_t> size() const = 0;
};

std::expected<std::shared_ptr<ByteReader>, DataError> open_file_reader(const std::string& path);
// The bytes stay owned by the caller and must outlive the reader.
std::shared_ptr<ByteReader> memory_reader(std::span<const uint8_t> bytes);

// The chunks of a GeoTIFF held in memory (fetched blocks of a remote file, or
// the kept parts of one), by start offset. A read outside them fails at once
// and records the first missing range for the caller to fetch.
struct ChunkMap {
  std::optional<uint64_t> length;
  std::map<uint64_t, std::shared_ptr<const std::vector<uint8_t>>> chunks;
};

struct MissingRange {
  uint64_t start = 0, end = 0;  // end excluded
};

class CogByteReader final : public ByteReader {
 public:
  explicit CogByteReader(std::shared_ptr<const ChunkMap> map) : map_(std::move(map)) {}
  std::expected<size_t, DataError> read_at(uint64_t offset, std::span<uint8_t> out) const override;
  std::optional<uint64_t> size() const override;
  std::optional<MissingRange> first_missing() const;

 private:
  std::shared_ptr<const ChunkMap> map_;
  mutable std::mutex mutex_;
  mutable std::optional<MissingRange> missing_;
};

struct Patch {
  uint64_t position = 0;
  uint8_t bytes[2]{};
};

class TiffByteSource {
 public:
  TiffByteSource() = default;
  TiffByteSource(std::shared_ptr<ByteReader> inner, std::vector<Patch> patches, bool first_is_palette)
      : inner_(std::move(inner)), patches_(std::move(patches)), first_is_palette_(first_is_palette) {}

  std::expected<size_t, DataError> read_at(uint64_t offset, std::span<uint8_t> out) const;
  // Exactly out.size() bytes or an error naming the short read.
  std::expected<void, DataError> read_exact(uint64_t offset, std::span<uint8_t> out) const;
  std::optional<uint64_t> size() const { return inner_ ? inner_->size() : std::nullopt; }
  bool first_is_palette() const { return first_is_palette_; }
  const std::vector<Patch>& patches() const { return patches_; }

 private:
  std::shared_ptr<ByteReader> inner_;
  std::vector<Patch> patches_;
  bool first_is_palette_ = false;
};

// Never fails on content: what the scan cannot read ends the scan.
TiffByteSource open_source(std::shared_ptr<ByteReader> reader);

}  // namespace tolvane::data::tiff

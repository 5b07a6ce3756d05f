// The model of an opened Zarr store: its arrays with their shapes, chunk
// shapes, element types, fill values, chunk-key layout and codec steps, and
// the address by which a layer names one variable with fixed steps of its
// other dimensions. Plain values, copied and shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::data::zarr {

struct ZarrDataType {
  enum class Kind : uint8_t { Signed, Unsigned, Float, Boolean };
  Kind kind = Kind::Unsigned;
  uint8_t width = 1;  // bytes: 1, 2, 4 or 8
  bool little_endian = true;
  friend bool operator==(const ZarrDataType&, const ZarrDataType&) = default;
};

// The fill value as written: none, an exact integer, or a float (also for
// "NaN", "Infinity", "-Infinity" and booleans).
struct ZarrFillValue {
  enum class Kind : uint8_t { None, Integer, Float };
  Kind kind = Kind::None;
  __int128 integer = 0;
  double number = 0;
};

struct ZarrCodec {
  enum class Kind : uint8_t { Blosc, Zlib, Gzip, Zstd, Lz4, Shuffle, Crc32c, Bytes, ShardingIndexed, Unsupported };
  Kind kind = Kind::Unsupported;
  uint8_t element_size = 4;    // Shuffle
  bool little_endian = true;   // Bytes
  std::vector<uint64_t> inner_shape;  // ShardingIndexed
  std::vector<ZarrCodec> inner;
  std::vector<ZarrCodec> index;
  bool index_at_end = true;
  std::string message;  // Unsupported

  static ZarrCodec of(Kind k) {
    ZarrCodec c;
    c.kind = k;
    return c;
  }
  static ZarrCodec unsupported(std::string text) {
    ZarrCodec c;
    c.message = std::move(text);
    return c;
  }
};

struct ZarrArray {
  std::string path;  // inside the store, '/' separated; empty at the root
  uint8_t version = 2;
  std::vector<uint64_t> shape;
  std::vector<uint64_t> chunks;
  ZarrDataType data_type;
  ZarrFillValue fill_value;
  std::optional<double> fill_number;
  bool order_f = false;
  std::string key_prefix;
  char separator = '.';
  std::vector<ZarrCodec> codecs;
  std::vector<std::string> dimension_names;
  std::optional<nlohmann::json> attributes;  // an object when present
};

using Store = std::vector<ZarrArray>;

// variable[dim=index,...]
struct ZarrAddress {
  std::string variable;
  std::vector<std::pair<std::string, uint64_t>> selections;
};

// One metadata document: its name relative to the store root and its JSON text.
struct Document {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Stored chunk bytes by chunk key; an absent key is a chunk never written.
using ChunkMap = std::unordered_map<std::string, std::vector<uint8_t>>;

}  // namespace tolvane::data::zarr

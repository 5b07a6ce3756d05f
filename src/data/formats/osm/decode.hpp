// OpenStreetMap PBF decoding: length-prefixed blocks of protocol-buffers
// messages, zlib-compressed or raw, into one OsmData with fixed limits on
// every list. All numbers from the file are treated as hostile.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/geometry/geometry.hpp"

namespace tolvane::data::osm {

inline constexpr size_t kMaxNodes = 40'000'000;
inline constexpr size_t kMaxPoints = 40'000'000;
inline constexpr size_t kMaxWays = 10'000'000;
inline constexpr uint64_t kMaxWayRefs = 80'000'000;
inline constexpr size_t kMaxRelations = 1'000'000;
inline constexpr size_t kMaxMembers = 100'000;
inline constexpr size_t kMaxPacked = 1'048'576;
inline constexpr uint32_t kMaxBlockHeader = 65'536;
inline constexpr size_t kMaxBlock = 33'554'432;

struct FieldCursor {
  std::string_view bytes;
  uint64_t pos = 0;
};

struct WireField {
  enum class Kind : uint8_t { End, Varint, Bytes, Skipped };
  Kind kind = Kind::End;
  uint64_t number = 0;
  uint64_t value = 0;
  std::string_view bytes;
};

struct OsmTag {
  std::string key;
  std::string value;
};

// 16 bytes a node: what ways and rings resolve references against.
struct OsmNode {
  int64_t id = 0;
  int32_t lon = 0;  // 1e-7 degree
  int32_t lat = 0;
};

struct OsmPoint {
  double x = 0;
  double y = 0;
  int64_t id = 0;
  std::vector<OsmTag> tags;
};

struct OsmWay {
  std::vector<int64_t> refs;
  std::vector<OsmTag> tags;
  int64_t id = 0;
  std::vector<Point> coords;  // locations stored on the way, one per reference, or empty
};

struct OsmMember {
  uint64_t kind = 0;  // 0 node, 1 way, 2 relation
  int64_t id = 0;
  std::string role;
};

struct OsmRelation {
  std::vector<OsmMember> members;
  std::vector<OsmTag> tags;
  int64_t id = 0;
};

struct OsmData {
  std::vector<OsmNode> nodes;
  std::vector<OsmPoint> points;
  std::vector<OsmWay> ways;
  std::vector<OsmRelation> relations;
  uint64_t way_refs = 0;
  bool too_large = false;
};

bool looks_like_pbf(std::string_view bytes);
std::expected<WireField, DataError> next_field(FieldCursor& c);
std::expected<std::vector<uint64_t>, DataError> read_packed_varints(std::string_view bytes);
bool is_ignored_key(std::string_view key);
void add_node(OsmData& data, int64_t id, int64_t lat_nano, int64_t lon_nano, std::vector<OsmTag> tags);
std::expected<void, DataError> read_primitive_block(std::string_view block, OsmData& data);
// The whole file, block by block.
std::expected<OsmData, DataError> decode_file(std::string_view bytes);

}  // namespace tolvane::data::osm

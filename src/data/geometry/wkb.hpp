// Well-Known Binary in and out. Reading accepts OGC WKB, PostGIS EWKB (Z, M
// and SRID flag bits) and the ISO thousands codes; only x and y are kept.
// Every length is checked against the bytes that remain before use, so no
// input reads out of bounds or allocates much beyond its own size. Writing
// gives little-endian 2D WKB in a buffer sized exactly once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::geometry {

struct WkbCursor {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
};

// The bytes cannot be read; carries no message, callers word it.
struct WkbMalformed {
  friend bool operator==(WkbMalformed, WkbMalformed) { return true; }
};

inline constexpr uint64_t kMaxWkbDepth = 8;

// A geometry, no geometry (well formed but nothing to keep), or malformed.
// The cursor is left right after the geometry.
std::expected<std::optional<Geometry>, WkbMalformed> from_wkb(WkbCursor& cursor, uint64_t depth = 0);

// Reads one geometry from the start; malformed and "no geometry" both give none.
std::optional<Geometry> from_wkb_bytes(std::span<const uint8_t> bytes);

// Folds the members of a multi-geometry or collection into one geometry of
// the first member's dimension; members of other dimensions are dropped.
std::optional<Geometry> merge_parts(std::vector<Geometry> members);
inline std::optional<Geometry> merge_collection(std::vector<Geometry> members) {
  return merge_parts(std::move(members));
}

std::vector<uint8_t> to_wkb(const Geometry& g);
// The single part of a multi geometry as its simple WKB type; none otherwise.
std::optional<std::vector<uint8_t>> to_simple_wkb(const Geometry& g);

}  // namespace tolvane::data::geometry

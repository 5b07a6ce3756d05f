// The GeoPackage binary geometry blob, and attribute values to and from the
// SQLite values of a column of a given field type. Pure functions shared by
// the reader, the export writer and the edit save.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/error.hpp"
#include "data/formats/sqlite/connection.hpp"
#include "data/value.hpp"
#include "geom/extent.hpp"

namespace tolvane::data::gpkg {

// "GP", version 0, flags 0x03 with an XY envelope or 0x11 (empty) without,
// the srs_id, then the WKB unchanged.
std::vector<uint8_t> encode_geometry(std::span<const uint8_t> wkb, const geom::Extent& box, int32_t srs_id);

sqlite::SqlValue value_to_sql(const Value& v, FieldType ty);
Value value_from_sql(const sqlite::RawValue& v, FieldType ty);
Value value_from_sql(const sqlite::SqlValue& v, FieldType ty);

// "GeoPackage: " and the failure's text.
DataError prefix_error(const sqlite::SqlError& e);

// A blob header as the reader meets it: the WKB range and the envelope
// (min x, min y, max x, max y) when it carries a usable one.
struct BlobHeader {
  size_t wkb_offset = 0;
  std::optional<geom::Extent> envelope;
};
std::optional<BlobHeader> parse_blob_header(std::span<const uint8_t> blob);

// Header length by envelope code 0..4; none for 5..7.
std::optional<size_t> header_length(uint8_t flags);
// A blob of 4 bytes or more beginning "GP" whose empty flag is set.
bool blob_flagged_empty(std::span<const uint8_t> blob);
// The stored geometry carries Z or M: its WKB type (after a valid "GP"
// header) is an ISO Z/M/ZM code or has an extended-WKB flag bit.
bool blob_has_zm(std::span<const uint8_t> blob);

// Both boxes non-empty and overlapping, edges included.
bool boxes_intersect(const geom::Extent& a, const geom::Extent& b);

}  // namespace tolvane::data::gpkg

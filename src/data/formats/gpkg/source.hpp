// One GeoPackage feature table read in place: opening settles the geometry
// column, coordinate system, fields, feature-id column, R-tree, extent, count,
// geometry kind and notes without reading the rows; rows are read later, a
// view or a chunk at a time, on the read-only connection kept behind a mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/reproject.hpp"
#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/formats/sqlite/connection.hpp"

namespace tolvane::data::gpkg {

// The read-only profile: trusted schema off, defensive on, a 64 MiB page
// cache and query-only; refused settings leave SQLite's defaults.
std::expected<sqlite::Connection, DataError> open_read_only(const std::string& path);

std::expected<std::vector<std::string>, DataError> table_names(const sqlite::Connection& c);

class GpkgSource {
 public:
  ~GpkgSource();
  GpkgSource() = default;
  GpkgSource(const GpkgSource&) = delete;
  GpkgSource& operator=(const GpkgSource&) = delete;

  // Layer summary.
  std::optional<uint64_t> count;
  std::string name;
  std::vector<Field> fields;
  std::string crs_text;
  std::vector<std::string> notes;
  std::string format = "GeoPackage";
  geom::Extent extent;
  bool spatial_index = false;
  bool zm_dropped = false;
  GeometryKind kind = GeometryKind::Table;

  // Reading state.
  std::optional<std::string> file;
  std::string table;
  std::string geometry_column;
  std::optional<std::string> fid_column;
  std::optional<std::string> rtree;
  std::optional<std::filesystem::path> temporary_file;
  crs::CrsTransform transform;

  mutable std::mutex mutex;
  std::optional<sqlite::Connection> connection;

  // The columns of a row query: id (or rowid), geometry, then the fields.
  std::string select_columns() const;
};

enum class ZmProbe : uint8_t { Yes, No, CantTell };
ZmProbe probe_zm(const GpkgSource& s);
GeometryKind probe_geometry_kind(const GpkgSource& s);

// Takes the connection over: it moves into the source, or closes on failure.
std::expected<std::unique_ptr<GpkgSource>, DataError> open_table(sqlite::Connection c,
                                                                 const std::optional<std::string>& requested,
                                                                 std::optional<std::filesystem::path> temporary);

// A GeoPackage held in memory, through a temporary copy that the source owns.
std::expected<std::unique_ptr<GpkgSource>, DataError> open_from_bytes(std::string_view bytes,
                                                                      const std::optional<std::string>& requested);

// Type name, srs id, z, m of a table's geometry column.
struct GeometryColumnInfo {
  std::string type_name;
  int64_t srs_id = 0;
  int64_t z = 0;
  int64_t m = 0;
};
std::expected<GeometryColumnInfo, sqlite::SqlError> geometry_column_info(const sqlite::Connection& c,
                                                                          const std::string& table);

// What one row gave.
struct RowOutcome {
  enum class Kind : uint8_t { Feature, Skipped, Unreadable };
  Kind kind = Kind::Skipped;
  Feature feature;
};

// Decodes the current row of a statement selecting select_columns(). The
// envelope filter is in the file's coordinates, the box filter in lon/lat.
std::expected<RowOutcome, sqlite::SqlError> decode_row(const GpkgSource& s, const sqlite::Statement& row,
                                                       const std::optional<geom::Extent>& envelope_filter,
                                                       const std::optional<geom::Extent>& box_filter);

// A view of a table: features meeting the box (lon/lat; none for all), at
// most `limit` kept; `total` counts all that met it.
struct RowsRead {
  std::vector<Feature> features;
  uint64_t total = 0;
  uint64_t skipped = 0;
  uint64_t unreadable = 0;
  bool complete = true;
};
std::expected<RowsRead, DataError> read_rows(const GpkgSource& s, const std::optional<geom::Extent>& box,
                                             uint64_t limit);

// Every row of the table (of those meeting the box, lon/lat, when one is
// given) in SQLite's own order, on a connection of the call's own, so it
// runs beside views. Features go to `push`, whose error ends the read.
struct ChunkRows {
  uint64_t delivered = 0;
  uint64_t unreadable = 0;
};
std::expected<ChunkRows, DataError> read_all_rows(const GpkgSource& s, const std::optional<geom::Extent>& box,
                                                  const std::function<std::expected<void, DataError>(Feature)>& push);

}  // namespace tolvane::data::gpkg

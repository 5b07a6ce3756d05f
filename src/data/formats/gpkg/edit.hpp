// Editing one feature table of a local GeoPackage in place. A session opens
// the table read-only and checks that rows are told apart by one INTEGER
// PRIMARY KEY; a load reads the rows in key order with each row's
// fingerprint and the table's revision (its last_change). The save writes
// changed, new and removed rows in one transaction on a connection of its
// own, watching every row the file's triggers write too, and refuses the
// whole save (leaving the file as it was) when the table drifted since the
// load. The save never changes the layer: the caller applies its outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/formats/gpkg/source.hpp"
#include "data/formats/sqlite/connection.hpp"

namespace tolvane::data::gpkg_edit {

inline constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline constexpr uint64_t kMaxLoadRows = 100'000;

struct GpkgEditSession {
  std::unique_ptr<gpkg::GpkgSource> source;
  std::string path;
  std::vector<std::string> column_names;
  std::string geometry_type;  // upper-cased
  int64_t srs_id = 0;
  int64_t z = 0;
  int64_t m = 0;
};

struct TableColumn {
  std::string name;
  std::string declared;
  int64_t pk = 0;
};

struct LoadedRows {
  std::vector<Feature> features;
  std::vector<std::pair<int64_t, uint64_t>> baseline;
  std::string revision;
  int64_t row_count = 0;
  uint64_t unreadable = 0;
  bool writable = false;
};

struct StoredGeometry {
  enum class Kind : uint8_t { None, Some, Unreadable };
  Kind kind = Kind::None;
  std::optional<Geometry> geometry;
};

std::expected<GpkgEditSession, DataError> open(const std::string& path, const std::string& table);
std::expected<LoadedRows, DataError> load_rows(GpkgEditSession& session, uint64_t limit);

std::expected<std::vector<TableColumn>, DataError> table_columns(const sqlite::Connection& c, const std::string& table);
std::expected<std::pair<size_t, size_t>, DataError> key_and_geometry_index(const GpkgEditSession& s,
                                                                           const std::vector<std::string>& names);
std::expected<std::vector<size_t>, DataError> attribute_positions(const GpkgEditSession& s,
                                                                  const std::vector<std::string>& names);
std::string select_list(const std::vector<std::string>& names);
void fingerprint_value(uint64_t& hash, const sqlite::RawValue& v);
void fingerprint_value(uint64_t& hash, const sqlite::SqlValue& v);
StoredGeometry decode_stored_geometry(const GpkgEditSession& s, const sqlite::RawValue& v);
StoredGeometry decode_stored_geometry(const GpkgEditSession& s, const sqlite::SqlValue& v);
std::expected<std::string, DataError> read_revision(const GpkgEditSession& s, const sqlite::Connection& c);
DataError changed_shape(const GpkgEditSession& s);

// The position of every loaded field among the table's current columns.
std::expected<std::vector<size_t>, DataError> column_positions(const std::vector<Field>& fields,
                                                               const std::vector<std::string>& columns,
                                                               const std::string& table);

// Change observation on the save's writable connection.
struct Box {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
  bool non_empty() const { return max_x >= min_x && max_y >= min_y; }
};

struct GpkgWriteObserver {
  std::atomic<uint64_t> writes{0};
  std::mutex mutex;
  std::unordered_map<int64_t, bool> touched;
  std::atomic<bool> active{true};

  // Loaded keys a write touched, ascending; and those it did not.
  std::vector<int64_t> take_touched();
  std::vector<int64_t> take_untouched();
};

std::expected<void, DataError> register_geometry_functions(const sqlite::Connection& c);
std::expected<std::shared_ptr<GpkgWriteObserver>, DataError> install_observer(const sqlite::Connection& c,
                                                                             const std::string& table,
                                                                             const std::string& key_column,
                                                                             std::unordered_map<int64_t, bool> touched);
std::optional<Box> blob_envelope(const sqlite::RawValue& v);
std::expected<Box, DataError> row_envelope(const sqlite::RawValue& v, int64_t key, bool strict);
std::expected<void, DataError> write_rtree_entry(const sqlite::Connection& c, const std::optional<std::string>& rtree,
                                                 int64_t key, const Box& box);
std::expected<Box, DataError> table_extent(const sqlite::Connection& c, const std::string& table,
                                           const std::string& geometry_column);
std::expected<Box, DataError> rebuild_rtree(const sqlite::Connection& c, const std::string& table,
                                            const std::string& key_column, const std::string& geometry_column,
                                            const std::optional<std::string>& rtree);

// Rows by key on the save's connection.
using StoredRow = std::vector<sqlite::SqlValue>;
std::expected<std::unordered_map<int64_t, StoredRow>, DataError> read_rows_by_key(
    const GpkgEditSession& s, const sqlite::Connection& c, const std::vector<std::string>& names, size_t column_count,
    size_t key_position, const std::vector<int64_t>& keys);
std::expected<std::vector<int64_t>, DataError> missing_keys(const GpkgEditSession& s, const sqlite::Connection& c,
                                                            const std::vector<int64_t>& keys);

// The stored geometry of a write: a new row, or an existing row's key and value.
struct StoredForWrite {
  std::optional<int64_t> key;  // none: a new row
  sqlite::SqlValue value;
};
std::expected<sqlite::SqlValue, DataError> encode_geometry_for_table(const GpkgEditSession& s,
                                                                     const std::optional<Geometry>& geometry,
                                                                     const StoredForWrite& stored);

// The save.
struct ChangedFeature {
  Feature feature;  // id = the row's key
  uint64_t fingerprint = 0;
};
struct RemovedRow {
  int64_t key = 0;
  uint64_t fingerprint = 0;
};
struct PendingEdits {
  std::vector<ChangedFeature> changed;
  std::vector<Feature> added;
  std::vector<RemovedRow> removed;
};
struct StaleRow {
  bool vanished = false;
  int64_t key = 0;
  friend bool operator==(const StaleRow&, const StaleRow&) = default;
};
struct SaveOutcome {
  std::vector<std::pair<uint64_t, int64_t>> inserted;
  std::vector<std::pair<int64_t, uint64_t>> fingerprints;
  std::vector<std::string> unsaved_fields;
  uint64_t updated = 0;
  uint64_t unchanged = 0;
  uint64_t deleted = 0;
  std::vector<Feature> refreshed;
  std::vector<int64_t> gone;
  std::vector<size_t> missing_fields;
  std::string revision;
};
using SaveResult = std::variant<SaveOutcome, std::vector<StaleRow>>;

std::expected<SaveResult, DataError> save(const GpkgEditSession& session, const PendingEdits& edits,
                                          const std::vector<Field>& fields,
                                          const std::map<int64_t, uint64_t>& baseline,
                                          const std::string& recorded_revision);

}  // namespace tolvane::data::gpkg_edit

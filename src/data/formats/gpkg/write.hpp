// A vector layer written as a new GeoPackage: one feature table (or an
// attributes table for a layer without geometry) with the metadata tables,
// an R-tree filled while inserting and the triggers that keep it in step with
// later edits. The file is built as a temporary sibling and moved into place
// with a rename that never replaces; an existing target (or one of its SQLite
// journals) is refused, and every failure removes the temporary file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/formats/sqlite/connection.hpp"

namespace tolvane::data::gpkg_write {

inline constexpr std::string_view kRtreeDefinition = "http://www.geopackage.org/spec120/#extension_rtree";

// The table chosen for a layer.
struct TablePlan {
  std::string table;
  std::string geometry_column;
  std::vector<std::string> field_columns;
  std::vector<Field> fields;
  std::string q_table, q_geometry, q_id, q_rtree;
  std::string geometry_type;
  int32_t srs_id = 4326;
  bool has_geometry = true;
  bool multipoint = false;
};

enum class FitStatus : uint8_t { MultipointNeeded = 0, IdsNotKept = 1, AllWritten = 2 };

using ChunkVisitor = std::function<std::expected<void, DataError>(std::span<const Feature>)>;
// Calls the visitor once per chunk in order; stops at and returns its first
// error, else returns its own read error or success.
using ProduceChunks = std::function<std::expected<void, DataError>(const ChunkVisitor&)>;

std::expected<void, DataError> write_dataset(const Dataset& d, const std::filesystem::path& target, const Crs& crs);
std::expected<void, DataError> write_chunks(const std::string& name, GeometryKind kind,
                                            const std::vector<Field>& fields, const std::filesystem::path& target,
                                            const Crs& crs, const ProduceChunks& produce_chunks);

// The steps both entries share.
std::expected<void, DataError> check_target(const std::filesystem::path& target);
std::expected<TablePlan, DataError> create_schema(const sqlite::Connection& c, const std::string& name,
                                                  GeometryKind kind, const std::vector<Field>& fields, const Crs& crs,
                                                  bool multipoint);
std::expected<FitStatus, DataError> insert_features(const sqlite::Connection& c, const TablePlan& plan,
                                                    std::span<const Feature> features, bool keep_ids);
std::expected<void, DataError> finish_table(const sqlite::Connection& c, const TablePlan& plan,
                                            const geom::Extent& extent);
std::expected<void, DataError> persist(sqlite::Connection c, const std::filesystem::path& temporary,
                                       const std::filesystem::path& target);
std::string free_column_name(std::string_view base, const std::vector<Field>& fields);

// The table name a layer name gives.
std::string table_name_for(std::string_view layer_name);

}  // namespace tolvane::data::gpkg_write

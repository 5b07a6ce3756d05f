// One geometry or geography column of a PostGIS database as a layer source:
// everything later reads rely on is asked once when it opens (SRID and the
// way to longitude/latitude, attribute fields and their casts, feature ids,
// count, extent, Z/M, notes). Geometry always leaves the server as WKB in
// longitude/latitude. View reads thin on the server when more rows match
// than the view draws.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/reproject.hpp"
#include "data/dataset.hpp"
#include "data/db/postgis/connection.hpp"
#include "data/error.hpp"

typedef struct pg_result PGresult;

namespace tolvane::data::db::postgis {

using Box = std::array<double, 4>;  // min x, min y, max x, max y

struct PostgisTableSource {
  std::optional<uint64_t> count;
  std::string label;
  std::vector<Field> fields;
  std::string crs;
  std::vector<std::string> notes;
  std::string format = "PostGIS";
  geom::Extent extent;  // longitude/latitude; empty when not known
  bool has_spatial_index = false;
  bool zm_dropped = false;
  GeometryKind geometry_kind = GeometryKind::Table;
  SpatialColumn table;
  std::string native_geometry;
  std::vector<std::string> select_items;
  std::optional<std::string> key_column;
  std::optional<crs::CrsTransform> native_projection;
  SharedConnection connection;
  int32_t srid = 0;
  int32_t filter_srid = 0;
  uint8_t kind = 255;  // 0 points, 1 lines, 2 polygons, 255 any
};

// `kind` 255 opens the column as declared; `crs` counts only for a column
// without an SRID.
std::expected<PostgisTableSource, DataError> open_table(SharedConnection connection, SpatialColumn column,
                                                        uint8_t kind, const std::optional<std::string>& crs);
// The WHERE condition of every feature query; with a box it refers to $1..$4.
std::string feature_condition(const PostgisTableSource& s, bool with_box);
// A box moved between SRIDs on the server; none on any failure.
std::optional<Box> table_extent(PgConnection& c, const Box& box, int32_t from_srid, int32_t to_srid);

// One result row (id, WKB, fields...) as a feature; none when unreadable.
std::optional<Feature> decode_feature_row(const PostgisTableSource& s, const PGresult* r, int row);
// The SQL turning a bound WKB parameter in longitude/latitude into a value of the column.
std::string geometry_param_sql(const PostgisTableSource& s, unsigned parameter_number, int32_t coord_dimension);

struct ViewRequest {
  std::optional<geom::Extent> box;
  uint64_t limit = 0;
};
struct ViewRead {
  std::vector<Feature> features;
  uint64_t total = 0;
  uint64_t unreadable = 0;
  bool complete = false;
};
std::expected<ViewRead, DataError> read_view(const PostgisTableSource& s, const ViewRequest& request);

}  // namespace tolvane::data::db::postgis

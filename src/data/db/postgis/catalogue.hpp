// What the PostGIS catalogue says of one geometry or geography column, and the
// names, labels and SQL forms built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::db::postgis {

struct SpatialColumn {
  std::string schema, table, column;
  std::string type_name;  // as the catalogue spells it: "POINT", "MULTIPOLYGON", "GEOMETRY" ...
  int32_t srid = 0;
  bool geography = false;
  bool shared = false;  // the table has more than one spatial column
  friend bool operator==(const SpatialColumn&, const SpatialColumn&) = default;
};

// 0 points, 1 lines, 2 polygons; none when the type name doesn't fix one.
std::optional<uint8_t> geometry_kind_of_type(std::string_view type_name);
std::string table_label(const SpatialColumn& c);
bool label_matches(const SpatialColumn& c, std::string_view label);
std::string qualified_table_sql(const SpatialColumn& c);
// The quoted column, cast to geometry for a geography column.
std::string geometry_column_sql(const SpatialColumn& c);
// The table as a regclass parameter takes it.
std::string regclass_text(const SpatialColumn& c);

}  // namespace tolvane::data::db::postgis

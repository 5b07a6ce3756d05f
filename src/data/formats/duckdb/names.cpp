#include "data/formats/duckdb/names.hpp"

#include "data/io/import.hpp"

namespace tolvane::data::duckdb {

bool is_database_path(std::string_view path) {
  auto ext = io::extension_of(path);
  return ext && (*ext == "ddb" || *ext == "duckdb");
}

bool is_plain_column_type(std::string_view type) {
  for (std::string_view t : {"BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT", "USMALLINT",
                             "UINTEGER", "FLOAT", "DOUBLE", "VARCHAR"})
    if (type == t) return true;
  return type.starts_with("DECIMAL(");
}

}  // namespace tolvane::data::duckdb

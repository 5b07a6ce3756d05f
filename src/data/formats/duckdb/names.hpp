// Two tests of the DuckDB database support: a path naming a database file,
// and a column type a query result keeps as it is (others become text).
#pragma once

#include <string_view>

namespace tolvane::data::duckdb {

bool is_database_path(std::string_view path);
bool is_plain_column_type(std::string_view type);

}  // namespace tolvane::data::duckdb

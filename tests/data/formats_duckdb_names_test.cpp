// DuckDB database paths and the column types a query result keeps.
#include <gtest/gtest.h>

#include "data/formats/duckdb/names.hpp"

namespace {

namespace duckdb = tolvane::data::duckdb;

TEST(DuckDbNames, Paths) {
  for (const char* yes : {"store.DuckDB", "a/b/c.ddb", "C:\\daten\\lager.duckdb"}) EXPECT_TRUE(duckdb::is_database_path(yes)) << yes;
  for (const char* no : {".duckdb", "store.duckdb.bak", "store.db", "..", "duckdb", "x.\xff"})
    EXPECT_FALSE(duckdb::is_database_path(no)) << no;
}

TEST(DuckDbNames, PlainColumnTypes) {
  for (const char* yes : {"DECIMAL(18,3)", "DECIMAL(", "USMALLINT", "VARCHAR", "BOOLEAN"})
    EXPECT_TRUE(duckdb::is_plain_column_type(yes)) << yes;
  for (const char* no : {"Integer", "INT", "DECIMAL", "UBIGINT", "HUGEINT", "DATE", "TIMESTAMP", "BLOB", "varchar"})
    EXPECT_FALSE(duckdb::is_plain_column_type(no)) << no;
}

}  // namespace

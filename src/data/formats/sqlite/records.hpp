// Records, the schema and table rows of the own SQLite file reader: values
// decoded from record payloads, CREATE TABLE statements read for their
// columns, and a table's rows handed to a visitor in key order, one value
// per declared column.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/formats/sqlite/file.hpp"
#include "data/formats/sqlite/value.hpp"

namespace tolvane::data::sqlite {

struct Token {
  std::string text;
  bool quoted = false;
};

struct ColumnInfo {
  std::string name;
  std::string declared_type;
  bool is_virtual = false;
};

struct TableInfo {
  std::optional<size_t> rowid_alias;
  std::string name;
  std::vector<ColumnInfo> columns;
  std::optional<std::vector<size_t>> record_order;  // WITHOUT ROWID tables only
  uint32_t root_page = 0;
};

struct ParsedTable {
  std::optional<size_t> rowid_alias;
  std::vector<ColumnInfo> columns;
  std::optional<std::vector<size_t>> record_order;
};

std::expected<std::vector<SqlValue>, std::string> decode_record(std::span<const uint8_t> payload);
std::vector<Token> tokenize_sql(std::string_view sql);
std::optional<ParsedTable> parse_create_table(std::string_view sql);
std::expected<std::vector<TableInfo>, std::string> read_schema(const DbFile& f);

using RowVisitor = std::function<Flow(std::span<const SqlValue> row)>;
std::expected<void, std::string> walk_table(const DbFile& f, const TableInfo& t, const RowVisitor& visit);

// The position of each name among the columns (same byte length, ASCII case
// ignored; the first match); none when a name has no column.
std::optional<std::vector<size_t>> column_positions(const std::vector<std::string>& names,
                                                    const std::vector<ColumnInfo>& columns);

}  // namespace tolvane::data::sqlite

// One SQLite value held on its own: what a statement binds, what a row read
// keeps, and what the file reader decodes from a record.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::data::sqlite {

struct Blob {
  std::vector<uint8_t> bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

struct SqlNull {
  friend bool operator==(SqlNull, SqlNull) { return true; }
};

// Storage classes in SQLite's order: NULL, INTEGER, REAL, TEXT, BLOB.
using SqlValue = std::variant<SqlNull, int64_t, double, std::string, Blob>;

}  // namespace tolvane::data::sqlite

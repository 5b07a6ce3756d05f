// The program's access to SQLite databases through the library: connections
// that close with their owner, statements prepared when they run and
// finalized after, values always bound (never pasted into SQL) and names
// quoted with quote_identifier. Every open asks for extended result codes and
// waits up to five seconds for another process's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "data/formats/sqlite/value.hpp"
#include "data/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane::data::sqlite {

inline constexpr int kOpenReadOnly = 0x1;
inline constexpr int kOpenReadWrite = 0x2;
inline constexpr int kOpenCreate = 0x4;
inline constexpr int kOpenUri = 0x40;
inline constexpr int kOpenNoMutex = 0x8000;

// A failure of the SQLite interface: the extended result code (0 for the
// interface's own checks) and its text.
struct SqlError {
  int code = 0;
  std::string text;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  // Closes now; the failure text when the library refuses.
  std::expected<void, SqlError> close();
  // The file of the main database; empty for a database without one.
  std::string file_name() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;

 private:
  sqlite3* db_ = nullptr;
};

// A raw column value, valid until the row advances.
struct RawValue {
  enum class Type : uint8_t { Null, Integer, Real, Text, Blob };
  Type type = Type::Null;
  int64_t i = 0;
  double d = 0;
  std::span<const uint8_t> bytes;

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
  SqlValue owned() const;
  // A view of an owned value, valid while `v` lives.
  static RawValue of(const SqlValue& v);
};

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : st_(s) {}
  ~Statement();
  Statement(Statement&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int parameter_count() const;
  int column_count() const;
  // Binds ?index (from 1).
  std::expected<void, SqlError> bind(int index, const SqlValue& v);
  // Binds every value in order and checks their number against the statement's.
  std::expected<void, SqlError> bind_all(std::span<const SqlValue> values);
  // True with a row, false when done.
  std::expected<bool, SqlError> step();
  // Steps to the end; the rows changed by the statement.
  std::expected<int64_t, SqlError> run();
  std::expected<void, SqlError> reset();

  std::expected<int64_t, SqlError> get_int(int col) const;
  std::expected<double, SqlError> get_double(int col) const;
  std::expected<std::string, SqlError> get_text(int col) const;
  std::expected<std::optional<int64_t>, SqlError> get_opt_int(int col) const;
  std::expected<std::optional<double>, SqlError> get_opt_double(int col) const;
  std::expected<std::optional<std::string>, SqlError> get_opt_text(int col) const;
  std::expected<RawValue, SqlError> get_raw(int col) const;

  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Opens with the flags given plus extended result codes, and sets the busy
// timeout. A path holding NUL or invalid UTF-8 fails before SQLite is called.
std::expected<Connection, SqlError> open(std::string_view path, int flags);

// Exactly one statement; a second one after it is refused.
std::expected<Statement, SqlError> prepare(const Connection& c, std::string_view sql);
// Pragmas and DDL, several statements at once.
std::expected<void, SqlError> exec_batch(const Connection& c, const std::string& sql);
// sqlite3_db_config with one int value.
bool db_config(const Connection& c, int option, int value);

inline constexpr int kConfigDefensive = 1010;
inline constexpr int kConfigTrustedSchema = 1017;

// The first row of a statement; "no rows" when there is none.
std::expected<void, SqlError> step_row(Statement& s);

// One double quote, the name with each double quote doubled, one double quote.
std::string quote_identifier(std::string_view name);

// The field type of a declared column type; none for a blob column.
std::optional<FieldType> type_affinity(std::string_view declared);

}  // namespace tolvane::data::sqlite

#include "data/formats/sqlite/connection.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "data/utf8.hpp"

namespace tolvane::data::sqlite {
namespace {

SqlError error_of(sqlite3* db, int rc) {
  SqlError e;
  e.code = db ? sqlite3_extended_errcode(db) : rc;
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  e.text = msg && *msg ? msg : sqlite3_errstr(rc);
  if (e.code == 0) e.code = rc;
  return e;
}

SqlError interface_error(std::string text) { return {0, std::move(text)}; }

std::expected<void, SqlError> check_column(sqlite3_stmt* st, int col) {
  if (col < 0 || col >= sqlite3_column_count(st))
    return std::unexpected(interface_error(fmt::format("invalid column index: {}", col)));
  return {};
}

std::string column_label(sqlite3_stmt* st, int col) {
  const char* n = sqlite3_column_name(st, col);
  return n ? std::string(n) : std::to_string(col);
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

SqlError type_error(sqlite3_stmt* st, int col, int t) {
  return interface_error(fmt::format("invalid column type {} at index: {}, name: {}", type_name(t), col,
                                     column_label(st, col)));
}

}  // namespace

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

std::expected<void, SqlError> Connection::close() {
  if (!db_) return {};
  // Statements of this program never outlive their call, so a busy close
  // only means something leaked: finalize what is left and close anyway.
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    SqlError e = error_of(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return std::unexpected(e);
  }
  db_ = nullptr;
  return {};
}

std::string Connection::file_name() const {
  if (!db_) return {};
  const char* f = sqlite3_db_filename(db_, "main");
  return f ? std::string(f) : std::string();
}

int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

SqlValue RawValue::owned() const {
  switch (type) {
    case Type::Integer: return i;
    case Type::Real: return d;
    case Type::Text: return std::string(text());
    case Type::Blob: return Blob{{bytes.begin(), bytes.end()}};
    default: return SqlNull{};
  }
}

RawValue RawValue::of(const SqlValue& v) {
  RawValue r;
  if (auto* n = std::get_if<int64_t>(&v)) {
    r.type = Type::Integer;
    r.i = *n;
  } else if (auto* x = std::get_if<double>(&v)) {
    r.type = Type::Real;
    r.d = *x;
  } else if (auto* t = std::get_if<std::string>(&v)) {
    r.type = Type::Text;
    r.bytes = {reinterpret_cast<const uint8_t*>(t->data()), t->size()};
  } else if (auto* b = std::get_if<Blob>(&v)) {
    r.type = Type::Blob;
    r.bytes = b->bytes;
  }
  return r;
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(st_); }
int Statement::column_count() const { return sqlite3_column_count(st_); }

std::expected<void, SqlError> Statement::bind(int index, const SqlValue& v) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<SqlNull>(v)) {
    rc = sqlite3_bind_null(st_, index);
  } else if (auto* i = std::get_if<int64_t>(&v)) {
    rc = sqlite3_bind_int64(st_, index, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(st_, index, *d);
  } else if (auto* t = std::get_if<std::string>(&v)) {
    rc = sqlite3_bind_text64(st_, index, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (auto* b = std::get_if<Blob>(&v)) {
    rc = sqlite3_bind_blob64(st_, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) return std::unexpected(error_of(sqlite3_db_handle(st_), rc));
  return {};
}

std::expected<void, SqlError> Statement::bind_all(std::span<const SqlValue> values) {
  int expected = parameter_count();
  if (static_cast<size_t>(expected) != values.size())
    return std::unexpected(interface_error(fmt::format("wrong number of parameters passed to query: got {}, needed {}",
                                                       values.size(), expected)));
  for (size_t i = 0; i < values.size(); ++i)
    if (auto r = bind(static_cast<int>(i) + 1, values[i]); !r) return r;
  return {};
}

std::expected<bool, SqlError> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(sqlite3_db_handle(st_), rc));
}

std::expected<int64_t, SqlError> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
  }
  return sqlite3_changes64(sqlite3_db_handle(st_));
}

std::expected<void, SqlError> Statement::reset() {
  int rc = sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  if (rc != SQLITE_OK) return std::unexpected(error_of(sqlite3_db_handle(st_), rc));
  return {};
}

std::expected<int64_t, SqlError> Statement::get_int(int col) const {
  if (auto c = check_column(st_, col); !c) return std::unexpected(c.error());
  int t = sqlite3_column_type(st_, col);
  if (t != SQLITE_INTEGER) return std::unexpected(type_error(st_, col, t));
  return sqlite3_column_int64(st_, col);
}

std::expected<double, SqlError> Statement::get_double(int col) const {
  if (auto c = check_column(st_, col); !c) return std::unexpected(c.error());
  int t = sqlite3_column_type(st_, col);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(st_, col);
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(st_, col));
  return std::unexpected(type_error(st_, col, t));
}

std::expected<std::string, SqlError> Statement::get_text(int col) const {
  if (auto c = check_column(st_, col); !c) return std::unexpected(c.error());
  int t = sqlite3_column_type(st_, col);
  if (t != SQLITE_TEXT) return std::unexpected(type_error(st_, col, t));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  std::string s(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, col)));
  if (!utf8::is_valid(s)) return std::unexpected(interface_error(fmt::format("conversion error from type Text at index: {}, invalid UTF-8", col)));
  return s;
}

std::expected<std::optional<int64_t>, SqlError> Statement::get_opt_int(int col) const {
  if (auto c = check_column(st_, col); !c) return std::unexpected(c.error());
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::optional<int64_t>{};
  auto v = get_int(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<int64_t>{*v};
}

std::expected<std::optional<double>, SqlError> Statement::get_opt_double(int col) const {
  if (auto c = check_column(st_, col); !c) return std::unexpected(c.error());
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::optional<double>{};
  auto v = get_double(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<double>{*v};
}

std::expected<std::optional<std::string>, SqlError> Statement::get_opt_text(int col) const {
  if (auto c = check_column(st_, col); !c) return std::unexpected(c.error());
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::optional<std::string>{};
  auto v = get_text(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>{std::move(*v)};
}

std::expected<RawValue, SqlError> Statement::get_raw(int col) const {
  if (auto c = check_column(st_, col); !c) return std::unexpected(c.error());
  RawValue r;
  switch (sqlite3_column_type(st_, col)) {
    case SQLITE_INTEGER:
      r.type = RawValue::Type::Integer;
      r.i = sqlite3_column_int64(st_, col);
      break;
    case SQLITE_FLOAT:
      r.type = RawValue::Type::Real;
      r.d = sqlite3_column_double(st_, col);
      break;
    case SQLITE_TEXT: {
      r.type = RawValue::Type::Text;
      const auto* p = sqlite3_column_text(st_, col);
      r.bytes = {p, static_cast<size_t>(sqlite3_column_bytes(st_, col))};
      break;
    }
    case SQLITE_BLOB: {
      r.type = RawValue::Type::Blob;
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, col));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(st_, col));
      r.bytes = {p, p ? n : 0};
      break;
    }
    default:
      break;
  }
  return r;
}

std::expected<Connection, SqlError> open(std::string_view path, int flags) {
  if (path.find('\0') != std::string_view::npos || !utf8::is_valid(path))
    return std::unexpected(interface_error("invalid path: not valid Unicode or holds a NUL character"));
  sqlite3* db = nullptr;
  std::string p(path);
  int rc = sqlite3_open_v2(p.c_str(), &db, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    SqlError e = error_of(db, rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Connection(db);
}

std::expected<Statement, SqlError> prepare(const Connection& c, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(c.get(), sql.data(), static_cast<int>(sql.size()), &st, &tail);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return std::unexpected(error_of(c.get(), rc));
  }
  Statement out(st);
  if (tail && tail < sql.data() + sql.size()) {
    // Anything left must be white space or comments.
    sqlite3_stmt* next = nullptr;
    std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
    int rc2 = sqlite3_prepare_v2(c.get(), rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    if (next) {
      sqlite3_finalize(next);
      return std::unexpected(interface_error("multiple statements provided"));
    }
    if (rc2 != SQLITE_OK) return std::unexpected(interface_error("multiple statements provided"));
  }
  if (!st) return std::unexpected(interface_error("an empty statement"));
  return out;
}

std::expected<void, SqlError> exec_batch(const Connection& c, const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(c.get(), sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    SqlError e;
    e.code = sqlite3_extended_errcode(c.get());
    e.text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(e);
  }
  return {};
}

bool db_config(const Connection& c, int option, int value) {
  int out = 0;
  return sqlite3_db_config(c.get(), option, value, &out) == SQLITE_OK;
}

std::expected<void, SqlError> step_row(Statement& s) {
  auto r = s.step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(interface_error("query returned no rows"));
  return {};
}

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char ch : name) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

std::optional<FieldType> type_affinity(std::string_view declared) {
  std::string up(declared);
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  auto has = [&](std::string_view w) { return up.find(w) != std::string::npos; };
  if (has("BOOL")) return FieldType::Boolean;
  if (has("INT")) return FieldType::Integer;
  if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL")) return FieldType::Double;
  if (has("BLOB")) return std::nullopt;
  return FieldType::Text;
}

}  // namespace tolvane::data::sqlite

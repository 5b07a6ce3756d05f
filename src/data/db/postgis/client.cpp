#include "data/db/postgis/client.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "data/text.hpp"

namespace tolvane::data::db::postgis {
namespace {

// Built-in type ids of the catalogue (pg_type.dat).
constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
              kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043;

uint64_t be(const char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

std::string put_be(uint64_t v, int n) {
  std::string out(static_cast<size_t>(n), '\0');
  for (int i = n - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}

PgError tagged(bool auth, std::string text, const char* state) {
  return PgError{auth ? DataError::auth(std::move(text)) : DataError::message(std::move(text)),
                 state ? std::string(state) : std::string()};
}

std::string trimmed_message(std::string_view m) {
  std::string s(text::trim(m));
  // libpq's connection failures read "connection to server ... failed: FATAL:  ..."
  for (std::string_view level : {"FATAL:  ", "ERROR:  "}) {
    size_t at = s.find(level);
    if (at != std::string::npos) return std::string(text::trim(std::string_view(s).substr(at + level.size())));
  }
  return s;
}

}  // namespace

Params& Params::text(std::string_view v) {
  values_.emplace_back(v);
  types_.push_back(kText);
  return *this;
}
Params& Params::int4(int32_t v) {
  values_.push_back(put_be(static_cast<uint32_t>(v), 4));
  types_.push_back(kInt4);
  return *this;
}
Params& Params::float8(double v) {
  values_.push_back(put_be(std::bit_cast<uint64_t>(v), 8));
  types_.push_back(kFloat8);
  return *this;
}
Params& Params::bytes(std::string_view v) {
  values_.emplace_back(v);
  types_.push_back(kBytea);
  return *this;
}

std::expected<Result, PgError> exec(PGconn* conn, const std::string& sql, const Params& p) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& v : p.values_) {
    values.push_back(v.data());
    lengths.push_back(static_cast<int>(v.size()));
    formats.push_back(1);
  }
  Result r(PQexecParams(conn, sql.c_str(), p.size(), p.types_.data(), values.data(), lengths.data(),
                        formats.data(), 1));
  if (!r) return std::unexpected(connection_error(conn));
  auto status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return std::unexpected(result_error(conn, r.get()));
  return r;
}

std::expected<void, PgError> exec_simple(PGconn* conn, const std::string& sql) {
  Result r(PQexec(conn, sql.c_str()));
  if (!r) return std::unexpected(connection_error(conn));
  auto status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return std::unexpected(result_error(conn, r.get()));
  return {};
}

PgError result_error(PGconn* conn, const PGresult* r) {
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (primary) {
    bool auth = state && std::strcmp(state, "28P01") == 0;
    return tagged(auth, primary, state);
  }
  const char* m = r ? PQresultErrorMessage(r) : nullptr;
  if (m && *m) return tagged(false, trimmed_message(m), nullptr);
  return connection_error(conn);
}

PgError connection_error(PGconn* conn) {
  std::string m = conn ? PQerrorMessage(conn) : "out of memory";
  // A server refusal of the password during start-up comes back as text only.
  bool auth = m.find("password authentication failed") != std::string::npos ||
              m.find("no password supplied") != std::string::npos;
  std::string shown = trimmed_message(m);
  return tagged(auth, shown, auth && m.find("password authentication failed") != std::string::npos ? "28P01" : nullptr);
}

std::optional<int64_t> cell_i64(const PGresult* r, int row, int col) {
  if (row >= PQntuples(r) || col >= PQnfields(r) || PQgetisnull(r, row, col)) return std::nullopt;
  const char* v = PQgetvalue(r, row, col);
  int n = PQgetlength(r, row, col);
  switch (PQftype(r, col)) {
    case kInt8: return n == 8 ? std::optional<int64_t>(static_cast<int64_t>(be(v, 8))) : std::nullopt;
    case kInt4: return n == 4 ? std::optional<int64_t>(static_cast<int32_t>(be(v, 4))) : std::nullopt;
    case kInt2: return n == 2 ? std::optional<int64_t>(static_cast<int16_t>(be(v, 2))) : std::nullopt;
    case kOid: return n == 4 ? std::optional<int64_t>(static_cast<uint32_t>(be(v, 4))) : std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<double> cell_f64(const PGresult* r, int row, int col) {
  if (row >= PQntuples(r) || col >= PQnfields(r) || PQgetisnull(r, row, col)) return std::nullopt;
  const char* v = PQgetvalue(r, row, col);
  int n = PQgetlength(r, row, col);
  switch (PQftype(r, col)) {
    case kFloat8: return n == 8 ? std::optional<double>(std::bit_cast<double>(be(v, 8))) : std::nullopt;
    case kFloat4:
      return n == 4 ? std::optional<double>(std::bit_cast<float>(static_cast<uint32_t>(be(v, 4)))) : std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<bool> cell_bool(const PGresult* r, int row, int col) {
  if (row >= PQntuples(r) || col >= PQnfields(r) || PQgetisnull(r, row, col)) return std::nullopt;
  if (PQftype(r, col) != kBool || PQgetlength(r, row, col) != 1) return std::nullopt;
  return PQgetvalue(r, row, col)[0] != 0;
}

std::optional<std::string> cell_text(const PGresult* r, int row, int col) {
  if (row >= PQntuples(r) || col >= PQnfields(r) || PQgetisnull(r, row, col)) return std::nullopt;
  Oid t = PQftype(r, col);
  if (t != kText && t != kVarchar && t != kName && t != kBpchar) return std::nullopt;
  return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

std::optional<std::string_view> cell_bytes(const PGresult* r, int row, int col) {
  if (row >= PQntuples(r) || col >= PQnfields(r) || PQgetisnull(r, row, col)) return std::nullopt;
  if (PQftype(r, col) != kBytea) return std::nullopt;
  return std::string_view(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

}  // namespace tolvane::data::db::postgis

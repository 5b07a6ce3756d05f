// The thin layer over libpq that the PostGIS code shares: owned results,
// typed binary parameters and cells, and libpq failures as DataError. Only
// the PostGIS sources include it.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"

namespace tolvane::data::db::postgis {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// A libpq failure: the error as the user reads it, and the SQLSTATE of a
// failed statement ("" when none).
struct PgError {
  DataError error;
  std::string state;
};

// Parameters sent in binary form with their types.
class Params {
 public:
  Params& text(std::string_view v);
  Params& int4(int32_t v);
  Params& float8(double v);
  Params& bytes(std::string_view v);
  int size() const { return static_cast<int>(values_.size()); }

 private:
  friend std::expected<Result, PgError> exec(PGconn*, const std::string&, const Params&);
  std::vector<std::string> values_;
  std::vector<Oid> types_;
};

// A statement that must succeed (tuples or a command); results come back in
// binary form.
std::expected<Result, PgError> exec(PGconn* conn, const std::string& sql, const Params& params = Params());
// Several simple statements in one text.
std::expected<void, PgError> exec_simple(PGconn* conn, const std::string& sql);

// The error of a failed result, or of the connection when there is none:
// the server's primary message alone, the Auth form for a refused or missing
// password.
PgError result_error(PGconn* conn, const PGresult* r);
PgError connection_error(PGconn* conn);

// Cells of a binary result; none for NULL or a type that doesn't read.
std::optional<int64_t> cell_i64(const PGresult* r, int row, int col);
std::optional<double> cell_f64(const PGresult* r, int row, int col);
std::optional<bool> cell_bool(const PGresult* r, int row, int col);
std::optional<std::string> cell_text(const PGresult* r, int row, int col);
std::optional<std::string_view> cell_bytes(const PGresult* r, int row, int col);

}  // namespace tolvane::data::db::postgis

#include "data/db/postgis/connection.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "data/db/passwords.hpp"
#include "data/db/postgis/client.hpp"
#include "data/db/url.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::db::postgis {
namespace {

constexpr std::string_view kTimeout = "120s";
// The built-in set of public roots: the system's bundle of well-known ones.
constexpr const char* kPublicRoots = "/etc/ssl/certs/ca-certificates.crt";
// A password file path that can never be opened, so the client never reads
// one on its own.
constexpr const char* kNoPassFile = "/dev/null/no-passfile";
// Sent when no password was found: an empty one would let the client take
// PGPASSWORD by itself, which only some callers allow. A server that asks for
// a password refuses it, and that refusal reads as the missing password.
constexpr const char* kNoPassword = "tolvane:no-password-given";

void ignore_notice(void*, const char*) {}

DataError the_connection(std::string text) { return DataError::message("the connection: " + std::move(text)); }

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::optional<uint16_t> read_port(std::string_view piece) {
  if (piece.empty()) return 5432;
  std::string_view d = piece;
  if (d.front() == '+') d.remove_prefix(1);
  if (d.empty() || d.size() > 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

bool is_ip(std::string_view s) {
  std::string t(s);
  unsigned char buf[16];
  return inet_pton(AF_INET, t.c_str(), buf) == 1 || inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

std::optional<int64_t> read_signed(std::string_view s) {
  s = text::trim(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

struct Requested {
  std::optional<std::string> tls_mode, root_cert;
};

std::expected<void, DataError> read_url(std::string_view address, ClientSettings& s, Requested& req) {
  size_t q = address.find('?');
  std::string base(address.substr(0, q));
  std::vector<std::string> kept;
  if (q != std::string_view::npos) {
    for (auto piece : split(address.substr(q + 1), '&')) {
      if (piece.empty()) continue;
      size_t eq = piece.find('=');
      std::string_view key = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      if (text::iequals_ascii(key, "sslmode")) {
        req.tls_mode = text::ascii_lower(value);
        continue;
      }
      if (text::iequals_ascii(key, "sslrootcert")) {
        req.root_cert = percent_decode(value);
        continue;
      }
      bool ignored = false;
      for (std::string_view k : {"sslcert", "sslkey", "sslcrl", "sslpassword", "passfile", "gssencmode", "sslcompression"})
        ignored |= text::iequals_ascii(key, k);
      if (!ignored) kept.emplace_back(piece);
    }
  }
  std::string url = base;
  for (size_t i = 0; i < kept.size(); ++i) url += (i ? "&" : "?") + kept[i];
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (!opts) {
    std::string m = err ? std::string(text::trim(err)) : std::string("out of memory");
    if (err) PQfreemem(err);
    return std::unexpected(the_connection(m));
  }
  std::expected<void, DataError> out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val) continue;
    std::string_view k = o->keyword, v = o->val;
    if (k == "host") {
      for (auto h : split(v, ','))
        if (!h.empty()) s.hosts.emplace_back(h);
    } else if (k == "hostaddr") {
      for (auto h : split(v, ','))
        if (is_ip(text::trim(h))) s.host_addresses.emplace_back(text::trim(h));
    } else if (k == "port") {
      for (auto p : split(v, ',')) {
        auto port = read_port(text::trim(p));
        if (!port) {
          out = std::unexpected(the_connection(fmt::format("port '{}'", text::trim(p))));
          break;
        }
        s.ports.push_back(*port);
      }
    } else if (k == "user") {
      s.user = std::string(v);
    } else if (k == "password") {
      s.password = std::string(v);
    } else if (k == "dbname") {
      s.database = std::string(v);
    } else if (k == "options") {
      s.options = std::string(v);
    } else if (k == "application_name") {
      s.application_name = std::string(v);
    } else if (k == "connect_timeout") {
      if (auto t = read_signed(v); t && *t > 0) s.connect_timeout = *t;
    } else if (k != "sslmode" && k != "sslrootcert" && k != "passfile" && k != "gssencmode") {
      s.other.emplace_back(std::string(k), std::string(v));
    }
  }
  PQconninfoFree(opts);
  return out;
}

std::expected<void, DataError> read_pairs(std::string_view address, ClientSettings& s, Requested& req) {
  for (auto& [raw_key, value] : parse_conninfo(trim(address))) {
    std::string key = text::ascii_lower(raw_key);
    if (key == "host") {
      for (auto h : split(value, ','))
        if (!h.empty()) s.hosts.emplace_back(h);
    } else if (key == "hostaddr") {
      for (auto h : split(value, ','))
        if (is_ip(text::trim(h))) s.host_addresses.emplace_back(text::trim(h));
    } else if (key == "port") {
      for (auto p : split(value, ',')) {
        std::string_view piece = text::trim(p);
        auto port = read_port(piece);
        if (!port) return std::unexpected(the_connection(fmt::format("port '{}'", piece)));
        s.ports.push_back(*port);
      }
    } else if (key == "user") {
      s.user = value;
    } else if (key == "dbname") {
      s.database = value;
    } else if (key == "options") {
      s.options = value;
    } else if (key == "application_name") {
      s.application_name = value;
    } else if (key == "password") {
      s.password = value;
    } else if (key == "sslmode") {
      req.tls_mode = text::ascii_lower(value);
    } else if (key == "sslrootcert") {
      req.root_cert = value;
    } else if (key == "connect_timeout") {
      if (auto t = read_signed(value); t && *t > 0) s.connect_timeout = *t;
    }
  }
  return {};
}

std::string first_host(const ClientSettings& s) {
  if (!s.hosts.empty()) return s.hosts.front();
  if (!s.host_addresses.empty()) return s.host_addresses.front();
  return "localhost";
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out;
}

// Every certificate block of a PEM file, or why not.
std::expected<void, DataError> check_root_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(root_certificate_error(path, std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(root_certificate_error(path, "the file can't be read"));
  std::string text = ss.str();
  size_t count = 0;
  size_t at = 0;
  while ((at = text.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos) {
    size_t end = text.find("-----END CERTIFICATE-----", at);
    if (end == std::string::npos) return std::unexpected(root_certificate_error(path, "a certificate block isn't closed"));
    ++count;
    at = end;
  }
  if (count == 0) return std::unexpected(root_certificate_error(path, "no certificates"));
  return {};
}

}  // namespace

DataError root_certificate_error(std::string_view path, std::string_view reason) {
  return DataError::message(fmt::format("sslrootcert {}: {}", path, reason));
}

std::expected<ReadAddress, DataError> read_address(std::string_view address) {
  ReadAddress out;
  ClientSettings& s = out.settings;
  Requested req;
  std::string_view t = trim(address);
  auto read = starts_with_ascii_ci(t, "postgres://") || starts_with_ascii_ci(t, "postgresql://")
                  ? read_url(t, s, req)
                  : read_pairs(t, s, req);
  if (!read) return std::unexpected(read.error());
  if (s.hosts.empty() && s.host_addresses.empty()) s.hosts.push_back(env_nonempty("PGHOST").value_or("localhost"));
  if (s.ports.empty())
    if (auto p = env_nonempty("PGPORT"))
      if (auto port = read_port(*p); port && !p->empty()) s.ports.push_back(*port);
  if (!s.user) {
    s.user = env_nonempty("PGUSER");
    if (!s.user) s.user = env_nonempty("USER");
    if (!s.user) s.user = env_nonempty("USERNAME");
    if (!s.user) s.user = "postgres";
  }
  if (!s.database) s.database = env_nonempty("PGDATABASE");
  if (!s.connect_timeout) s.connect_timeout = 10;
  if (!s.application_name) s.application_name = "Tarnwick";

  std::string mode = req.tls_mode ? *req.tls_mode : text::ascii_lower(env_nonempty("PGSSLMODE").value_or("prefer"));
  if (mode == "disable") {
    s.tls_mode = "disable";
  } else if (mode == "allow" || mode == "prefer") {
    s.tls_mode = "prefer";
    out.tls.kind = TlsChoice::Kind::NoCheck;
  } else if (mode == "require") {
    s.tls_mode = "require";
    out.tls.kind = TlsChoice::Kind::NoCheck;
  } else if (mode == "verify-ca" || mode == "verify-full") {
    s.tls_mode = "require";
    std::optional<std::string> root = req.root_cert ? req.root_cert : env_nonempty("PGSSLROOTCERT");
    if (!root || root->empty() || *root == "system") {
      out.tls.kind = TlsChoice::Kind::PublicRoots;
    } else {
      out.tls.kind = TlsChoice::Kind::RootFile;
      out.tls.path = *root;
    }
  } else {
    return std::unexpected(the_connection(fmt::format("sslmode '{}'", mode)));
  }
  return out;
}

std::optional<std::string> password_from_file(std::string_view file_text, const ClientSettings& s) {
  std::string host = first_host(s);
  std::string port = s.ports.empty() ? "5432" : std::to_string(s.ports.front());
  std::string user = s.user.value_or("");
  std::string database = s.database.value_or(user);
  const std::string wanted[4] = {host, port, database, user};
  for (auto line : split(file_text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view lead = text::trim(line);
    if (!lead.empty() && lead.front() == '#') continue;
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        if (i + 1 < line.size()) fields.back() += line[++i];
        continue;
      }
      if (c == ':' && fields.size() < 5) {
        fields.emplace_back();
        continue;
      }
      fields.back() += c;
    }
    if (fields.size() != 5) continue;
    bool match = true;
    for (size_t i = 0; i < 4; ++i) match &= fields[i] == "*" || fields[i] == wanted[i];
    if (match) return fields[4];
  }
  return std::nullopt;
}

std::expected<PGconn*, DataError> read_only_session(const ClientSettings& s, const TlsChoice& tls, bool writable) {
  auto masked = [&](DataError e) {
    if (s.password && !s.password->empty() && utf8::is_valid(*s.password)) return e.redact(*s.password);
    return e;
  };
  if (tls.kind == TlsChoice::Kind::RootFile)
    if (auto ok = check_root_file(tls.path); !ok) return std::unexpected(masked(ok.error()));
  std::vector<std::pair<std::string, std::string>> kv;
  if (!s.hosts.empty()) kv.emplace_back("host", joined(s.hosts));
  if (!s.host_addresses.empty()) kv.emplace_back("hostaddr", joined(s.host_addresses));
  if (!s.ports.empty()) {
    std::vector<std::string> ports;
    for (auto p : s.ports) ports.push_back(std::to_string(p));
    kv.emplace_back("port", joined(ports));
  }
  if (s.user) kv.emplace_back("user", *s.user);
  if (s.database) kv.emplace_back("dbname", *s.database);
  if (s.options) kv.emplace_back("options", *s.options);
  kv.emplace_back("application_name", s.application_name.value_or("Tarnwick"));
  kv.emplace_back("connect_timeout", std::to_string(s.connect_timeout.value_or(10)));
  kv.emplace_back("password", s.password && !s.password->empty() ? *s.password : kNoPassword);
  kv.emplace_back("passfile", kNoPassFile);
  kv.emplace_back("gssencmode", "disable");
  // Every text is read as UTF-8: a database kept in another encoding converts
  // its text on the way, instead of sending bytes that read as broken letters.
  kv.emplace_back("client_encoding", "UTF8");
  switch (tls.kind) {
    case TlsChoice::Kind::None: kv.emplace_back("sslmode", "disable"); break;
    case TlsChoice::Kind::NoCheck: kv.emplace_back("sslmode", s.tls_mode); break;
    case TlsChoice::Kind::PublicRoots:
      kv.emplace_back("sslmode", "verify-full");
      kv.emplace_back("sslrootcert", kPublicRoots);
      break;
    case TlsChoice::Kind::RootFile:
      kv.emplace_back("sslmode", "verify-full");
      kv.emplace_back("sslrootcert", tls.path);
      break;
  }
  for (const auto& o : s.other) {
    bool set = false;
    for (const auto& e : kv) set |= e.first == o.first;
    if (!set) kv.push_back(o);
  }
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : kv) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  Conn conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    DataError e = connection_error(conn.get()).error;
    if (e.kind == DataError::Kind::Auth && !(s.password && !s.password->empty()))
      e = DataError::auth(fmt::format("no password was given for user \"{}\"", s.user.value_or("")));
    return std::unexpected(masked(std::move(e)));
  }
  PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
  std::string batch = fmt::format("{}SET statement_timeout = '{}'; SET extra_float_digits = 3;",
                                  writable ? "" : "SET default_transaction_read_only = on; ", kTimeout);
  if (auto r = exec_simple(conn.get(), batch); !r) return std::unexpected(masked(r.error().error));
  return conn.release();
}

PgConnection::PgConnection(ClientSettings settings, TlsChoice tls, bool writable, PGconn* session)
    : settings_(std::move(settings)), tls_(std::move(tls)), writable_(writable), session_(session) {}

PgConnection::~PgConnection() {
  if (session_) PQfinish(session_);
}

std::expected<void, DataError> PgConnection::run(const std::function<std::expected<void, PgError>(PGconn*)>& op) {
  std::lock_guard lock(mutex_);
  auto mask = [&](DataError e) {
    if (settings_.password && !settings_.password->empty() && utf8::is_valid(*settings_.password))
      return e.redact(*settings_.password);
    return e;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!session_ || PQstatus(session_) != CONNECTION_OK) {
      if (session_) PQfinish(session_);
      session_ = nullptr;
      auto opened = read_only_session(settings_, tls_, writable_);
      if (!opened) return std::unexpected(opened.error());
      session_ = *opened;
    }
    auto r = op(session_);
    if (PQstatus(session_) != CONNECTION_OK) {
      PQfinish(session_);
      session_ = nullptr;
      if (attempt == 0 && !r) continue;
    }
    if (!r) return std::unexpected(mask(std::move(r.error().error)));
    return {};
  }
  return {};
}

namespace {

struct CacheEntry {
  std::string address;
  std::optional<std::string> password;
  bool writable;
  std::weak_ptr<PgConnection> connection;
};

std::mutex g_cache_mutex;
std::vector<CacheEntry>& cache() {
  static std::vector<CacheEntry> c;
  return c;
}

SharedConnection find_cached(std::string_view address, const std::optional<std::string>& password, bool writable) {
  auto& c = cache();
  std::erase_if(c, [](const CacheEntry& e) { return e.connection.expired(); });
  for (auto& e : c)
    if (e.address == address && e.password == password && e.writable == writable)
      if (auto live = e.connection.lock()) return live;
  return nullptr;
}

std::optional<std::string> password_file_text() {
  std::string path;
  if (const char* f = std::getenv("PGPASSFILE")) {
    path = f;
  } else if (auto appdata = env_nonempty("APPDATA")) {
    path = *appdata + "/postgresql/pgpass.conf";
  } else if (auto home = env_nonempty("HOME")) {
    path = *home + "/.pgpass";  // where the password file lives on this system
  } else {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace

std::expected<SharedConnection, DataError> connect(std::string_view address, bool environment_credentials,
                                                   bool writable) {
  auto read = read_address(address);
  if (!read) return std::unexpected(read.error());
  ClientSettings& s = read->settings;
  std::optional<std::string> found = lookup_session_password(address);
  if (!found && environment_credentials) found = password_from_environment("postgres");
  if (!found && environment_credentials)
    if (auto file = password_file_text()) found = password_from_file(*file, s);
  if (found) s.password = found;
  {
    std::lock_guard lock(g_cache_mutex);
    if (auto live = find_cached(address, found, writable)) return live;
  }
  auto session = read_only_session(s, read->tls, writable);
  if (!session) return std::unexpected(session.error());
  auto made = std::make_shared<PgConnection>(std::move(s), read->tls, writable, *session);
  std::lock_guard lock(g_cache_mutex);
  if (auto live = find_cached(address, found, writable)) return live;  // another thread was first
  cache().push_back(CacheEntry{std::string(address), found, writable, made});
  return made;
}

std::expected<void, PgError> read_transaction(PGconn* conn, const char* timeout,
                                              const std::function<std::expected<void, PgError>(PGconn*)>& op) {
  if (auto r = exec_simple(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !r) return r;
  auto body = [&]() -> std::expected<void, PgError> {
    if (timeout)
      if (auto r = exec_simple(conn, fmt::format("SET LOCAL statement_timeout = '{}'", timeout)); !r) return r;
    return op(conn);
  }();
  if (!body) {
    if (PQstatus(conn) == CONNECTION_OK) (void)exec_simple(conn, "ROLLBACK");
    return body;
  }
  return exec_simple(conn, "COMMIT");
}

std::expected<std::vector<SpatialColumn>, DataError> list_spatial_tables(PgConnection& c) {
  static const std::string kSql =
      "SELECT f_table_schema::text, f_table_name::text, f_geometry_column::text, srid, type::text, false FROM "
      "geometry_columns UNION ALL SELECT f_table_schema::text, f_table_name::text, f_geography_column::text, "
      "srid, type::text, true FROM geography_columns ORDER BY 1, 2, 3";
  std::vector<SpatialColumn> out;
  auto r = c.run([&](PGconn* conn) -> std::expected<void, PgError> {
    auto res = exec(conn, kSql);
    if (!res) return std::unexpected(res.error());
    out.clear();
    const PGresult* p = res->get();
    for (int i = 0; i < PQntuples(p); ++i) {
      auto schema = cell_text(p, i, 0), table = cell_text(p, i, 1), column = cell_text(p, i, 2);
      auto srid = cell_i64(p, i, 3);
      auto type = cell_text(p, i, 4);
      auto geography = cell_bool(p, i, 5);
      if (!schema || !table || !column || !srid || !type || !geography) continue;
      out.push_back(SpatialColumn{*schema, *table, *column, *type, static_cast<int32_t>(*srid), *geography, false});
    }
    return {};
  });
  if (!r) {
    if (r.error().kind == DataError::Kind::Message && r.error().text.find("geometry_columns") != std::string::npos)
      return std::unexpected(DataError::message("the database has no PostGIS (CREATE EXTENSION postgis adds it)"));
    return std::unexpected(r.error());
  }
  for (auto& e : out)
    e.shared = std::count_if(out.begin(), out.end(), [&](const SpatialColumn& o) {
                 return o.schema == e.schema && o.table == e.table;
               }) >= 2;
  return out;
}

std::expected<SpatialColumn, DataError> find_table(PgConnection& c, std::string_view label) {
  auto all = list_spatial_tables(c);
  if (!all) return std::unexpected(all.error());
  for (const auto& e : *all)
    if (text::iequals_ascii(table_label(e), label)) return e;
  for (const auto& e : *all)
    if (label_matches(e, label)) return e;
  return std::unexpected(DataError::message(fmt::format("no table '{}' with a geometry column", label)));
}

std::expected<std::vector<uint8_t>, DataError> column_dimensions(PgConnection& c, const SpatialColumn& column) {
  if (auto kind = geometry_kind_of_type(column.type_name)) return std::vector<uint8_t>{*kind};
  std::string g = geometry_column_sql(column);
  std::string sql = fmt::format("SELECT DISTINCT ST_Dimension({0}) FROM {1} WHERE {0} IS NOT NULL AND NOT ST_IsEmpty({0})",
                                g, qualified_table_sql(column));
  std::vector<uint8_t> out;
  auto r = c.run([&](PGconn* conn) -> std::expected<void, PgError> {
    out.clear();
    if (auto b = exec_simple(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !b) return b;
    auto fail = [&](PgError e) -> std::expected<void, PgError> {
      if (PQstatus(conn) == CONNECTION_OK) (void)exec_simple(conn, "ROLLBACK");
      return std::unexpected(std::move(e));
    };
    if (auto s = exec_simple(conn, "SET LOCAL statement_timeout = '10s'"); !s) return fail(s.error());
    auto res = exec(conn, sql);
    if (!res) {
      if (res.error().state != "57014") return fail(res.error());
      out = {0, 1, 2};
      return exec_simple(conn, "COMMIT");
    }
    for (int i = 0; i < PQntuples(res->get()); ++i) {
      auto d = cell_i64(res->get(), i, 0);
      if (!d || *d < 0 || *d > 3) continue;
      out.push_back(static_cast<uint8_t>(*d == 3 ? 2 : *d));
    }
    return exec_simple(conn, "COMMIT");
  });
  if (!r) return std::unexpected(r.error());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tolvane::data::db::postgis

#include "data/db/refs.hpp"

#include <filesystem>
#include <initializer_list>

#include <fmt/format.h>

#include "data/db/passwords.hpp"
#include "data/db/url.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::db {

std::optional<std::string_view> kind_text(DatabaseRef::Kind kind) {
  switch (kind) {
    case DatabaseRef::Kind::Postgres: return "postgres";
    case DatabaseRef::Kind::Mysql: return "mysql";
    case DatabaseRef::Kind::Sqlserver: return "sqlserver";
    case DatabaseRef::Kind::File: break;
  }
  return std::nullopt;
}

namespace {

// The query of `url` without the pieces whose key is in `keys`; the decoded
// value of the last such piece of the highest-ranked key goes to `value`.
std::string drop_query_keys(std::string_view url, std::initializer_list<std::string_view> keys,
                            std::optional<std::string>& value) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string kept;
  std::string_view query = url.substr(q + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    bool hit = false;
    for (auto k : keys) hit |= text::iequals_ascii(piece.substr(0, eq), k);
    if (hit) {
      value = percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      continue;
    }
    if (!kept.empty()) kept += '&';
    kept += piece;
  }
  return std::string(url.substr(0, q)) + (kept.empty() ? "" : "?" + kept);
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  std::string prefix(text.substr(0, sep + 3));
  std::optional<std::string> info_password;
  if (auto at = userinfo_end(rest)) {
    std::string_view info = rest.substr(0, *at);
    size_t colon = info.find(':');
    if (colon != std::string_view::npos) {
      info_password = percent_decode(info.substr(colon + 1));
      info = info.substr(0, colon);
    }
    prefix += std::string(info) + "@";
    rest = rest.substr(*at + 1);
  }
  std::optional<std::string> first, second;
  std::string host = drop_query_keys(rest, {"password", "pass"}, first);
  host = drop_query_keys(host, {"pwd", "passwd"}, second);
  UrlParts out;
  out.address = prefix + host;
  out.password = info_password ? info_password : first ? first : second;
  return out;
}

ResolvedText resolve_reference(std::string_view text) {
  std::string_view t = trim(text);
  static constexpr std::string_view kPassword[] = {"password"};
  if (starts_with_ascii_ci(t, "mssql://") || starts_with_ascii_ci(t, "mysql://") ||
      starts_with_ascii_ci(t, "mariadb://")) {
    if (auto parts = parse_url_parts(t))
      return {{starts_with_ascii_ci(t, "mssql://") ? DatabaseRef::Kind::Sqlserver : DatabaseRef::Kind::Mysql,
               std::move(parts->address)},
              std::move(parts->password)};
  }
  if (t.size() >= 9 && starts_with_ascii_ci(t, "postgres:") && t.substr(9, 2) != "//") {
    PasswordSplit split = take_password(trim(t.substr(9)), kPassword);
    return {{DatabaseRef::Kind::Postgres, std::move(split.text)}, std::move(split.password)};
  }
  if (starts_with_ascii_ci(t, "postgresql://") || starts_with_ascii_ci(t, "postgres://")) {
    PasswordSplit split = take_password(t, kPassword);
    return {{DatabaseRef::Kind::Postgres, std::move(split.text)}, std::move(split.password)};
  }
  return {{DatabaseRef::Kind::File, std::string(t)}, std::nullopt};
}

DatabaseRef resolve_connection(std::string_view text) {
  ResolvedText r = resolve_reference(text);
  if (r.password) remember_session_password(r.ref.address, *r.password);
  return std::move(r.ref);
}

std::string connection_address(const DatabaseRef& ref) {
  switch (ref.kind) {
    case DatabaseRef::Kind::File: {
      std::string out;
      for (size_t i = 0; i < ref.address.size();) {
        auto d = utf8::decode(ref.address, i);
        utf8::append(out, d.cp);
        i += d.len;
      }
      return out;
    }
    case DatabaseRef::Kind::Postgres:
      return ref.address.find("://") != std::string::npos ? ref.address : "postgres:" + ref.address;
    case DatabaseRef::Kind::Mysql:
    case DatabaseRef::Kind::Sqlserver: return ref.address;
  }
  return ref.address;
}

namespace {

std::optional<std::string> database_from_url(std::string_view address) {
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (auto at = userinfo_end(rest)) rest = rest.substr(*at + 1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(slash + 1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return percent_decode(name);
}

}  // namespace

std::string connection_database_name(const DatabaseRef& ref) {
  switch (ref.kind) {
    case DatabaseRef::Kind::File: {
      std::filesystem::path p(ref.address);
      std::string name = p.filename().string();
      if (name.empty() || !utf8::is_valid(name)) return "database";
      size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) return name;
      return name.substr(0, dot);
    }
    case DatabaseRef::Kind::Postgres: {
      if (auto name = dbname_of_pairs(parse_conninfo(ref.address))) return *name;
      std::string_view a = ref.address;
      size_t slash = a.rfind('/');
      std::string_view tail = slash == std::string_view::npos ? a : a.substr(slash + 1);
      return std::string(tail.substr(0, tail.find('?')));
    }
    case DatabaseRef::Kind::Mysql: return database_from_url(ref.address).value_or("mysql");
    case DatabaseRef::Kind::Sqlserver: return database_from_url(ref.address).value_or("sqlserver");
  }
  return "database";
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quote_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string table_label(const TableEntry& e) {
  std::string label = e.default_schema ? e.table : fmt::format("{}.{}", e.schema, e.table);
  if (e.several_columns) label = fmt::format("{}:{}", label, e.column);
  return label;
}

}  // namespace tolvane::data::db

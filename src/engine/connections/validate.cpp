#include "engine/connections/validate.hpp"

#include <fmt/format.h>

#include "data/db/refs.hpp"
#include "data/s3/address.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "data/web/fetch_gate.hpp"
#include "engine/sources/addresses.hpp"

namespace tolvane::engine::connections {
namespace {

constexpr std::string_view kKinds[] = {"postgres", "mysql", "sqlserver", "service", "wms",  "wmts", "wfs",
                                       "wcs",      "ogcapi", "arcgis",   "csw",     "stac", "s3"};
constexpr std::string_view kCredentialModes[] = {"keys", "profile", "environment", "none"};

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = data::utf8::decode(s, i);
    if (is_control(d.cp)) return true;
    i += d.len;
  }
  return false;
}

std::string joined(std::span<const std::string_view> items) {
  std::string out;
  for (auto s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

bool bucket_name_ok(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return alnum(b.front()) && alnum(b.back());
}

// A URL with a host after "://" (user information, when present, ends at the
// last '@' before the path).
bool has_url_host(std::string_view a) {
  size_t s = a.find("://");
  if (s == std::string_view::npos) return false;
  std::string_view rest = a.substr(s + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return !rest.empty();
}

}  // namespace

bool is_database_kind(std::string_view kind) { return kind == "postgres" || kind == "mysql" || kind == "sqlserver"; }

bool has_id_form(std::string_view name) {
  if (name.size() < 2 || (name[0] != 'c' && name[0] != 'C')) return false;
  for (char c : name.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string clean_label(std::string_view text) {
  std::string_view t = data::text::trim(text);
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < t.size() && kept < kMaxLabelChars;) {
    auto d = data::utf8::decode(t, i);
    if (!is_control(d.cp)) {
      out.append(t.substr(i, d.len));
      ++kept;
    }
    i += d.len;
  }
  return out;
}

std::optional<std::string> database_kind_of_address(std::string_view address) {
  std::string_view a = data::text::trim(address);
  std::string low = data::text::ascii_lower(a);
  if ((low.starts_with("mysql://") || low.starts_with("mariadb://")) && has_url_host(a)) return "mysql";
  if (low.starts_with("mssql://")) return "sqlserver";
  if (low.starts_with("postgres:") || low.starts_with("postgresql:")) return "postgres";
  return std::nullopt;
}

std::string connection_text(std::string_view kind, std::string_view address) {
  if (kind == "postgres" && address.find("://") == std::string_view::npos) return "postgres:" + std::string(address);
  return std::string(address);
}

std::optional<DatabaseIdentity> resolve_database(std::string_view address) {
  data::db::ResolvedText r = data::db::resolve_reference(address);
  auto kind = data::db::kind_text(r.ref.kind);
  if (!kind) return std::nullopt;
  return DatabaseIdentity{std::string(*kind), std::move(r.ref.address)};
}

std::expected<std::optional<std::string>, std::string> parse_s3_endpoint(std::string_view text) {
  if (data::text::trim(text).empty()) return std::optional<std::string>();
  auto e = data::s3::parse_endpoint(text);
  if (!e) return std::unexpected(e.error());
  return std::optional<std::string>(std::move(*e));
}

std::expected<Validated, std::string> validate(Connection c) {
  bool known = false;
  for (auto k : kKinds) known |= k == c.kind;
  if (!known) return std::unexpected(fmt::format("unknown kind '{}' ({})", c.kind, joined(kKinds)));

  std::string trimmed(data::text::trim(c.address));
  if (trimmed.size() > 2048 || has_control(trimmed))
    return std::unexpected(
        std::string("a connection address must be at most 2048 bytes and contain no control characters"));
  std::string address = sources::redact_address(trimmed);
  const bool stripped = address != trimmed;
  c.address = address;

  if (is_database_kind(c.kind)) {
    auto k = database_kind_of_address(c.address);
    if (c.address.empty() || !k || *k != c.kind)
      return std::unexpected(fmt::format(
          "'{}' isn't a {} address (postgres:host=… dbname=… user=…, mysql://user@host/db, mssql://user@host/db)",
          c.address, c.kind));
  } else {
    std::string low = data::text::ascii_lower(c.address);
    bool web = low.starts_with("http://") || low.starts_with("https://");
    if (!web && !(c.kind == "s3" && c.address.empty()))
      return std::unexpected(fmt::format("a {} connection needs an http:// or https:// address", c.kind));
  }

  c.name = clean_label(c.name);
  if (c.name.empty())
    c.name = c.kind == "s3" && c.address.empty() ? "AWS S3" : sources::name_from_address(c.address);
  c.group = clean_label(c.group);
  if (c.kind != "s3") c.saved_keys = false;
  if (!is_database_kind(c.kind)) c.remembered = false;

  if (c.kind != "s3") {
    if (!c.options.empty()) return std::unexpected(fmt::format("{} connections take no options", c.kind));
  } else {
    for (auto& [key, value] : c.options) {
      if (key == "credentials") {
        bool ok = value.empty();
        for (auto m : kCredentialModes) ok |= value == m;
        if (!ok) return std::unexpected(fmt::format("credentials must be one of {}", joined(kCredentialModes)));
      } else if (key == "region" || key == "profile") {
        size_t max = key == "region" ? 64 : 200;
        if (data::utf8::char_count(value) > max || has_control(value))
          return std::unexpected(
              fmt::format("{} must be at most {} characters and contain no control characters", key, max));
      } else if (key == "buckets") {
        if (value.empty()) continue;
        std::string out;
        std::string_view rest = value;
        while (true) {
          size_t comma = rest.find(',');
          std::string_view piece = data::text::trim(rest.substr(0, comma));
          if (!bucket_name_ok(piece)) return std::unexpected(std::string("invalid S3 bucket name"));
          if (!out.empty()) out += ',';
          out += piece;
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        value = out;
      } else {
        return std::unexpected(
            fmt::format("'{}' isn't an S3 connection option (region, buckets, credentials, profile)", key));
      }
    }
    auto cred = c.options.find("credentials");
    if (cred == c.options.end() || cred->second != "profile") c.options.erase("profile");
    std::erase_if(c.options, [](const auto& kv) { return kv.second.empty(); });
  }
  return Validated{std::move(c), stripped};
}

}  // namespace tolvane::engine::connections

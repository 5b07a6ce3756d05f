#include "engine/sources/addresses.hpp"

#include "data/source/credentials.hpp"
#include "data/s3/saved_address.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::engine::sources {
namespace {

std::string lower_ascii(std::string_view s) { return data::credentials::ascii_lower(s); }


// Offset just after the "@" that ends the user-info of the part after "://",
// i.e. the last "@" before the first "/", "?" or "#"; 0 when there is none.
size_t userinfo_end(std::string_view rest) {
  size_t stop = rest.find_first_of("/?#");
  std::string_view head = rest.substr(0, stop);
  size_t at = head.rfind('@');
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string cut_fragment(std::string_view s) { return std::string(s.substr(0, s.find('#'))); }

// scheme://user:password@host… keeps the user name and drops the password;
// secret query values are hidden.
std::string without_password(std::string_view address) {
  size_t scheme = address.find("://");
  std::string out(address);
  if (scheme != std::string_view::npos) {
    std::string_view rest = address.substr(scheme + 3);
    size_t end = userinfo_end(rest);
    if (end != 0) {
      std::string_view info = rest.substr(0, end - 1);
      std::string_view user = info.substr(0, info.find(':'));
      out = std::string(address.substr(0, scheme + 3));
      if (!user.empty()) out += std::string(user) + "@";
      out += rest.substr(end);
    }
  }
  data::credentials::redact_url_secrets(out);
  return out;
}

// key=value connection texts lose the values of secret keys.
std::string without_secret_pairs(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(i, end - i);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && data::credentials::is_secret_parameter(item.substr(0, eq)))
      out += std::string(item.substr(0, eq + 1));
    else
      out += std::string(item);
    if (end < text.size()) out.push_back(text[end]);
    i = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_wrapped_address(
    std::string_view address) {
  size_t prefix = 0;
  if (address.size() >= 8 && address.substr(0, 8) == "pmtiles:")
    prefix = 8;
  else if (address.substr(0, 4) == "cog:")
    prefix = 4;
  else
    return std::nullopt;
  size_t at = address.find('@', prefix);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{address.substr(0, at + 1), address.substr(at + 1)};
}

std::string redact_address(std::string_view address) {
  if (address.starts_with(data::s3_address::kMarker)) {
    size_t hash = address.find('#');
    std::string_view body = address.substr(0, hash);
    std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : address.substr(hash);
    if (auto saved = data::s3_address::parse_saved(body); saved && *saved) {
      auto shown = data::s3_address::format_saved((*saved)->key, (*saved)->name, redact_address((*saved)->target));
      if (shown) return *shown + std::string(fragment);
    }
  }
  if (auto wrapped = split_wrapped_address(address);
      wrapped && wrapped->second.size() > 10 && wrapped->second.substr(0, 11) == "tolvane-s3:")
    return std::string(wrapped->first) + redact_address(wrapped->second);
  std::string_view trimmed = data::text::trim(address);
  std::string low = lower_ascii(trimmed);
  if (low.starts_with("mysql://") || low.starts_with("mariadb://") || low.starts_with("mssql://"))
    return without_password(trimmed);
  if (low.starts_with("postgres:") || low.starts_with("postgresql:") || low.starts_with("pg:")) {
    if (trimmed.find("://") != std::string_view::npos) return without_password(trimmed);
    return without_secret_pairs(trimmed);
  }
  size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) {
    std::string_view rest = address.substr(scheme + 3);
    std::string out = std::string(address.substr(0, scheme + 3)) +
                      cut_fragment(rest.substr(userinfo_end(rest)));
    data::credentials::redact_url_secrets(out);
    return out;
  }
  return std::string(address);
}

std::optional<std::string> address_without_credentials(std::string_view address) {
  // A saved storage address loses the login key it carries (a key lives only
  // as long as the process that issued it) and its target's credentials.
  if (auto saved = data::s3_address::parse_saved(address)) {
    if (!*saved) return std::nullopt;
    const auto& parts = **saved;
    std::string_view key = parts.key == data::s3_address::kZeroKey ? parts.key : std::string_view{};
    auto target = address_without_credentials(parts.target);
    if (key == parts.key && !target) return std::nullopt;
    auto clean = data::s3_address::format_saved(key, parts.name, target ? *target : std::string(parts.target));
    if (!clean) return std::nullopt;
    return std::move(*clean);
  }
  if (auto wrapped = split_wrapped_address(address)) {
    std::string_view inner = wrapped->second;
    size_t hash = inner.find('#');
    auto clean = address_without_credentials(inner.substr(0, hash));
    if (!clean) return std::nullopt;
    std::string fragment = hash == std::string_view::npos ? "" : std::string(inner.substr(hash));
    return std::string(wrapped->first) + *clean + fragment;
  }
  std::string_view test = address;
  if (test.starts_with("tolvane-anonymous:")) test.remove_prefix(18);
  size_t scheme = test.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view name = test.substr(0, scheme);
  if (!data::text::iequals_ascii(name, "s3") && !data::text::iequals_ascii(name, "http") &&
      !data::text::iequals_ascii(name, "https"))
    return std::nullopt;
  size_t at = address.find("://");
  std::string_view rest = address.substr(at + 3);
  std::string candidate =
      std::string(address.substr(0, at + 3)) + cut_fragment(rest.substr(userinfo_end(rest)));
  data::credentials::redact_url_secrets(candidate);
  if (candidate == address) return std::nullopt;
  return candidate;
}

std::string name_from_address(std::string_view address) {
  std::string_view s = address.substr(0, address.find_first_of("?#"));
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  size_t slash = s.find_last_of("/\\");
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  size_t dot = s.rfind('.');
  if (dot != std::string_view::npos && dot != 0) s = s.substr(0, dot);
  std::string name(data::utf8::first_chars(s, 80));
  if (name.empty()) name = std::string(data::utf8::first_chars(address, 80));
  return name;
}

bool looks_like_token(std::string_view text) {
  std::string_view t = data::text::trim(text);
  if (data::utf8::char_count(t) < 20) return false;
  for (char c : t)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
  auto kind = [](char c) {
    if (c >= 'a' && c <= 'z') return 1;
    if (c >= 'A' && c <= 'Z') return 2;
    if (c >= '0' && c <= '9') return 3;
    return 0;
  };
  size_t letters_digits = 0, changes = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    int k = kind(t[i]);
    if (k == 0) continue;
    ++letters_digits;
    if (i + 1 < t.size()) {
      int n = kind(t[i + 1]);
      if (n != 0 && n != k && !(k == 2 && n == 1)) ++changes;
    }
  }
  return 10 * changes >= 3 * letters_digits;
}

}  // namespace tolvane::engine::sources

namespace tolvane::engine::project {

std::optional<std::string> check_no_pending_downloads(const Map& map) {
  constexpr std::string_view kPending = "ambrel-pending:";
  bool pending = false;
  for (const auto& l : map.layers)
    if ((l.dataset.source && l.dataset.source->starts_with(kPending)) ||
        (l.source && l.source->path && l.source->path->starts_with(kPending)))
      pending = true;
  for (const auto& t : map.tiles)
    if (t.id.starts_with(kPending)) pending = true;
  if (!pending) return std::nullopt;
  return "Ambrel layers are still downloading; wait for them to finish before saving";
}

}  // namespace tolvane::engine::project

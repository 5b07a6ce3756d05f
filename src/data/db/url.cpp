#include "data/db/url.hpp"

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::db {
namespace {

// The white-space character starting at byte i, as its length, or 0.
size_t space_at(std::string_view s, size_t i) {
  auto d = utf8::decode(s, i);
  return utf8::is_white_space(d.cp) ? d.len : 0;
}

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t n = space_at(s, i);
    if (!n) break;
    i += n;
  }
  return i;
}

bool key_in(std::string_view key, std::span<const std::string_view> keys) {
  for (auto k : keys)
    if (text::iequals_ascii(key, k)) return true;
  return false;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split_query(std::string_view q) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    if (amp > start) out.push_back(q.substr(start, amp - start));
    start = amp + 1;
  }
  return out;
}

bool is_keyword(std::string_view key) {
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string_view piece_key(std::string_view piece) { return piece.substr(0, piece.find('=')); }

}  // namespace

std::string_view trim(std::string_view t) { return text::trim(t); }

bool starts_with_ascii_ci(std::string_view t, std::string_view prefix) {
  return t.size() >= prefix.size() && text::iequals_ascii(t.substr(0, prefix.size()), prefix);
}

std::vector<Pair> parse_conninfo(std::string_view s) {
  std::vector<Pair> pairs;
  size_t i = 0;
  while (true) {
    i = skip_space(s, i);
    if (i >= s.size()) break;
    size_t k = i;
    while (i < s.size() && s[i] != '=' && !space_at(s, i)) i += utf8::decode(s, i).len;
    std::string key(s.substr(k, i - k));
    i = skip_space(s, i);
    if (i >= s.size() || s[i] != '=') break;
    i = skip_space(s, i + 1);
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '\\') {
          if (i + 1 < s.size()) value += s[i + 1];
          i += 2;
          continue;
        }
        if (s[i] == '\'') {
          closed = true;
          ++i;
          break;
        }
        value += s[i++];
      }
      if (!closed) break;
    } else {
      while (i < s.size() && !space_at(s, i)) {
        if (s[i] == '\\') {
          if (i + 1 < s.size()) {
            size_t n = utf8::decode(s, i + 1).len;
            value.append(s.substr(i + 1, n));
            i += 1 + n;
          } else {
            ++i;
          }
          continue;
        }
        value += s[i++];
      }
    }
    // Keywords are plain names; anything else (an address before "=") ends
    // the pairs as a bare word does, so the pairs written back never read as
    // an address.
    if (key.empty() || !is_keyword(key)) break;
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

std::vector<std::string> write_pairs(std::span<const Pair> pairs) {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs) {
    // Every white space the reader splits at is quoted too (a line break or a
    // no-break space), or the value would read back as several keywords.
    bool quote = v.empty() || v.find_first_of("'\\") != std::string::npos;
    for (size_t i = 0; !quote && i < v.size(); i += utf8::decode(v, i).len) quote = space_at(v, i) != 0;
    if (!quote) {
      out.push_back(k + "=" + v);
      continue;
    }
    std::string q;
    for (char c : v) {
      if (c == '\\') q += "\\\\";
      else if (c == '\'') q += "\\'";
      else q += c;
    }
    out.push_back(k + "='" + q + "'");
  }
  return out;
}

std::string join_pairs(std::span<const Pair> pairs) {
  std::string out;
  for (const auto& t : write_pairs(pairs)) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

std::optional<std::string> dbname_of_pairs(std::vector<Pair> pairs) {
  for (auto& [k, v] : pairs)
    if (k == "dbname") return std::move(v);
  return std::nullopt;
}

std::string percent_decode(std::string_view t) {
  std::string bytes;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 2 < t.size() && hex(t[i + 1]) >= 0 && hex(t[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2]));
      i += 2;
    } else {
      bytes += t[i];
    }
  }
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    auto d = utf8::decode(bytes, i);
    utf8::append(out, d.cp);
    i += d.len;
  }
  return out;
}

PasswordSplit take_query_password(std::string_view t, std::span<const std::string_view> extra) {
  size_t q = t.find('?');
  if (q == std::string_view::npos) return {std::string(t), std::nullopt};
  PasswordSplit out;
  std::string kept;
  for (auto piece : split_query(t.substr(q + 1))) {
    std::string_view key = piece_key(piece);
    if (text::iequals_ascii(key, "password")) {
      size_t eq = piece.find('=');
      out.password = percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      continue;
    }
    if (key_in(key, extra)) continue;
    if (!kept.empty()) kept += '&';
    kept += piece;
  }
  out.text = std::string(t.substr(0, q));
  if (!kept.empty()) out.text += "?" + kept;
  return out;
}

std::optional<size_t> userinfo_end(std::string_view rest) {
  size_t end = rest.find_first_of("#/?");
  if (end == std::string_view::npos) end = rest.size();
  std::string_view authority = rest.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) return at;
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon + 1 >= authority.size()) return std::nullopt;
  std::string_view after = authority.substr(colon + 1);
  size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  if (digits == after.size()) return std::nullopt;
  if (digits > 0 && after[digits] == ',') return std::nullopt;
  if (!rest.empty() && rest[0] == '[') return std::nullopt;
  size_t last = rest.rfind('@');
  if (last != std::string_view::npos && last >= end) return last;
  return std::nullopt;
}

PasswordSplit take_password(std::string_view t, std::span<const std::string_view> extra) {
  if (starts_with_ascii_ci(t, "postgresql://") || starts_with_ascii_ci(t, "postgres://")) {
    size_t sep = t.find("://");
    std::string_view scheme = t.substr(0, sep);
    std::string_view rest = t.substr(sep + 3);
    std::optional<size_t> at = userinfo_end(rest);
    if (!at) {
      size_t end = rest.find_first_of("#/?");
      if (end == std::string_view::npos) end = rest.size();
      size_t qmark = rest.find('?');
      std::string_view before_query = rest.substr(0, qmark);
      size_t last = before_query.rfind('@');
      if (last != std::string_view::npos && last >= end) at = last;
    }
    PasswordSplit out;
    if (at) {
      std::string_view info = rest.substr(0, *at);
      std::string_view host = rest.substr(*at + 1);
      host = host.substr(0, host.find('#'));
      PasswordSplit cleaned = take_query_password(host, extra);
      size_t colon = info.find(':');
      if (colon != std::string_view::npos) {
        out.password = percent_decode(info.substr(colon + 1));
        out.text = std::string(scheme) + "://" + std::string(info.substr(0, colon)) + "@" + cleaned.text;
      } else {
        out.password = std::move(cleaned.password);
        out.text = std::string(scheme) + "://" + std::string(info) + "@" + cleaned.text;
      }
      return out;
    }
    PasswordSplit cleaned = take_query_password(rest.substr(0, rest.find('#')), extra);
    out.text = std::string(scheme) + "://" + cleaned.text;
    out.password = std::move(cleaned.password);
    return out;
  }
  PasswordSplit out;
  std::vector<Pair> kept;
  for (auto& p : parse_conninfo(t)) {
    if (text::iequals_ascii(p.first, "password")) {
      out.password = std::move(p.second);
      continue;
    }
    if (key_in(p.first, extra)) continue;
    kept.push_back(std::move(p));
  }
  out.text = join_pairs(kept);
  return out;
}

std::optional<std::string> redact_postgres_reference(std::string_view text) {
  std::string_view t = trim(text);
  if (starts_with_ascii_ci(t, "postgresql://") || starts_with_ascii_ci(t, "postgres://")) {
    static constexpr std::string_view kOne[] = {"password"};
    std::string cleaned = take_password(t, kOne).text;
    size_t q = cleaned.find('?');
    if (q == std::string::npos) return cleaned;
    std::string kept;
    for (auto piece : split_query(std::string_view(cleaned).substr(q + 1))) {
      std::string_view key = piece_key(piece);
      if (text::iequals_ascii(key, "password") || text::iequals_ascii(key, "passfile") ||
          text::iequals_ascii(key, "sslpassword"))
        continue;
      if (!kept.empty()) kept += '&';
      kept += piece;
    }
    std::string out = cleaned.substr(0, q);
    if (!kept.empty()) out += "?" + kept;
    return out;
  }
  for (std::string_view prefix : {std::string_view("postgresql:"), std::string_view("postgres:"), std::string_view("pg:")}) {
    if (!starts_with_ascii_ci(t, prefix)) continue;
    static constexpr std::string_view kThree[] = {"password", "sslpassword", "passfile"};
    std::string cleaned = take_password(trim(t.substr(prefix.size())), kThree).text;
    if (cleaned.empty()) return std::nullopt;
    return "postgres:" + cleaned;
  }
  return std::nullopt;
}

}  // namespace tolvane::data::db

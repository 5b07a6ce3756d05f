#include "tiles/remote/fetch_error.hpp"

#include <fmt/format.h>

#include <array>

#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles::remote {
namespace {

constexpr std::array<std::string_view, 13> kKept = {
    "server",         "content-type",      "www-authenticate", "retry-after",      "cf-ray",
    "cf-mitigated",   "x-iinfo",           "x-sucuri-id",      "x-sucuri-block",   "x-amzn-waf-action",
    "x-amzn-requestid", "x-amz-cf-id",     "x-request-id"};

bool is_space(char32_t c) { return data::utf8::is_white_space(c); }

// Valid UTF-8 with every invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto d = data::utf8::decode(s, i);
    if (d.cp == 0xFFFD && !(d.len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) data::utf8::append(out, 0xFFFD);
    else out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

bool tag_at(std::string_view lower, size_t lt, std::string_view name) {
  if (lower.substr(lt + 1, name.size()) != name) return false;
  size_t after = lt + 1 + name.size();
  if (after >= lower.size()) return true;
  char c = lower[after];
  return c == '/' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string strip_markup(std::string_view text, std::string_view lower) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      out += text[i++];
      continue;
    }
    size_t end;
    if (tag_at(lower, i, "script")) {
      end = lower.find("</script>", i);
      if (end == std::string_view::npos) break;
      end += 9;
    } else if (tag_at(lower, i, "style")) {
      end = lower.find("</style>", i);
      if (end == std::string_view::npos) break;
      end += 8;
    } else {
      end = lower.find('>', i);
      if (end == std::string_view::npos) break;
      end += 1;
    }
    out += ' ';
    i = end;
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

FetchError FetchError::from_message(std::string message) {
  FetchError e;
  auto status = status_from_error(message);
  if (status && *status >= 400) {
    e.kind = FetchErrorKind::Http;
    e.status = *status;
  }
  e.message = std::move(message);
  return e;
}

bool is_diagnostic_header(std::string_view lower_name) {
  for (auto k : kKept)
    if (k == lower_name) return true;
  return false;
}

std::string clean_excerpt(std::string_view text) {
  std::string out;
  bool pending_space = false;
  size_t chars = 0;
  std::string cut;
  for (size_t i = 0; i < text.size();) {
    auto d = data::utf8::decode(text, i);
    char32_t c = d.cp;
    if (c < 32 || (c >= 127 && c <= 159) || is_space(c)) {
      pending_space = !out.empty();
      i += d.len;
      continue;
    }
    auto add = [&](char32_t cp, std::string_view raw) {
      ++chars;
      if (chars == 200) cut = out;
      if (cp == 0xFFFD) data::utf8::append(out, cp);
      else out.append(raw);
    };
    if (pending_space) {
      add(' ', " ");
      pending_space = false;
    }
    add(c, text.substr(i, d.len));
    i += d.len;
  }
  if (chars > 200) return cut + "…";
  return out;
}

std::string decode_entities(std::string t) {
  replace_all(t, "&amp;", "&");
  replace_all(t, "&lt;", "<");
  replace_all(t, "&gt;", ">");
  replace_all(t, "&quot;", "\"");
  replace_all(t, "&#39;", "'");
  replace_all(t, "&#x27;", "'");
  replace_all(t, "&nbsp;", " ");
  replace_all(t, "&#8212;", "\u2014");
  replace_all(t, "&mdash;", "\u2014");
  return t;
}

FetchError http_error_details(std::vector<uint8_t> body_bytes, uint16_t status, const Headers& headers,
                              std::string_view body) {
  ErrorDetails details;
  bool html = false;
  for (auto name : kKept) {
    for (const auto& [n, v] : headers) {
      if (!data::text::iequals_ascii(n, name)) continue;
      details.headers.emplace_back(std::string(name), clean_excerpt(v));
      if (name == "content-type" && data::text::ascii_lower(v).find("html") != std::string::npos) html = true;
      break;
    }
  }
  std::string text = lossy_utf8(body.substr(0, std::min<size_t>(body.size(), 16384)));
  size_t lead = 0;
  while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t' || text[lead] == '\n' || text[lead] == '\r' ||
                                text[lead] == '\f' || text[lead] == '\v'))
    ++lead;
  std::string excerpt;
  if (html || (lead < text.size() && text[lead] == '<')) {
    std::string lower = data::text::ascii_lower(text);
    size_t open = lower.find("<title");
    size_t close = open == std::string::npos ? std::string::npos : lower.find("</title>", open);
    std::string source;
    if (close != std::string::npos) {
      std::string_view inner = std::string_view(text).substr(open + 6, close - open - 6);
      size_t gt = inner.find('>');
      source = gt == std::string_view::npos ? std::string() : std::string(inner.substr(gt + 1));
    } else {
      source = strip_markup(text, lower);
    }
    excerpt = clean_excerpt(decode_entities(std::move(source)));
  } else {
    excerpt = clean_excerpt(text);
  }
  if (!excerpt.empty()) details.excerpt = std::move(excerpt);
  FetchError e;
  e.body = std::move(body_bytes);
  e.message = fmt::format("http status: {}", status);
  e.details = std::move(details);
  e.kind = FetchErrorKind::Http;
  e.status = status;
  return e;
}

void record_fetch_failure(const FetchRecord& record, const FetchError& error) {
  if (error.message == kDropped) return;
  std::string_view base = base_address(record.address);
  if (record.status) {
    for (uint16_t q : record.quiet_statuses)
      if (q == *record.status) {
        data::diagnostics::note_expected_absence(record.capture, record.method, base, q);
        return;
      }
  }
  std::string details;
  std::string_view a = parse_download_prefix(record.address).rest;
  auto tail = parse_tail_marker(a);
  auto range = parse_range_marker(tail.rest);
  if (range.range) details += fmt::format("Range: bytes={}-{}\n", range.range->first, range.range->second);
  else if (tail.tail) details += fmt::format("Range: bytes=-{}\n", *tail.tail);
  if (error.details)
    for (const auto& [n, v] : error.details->headers)
      if (is_diagnostic_header(n)) details += data::diagnostics::sanitize(fmt::format("{}: {}", n, v)) + "\n";
  uint8_t cause = 3;
  if (error.kind == FetchErrorKind::Network) cause = 1;
  else if (error.kind == FetchErrorKind::Timeout) cause = 2;
  else if (record.status && *record.status > 299) cause = 0;
  auto elapsed = std::chrono::steady_clock::now() - record.started;
  uint64_t ms = elapsed.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  data::diagnostics::NetworkDetails net;
  net.duration_ms = ms;
  net.address = std::string(base);
  net.method = record.method;
  net.status = record.status;
  net.cause = cause;
  data::diagnostics::record_network_failure(record.capture, "Network", error.message, details, std::move(net));
}

}  // namespace tolvane::tiles::remote

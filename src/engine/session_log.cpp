#include "engine/session_log.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/redaction.hpp"
#include "data/utf8.hpp"

namespace tolvane::engine {
namespace {

constexpr std::string_view kEllipsis = "…";
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

bool is_plugin_id(std::string_view id) { return id.size() >= 7 && id.substr(0, 7) == "plugin:"; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Unicode White_Space.
bool is_space_cp(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Letters and digits as words see them: ASCII ones, and every non-ASCII
// character that is not white space or common punctuation.
bool is_alnum_cp(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (is_space_cp(c) || c == 0xFFFD) return false;
  if (c >= 0x2010 && c <= 0x2BFF) return false;  // punctuation, arrows, symbols
  if (c >= 0x3000 && c <= 0x303F) return false;
  return true;
}

// ---- a small reader that finds the end of one JSON value ----------------------

enum class Scan { Ok, Eof, Bad };

struct Scanner {
  std::string_view s;
  size_t i = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  Scan literal(std::string_view word) {
    for (char c : word) {
      if (i >= s.size()) return Scan::Eof;
      if (s[i] != c) return Scan::Bad;
      ++i;
    }
    return Scan::Ok;
  }
  Scan string() {
    ++i;  // opening quote
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return Scan::Ok;
      }
      if (c < 0x20) return Scan::Bad;
      if (c == '\\') {
        if (i + 1 >= s.size()) return Scan::Eof;
        char e = s[i + 1];
        if (e == 'u') {
          for (size_t k = 2; k < 6; ++k) {
            if (i + k >= s.size()) return Scan::Eof;
            if (!std::isxdigit(static_cast<unsigned char>(s[i + k]))) return Scan::Bad;
          }
          i += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return Scan::Bad;
        i += 2;
        continue;
      }
      ++i;
    }
    return Scan::Eof;
  }
  Scan number() {
    auto digits = [&]() {
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      return i - start;
    };
    if (s[i] == '-') ++i;
    if (i >= s.size()) return Scan::Eof;
    if (s[i] == '0') {
      ++i;
    } else if (digits() == 0) {
      return Scan::Bad;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size()) return Scan::Eof;
      if (digits() == 0) return Scan::Bad;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size()) return Scan::Eof;
      if (digits() == 0) return Scan::Bad;
    }
    return Scan::Ok;
  }
  Scan value(unsigned depth) {
    if (depth > 128) return Scan::Bad;
    ws();
    if (i >= s.size()) return Scan::Eof;
    char c = s[i];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i;
      ws();
      if (i >= s.size()) return Scan::Eof;
      if (s[i] == close) {
        ++i;
        return Scan::Ok;
      }
      while (true) {
        if (c == '{') {
          ws();
          if (i >= s.size()) return Scan::Eof;
          if (s[i] != '"') return Scan::Bad;
          if (Scan r = string(); r != Scan::Ok) return r;
          ws();
          if (i >= s.size()) return Scan::Eof;
          if (s[i] != ':') return Scan::Bad;
          ++i;
        }
        if (Scan r = value(depth + 1); r != Scan::Ok) return r;
        ws();
        if (i >= s.size()) return Scan::Eof;
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == close) {
          ++i;
          return Scan::Ok;
        }
        return Scan::Bad;
      }
    }
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return Scan::Bad;
  }
};

// Position just after the last secret-looking "word:" or "word=" assignment.
std::optional<size_t> last_secret_assignment(std::string_view s) {
  std::optional<size_t> found;
  size_t i = 0;
  auto word_char = [&](size_t k) {
    char32_t c = data::utf8::decode(s, k).cp;
    return is_alnum_cp(c) || c == '-' || c == '.' || c == '_';
  };
  while (i < s.size()) {
    if (!word_char(i)) {
      i += data::utf8::seq_len(s, i);
      continue;
    }
    size_t start = i;
    while (i < s.size() && word_char(i)) i += data::utf8::seq_len(s, i);
    std::string_view word = s.substr(start, i - start);
    size_t k = i;
    while (k < s.size() && (s[k] == '\'' || s[k] == '"')) ++k;
    if (k < s.size() && (s[k] == ':' || s[k] == '=') && redaction::is_secret_parameter(word))
      found = k;
  }
  return found;
}

std::string redact_embedded_json(std::string_view s) {
  std::optional<size_t> secret_at = last_secret_assignment(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t brace = s.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, brace - i));
    Scanner sc{s, brace};
    Scan r = sc.value(0);
    if (r == Scan::Ok) {
      auto parsed = nlohmann::json::parse(s.substr(brace, sc.i - brace), nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object()) {
        out.append(json_util::compact(redaction::redact_json_texts(parsed)));
        i = sc.i;
        continue;
      }
    } else if (r == Scan::Eof) {
      out.append(kEllipsis);
      return out;
    } else {
      bool quote_next = brace + 1 < s.size() && (s[brace + 1] == '\'' || s[brace + 1] == '"');
      if (quote_next || (secret_at && *secret_at > brace)) {
        out.append(kEllipsis);
        return out;
      }
    }
    out.push_back('{');
    i = brace + 1;
  }
  return out;
}

bool is_base64_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' ||
         c == '-' || c == '_' || c == '\r' || c == '\n';
}

void write_row(std::ostream& out, const SessionLogEntry& e) {
  out << session_log::utc_text(e.at) << ',' << e.at << ',' << session_log::csv_field(e.command)
      << ',' << (e.ok ? "true" : "false") << ',' << e.millis << ','
      << session_log::csv_field(e.error.value_or("")) << ','
      << session_log::csv_field(e.params) << '\n';
}

void write_json_line(std::ostream& out, const SessionLogEntry& e) {
  out << "{\"at\":" << e.at << ",\"command\":" << json_util::compact(nlohmann::json(e.command))
      << ",\"params\":" << e.params << ",\"ok\":" << (e.ok ? "true" : "false");
  if (e.error) out << ",\"error\":" << json_util::compact(nlohmann::json(*e.error));
  out << ",\"millis\":" << e.millis << "}\n";
}

}  // namespace

// ---- json_util -------------------------------------------------------------------

namespace json_util {

namespace {
bool has_any_key_at(const nlohmann::json& v, const std::vector<std::string_view>& names,
                    unsigned depth) {
  if (!v.is_object() && !v.is_array()) return false;
  if (depth > 15) return true;
  if (v.is_object()) {
    for (const auto& [k, item] : v.items()) {
      std::string lk(k);
      for (char& c : lk) c = lower(c);
      for (auto n : names)
        if (lk == n) return true;
      if (has_any_key_at(item, names, depth + 1)) return true;
    }
    return false;
  }
  for (const auto& item : v)
    if (has_any_key_at(item, names, depth + 1)) return true;
  return false;
}
}  // namespace

bool has_any_key(const nlohmann::json& value, const std::vector<std::string_view>& names) {
  return has_any_key_at(value, names, 0);
}

nlohmann::json short_form(const nlohmann::json& value) {
  if (value.is_null() || value.is_boolean() || value.is_number()) return value;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (data::utf8::char_count(s) <= 64 && s.find('{') == std::string::npos) return value;
  }
  return std::string(kEllipsis);
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace json_util

// ---- session_log ----------------------------------------------------------------

namespace session_log {

bool is_always_logged(std::string_view id) {
  static constexpr std::array<std::string_view, 8> kAlways = {
      "edit.undo",        "edit.redo",       "project.new",      "project.save",
      "project.sample",   "project.clearLog", "project.openText", "project.logCommands"};
  return std::find(kAlways.begin(), kAlways.end(), id) != kAlways.end();
}

bool should_log(const std::vector<CommandSpec>& registry, std::string_view id,
                const nlohmann::json& params, bool plugin_has_edit) {
  if (is_always_logged(id)) return true;
  if (is_plugin_id(id)) {
    if (plugin_has_edit) return true;
  } else {
    auto it = std::find_if(registry.begin(), registry.end(),
                           [&](const CommandSpec& s) { return s.id == id; });
    if (it == registry.end()) return false;
    if (it->mutates) return true;
  }
  static const std::vector<std::string_view> kPathKeys = {
      "path", "folder", "dir", "file", "url", "uri", "source", "output", "connection", "database"};
  return json_util::has_any_key(params, kPathKeys);
}

nlohmann::json compact_value(const nlohmann::json& value, size_t text_limit,
                             std::optional<size_t> item_limit, unsigned depth) {
  if ((value.is_array() || value.is_object()) && depth > 7) return std::string(kEllipsis);
  if (value.is_string()) {
    std::string_view s = value.get_ref<const std::string&>();
    std::string_view body = s;
    while (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    if (!body.empty() && (body[0] == '<' || body[0] == '[' || body[0] == '{')) {
      size_t n = data::utf8::char_count(s);
      if (n > 200) return fmt::format("(a document of {} characters)", n);
    }
    std::string_view examined = s;
    if (s.substr(0, 5) == "data:") {
      size_t b64 = s.find(";base64,");
      if (b64 != std::string_view::npos) examined = s.substr(b64 + 8);
    }
    if (examined.size() > 200 && std::all_of(examined.begin(), examined.end(), is_base64_byte))
      return fmt::format("(file contents of {} characters, base64)", s.size());
    if (data::utf8::char_count(s) > text_limit)
      return std::string(data::utf8::first_chars(s, text_limit)) + std::string(kEllipsis);
    return value;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    size_t n = value.size();
    size_t keep = item_limit ? std::min(n, *item_limit) : n;
    for (size_t k = 0; k < keep; ++k)
      out.push_back(compact_value(value[k], text_limit, item_limit, depth + 1));
    if (keep < n) out.push_back(fmt::format("… {} items in all", n));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : value.items()) {
      std::string key(data::utf8::first_chars(k, 200));
      if (out.contains(key)) continue;
      if (data::utf8::char_count(k) > 200)
        out[key] = std::string(kEllipsis);
      else
        out[key] = compact_value(v, text_limit, item_limit, depth + 1);
    }
    return out;
  }
  return value;
}

nlohmann::json sanitize_value(const nlohmann::json& value, unsigned depth) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.find('{') == std::string::npos) return redact_create_secret(s);
    return redact_create_secret(redact_embedded_json(s));
  }
  if (depth >= 8) return value;
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(sanitize_value(item, depth + 1));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : value.items()) out[k] = sanitize_value(v, depth + 1);
    return out;
  }
  return value;
}

nlohmann::json sanitize_params(const nlohmann::json& params) {
  constexpr size_t kBudget = 4096;
  nlohmann::json a = compact_value(params, 4096, 100, 0);
  nlohmann::json b = sanitize_value(a, 0);
  nlohmann::json c = redaction::redact_json_texts(b);
  if (json_util::compact(c).size() <= kBudget) return c;
  nlohmann::json d = compact_value(c, 512, std::nullopt, 0);
  if (json_util::compact(d).size() <= kBudget) return d;
  if (!d.is_object()) return json_util::short_form(d);
  nlohmann::json out = nlohmann::json::object();
  size_t budget = 4046;
  size_t added = 0;
  for (const auto& [k, v] : d.items()) {
    if (added >= 40) break;
    nlohmann::json sf = json_util::short_form(v);
    size_t cost = sat_add(sat_add(json_util::compact(nlohmann::json(k)).size(),
                                  json_util::compact(sf).size()),
                          2);
    if (cost > budget) break;
    out[k] = std::move(sf);
    budget -= cost;
    ++added;
  }
  if (added < d.size()) out[std::string(kEllipsis)] = fmt::format("{} keys in all", d.size());
  return out;
}

std::string redact_create_secret(std::string_view text) {
  std::string low(text);
  for (char& c : low) c = lower(c);
  std::string out;
  size_t copied = 0;  // text before this offset is already in out
  size_t search = 0;
  while (true) {
    size_t at = low.find("create", search);
    if (at == std::string::npos) break;
    search = at + 6;
    if (at > 0) {
      size_t p = data::utf8::prev_boundary(text, at);
      char32_t before = data::utf8::decode(text, p).cp;
      if (is_alnum_cp(before) || before == '_') continue;
    }
    if (at + 6 >= text.size() || !is_space_cp(data::utf8::decode(text, at + 6).cp)) continue;
    size_t head_end = low.find_first_of(";(", at + 6);
    if (head_end == std::string::npos || low[head_end] != '(') continue;
    // Words of the head after "create", split on white space.
    std::string_view head = std::string_view(low).substr(at + 6, head_end - at - 6);
    std::optional<std::string_view> first_word;
    size_t k = 0;
    while (k < head.size() && !first_word) {
      while (k < head.size() && is_space_cp(data::utf8::decode(head, k).cp)) k += data::utf8::seq_len(head, k);
      size_t w = k;
      while (k < head.size() && !is_space_cp(data::utf8::decode(head, k).cp)) k += data::utf8::seq_len(head, k);
      if (k == w) break;
      std::string_view word = head.substr(w, k - w);
      if (word == "or" || word == "replace" || word == "temp" || word == "temporary" ||
          word == "persistent")
        continue;
      first_word = word;
    }
    if (first_word != "secret") continue;
    out.append(text.substr(copied, head_end - copied));
    out.append("(");
    out.append(kEllipsis);
    // Skip to the matching parenthesis; quoted parentheses do not count.
    size_t depth = 0;
    char quote = 0;
    size_t j = head_end;
    bool matched = false;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          matched = true;
          break;
        }
      }
    }
    if (!matched) return out;
    out.append(")");
    copied = j + 1;
    search = copied;
  }
  out.append(text.substr(copied));
  return out;
}

std::string csv_field(std::string_view text) {
  std::string out = "\"";
  if (!text.empty() && (text[0] == '+' || text[0] == '-' || text[0] == '=' || text[0] == '@' ||
                        text[0] == '\t' || text[0] == '\r'))
    out.push_back('\'');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string utc_text(uint64_t at_millis) {
  using namespace std::chrono;
  auto tp = sys_time<milliseconds>(milliseconds(static_cast<int64_t>(
      std::min<uint64_t>(at_millis, uint64_t{std::numeric_limits<int64_t>::max() / 2}))));
  auto day = floor<days>(tp);
  year_month_day ymd(day);
  hh_mm_ss hms(floor<seconds>(tp - day));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace session_log

// ---- SessionLog -------------------------------------------------------------------

SessionLogEntry SessionLog::make_entry(std::string_view command, const nlohmann::json& params,
                                       const std::optional<std::string>& error, uint64_t at,
                                       uint64_t seconds, uint32_t nanos) {
  SessionLogEntry e;
  e.command = std::string(data::utf8::first_chars(command, 200));
  if (error) {
    std::string cut(data::utf8::first_chars(*error, 500));
    if (cut.size() < error->size()) cut += kEllipsis;
    e.error = redaction::redact_text(session_log::redact_create_secret(cut));
  }
  e.params = json_util::compact(params);
  e.at = at;
  uint64_t ms = seconds > kU64Max / 1000 ? kU64Max : seconds * 1000;
  e.millis = sat_add(ms, nanos / 1'000'000);
  e.ok = !error.has_value();
  return e;
}

void SessionLog::push_entry(SessionLogEntry entry) {
  if (off && entry.command != "project.clearLog" && entry.command != "project.logCommands") return;
  bool plugin = is_plugin_id(entry.command);
  if (plugin && !entries.empty() && plugin_count >= kMaxPluginEntries) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [](const SessionLogEntry& e) { return is_plugin_id(e.command); });
    if (it != entries.end()) {
      entries.erase(it);
      --plugin_count;
      plugin_dropped = sat_add(plugin_dropped, 1);
    }
  }
  if (plugin) ++plugin_count;
  ++changes;
  entries.push_back(std::move(entry));
  while (entries.size() > kMaxEntries) {
    if (is_plugin_id(entries.front().command) && plugin_count > 0) --plugin_count;
    entries.pop_front();
    dropped = sat_add(dropped, 1);
  }
}

void SessionLog::push(SessionLogEntry entry) {
  if (!entries.empty() && entries.back().ok && entries.back().command == entry.command) {
    SessionLogEntry& last = entries.back();
    entry.at = last.at;
    entry.millis = sat_add(last.millis, entry.millis);
    last = std::move(entry);
    ++changes;
    return;
  }
  push_entry(std::move(entry));
}

std::optional<std::string> SessionLog::dropped_note() const {
  std::vector<std::string> parts;
  if (dropped != 0)
    parts.push_back(fmt::format("{} oldest entries were dropped past the log's limit of {}",
                                dropped, kMaxEntries));
  if (plugin_dropped != 0)
    parts.push_back(fmt::format(
        "{} older plugin command entries were dropped past the {} kept for plugins",
        plugin_dropped, kMaxPluginEntries));
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, "; "));
}

std::expected<void, std::string> SessionLog::write_export(std::ostream& out,
                                                          LogFormat format) const {
  if (format == LogFormat::Csv) out << "time_utc,at,command,ok,millis,error,params\n";
  if (!out) return std::unexpected(std::string("the log could not be written"));
  for (const auto& e : entries) {
    if (format == LogFormat::Csv)
      write_row(out, e);
    else
      write_json_line(out, e);
    if (!out) return std::unexpected(std::string("the log could not be written"));
  }
  return {};
}

}  // namespace tolvane::engine

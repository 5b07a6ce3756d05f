#include "data/diagnostics/sanitize.hpp"

#include <array>

#include "data/diagnostics/names.hpp"
#include "data/diagnostics/url.hpp"
#include "data/source/credentials.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::diagnostics {
namespace {

constexpr size_t kMaxInput = 16384;
constexpr size_t kMaxOutput = 8192;

bool is_space_at(std::string_view s, size_t i) {
  return i < s.size() && utf8::is_white_space(utf8::decode(s, i).cp);
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto d = utf8::decode(s, i);
    if (!utf8::is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

// The next run of non-white-space characters at the start of s.
std::string_view first_space_word(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto d = utf8::decode(s, i);
    if (utf8::is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(0, i);
}

// Length of the run of non-delimiters at the start of s.
size_t word_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto d = utf8::decode(s, i);
    if (is_text_delimiter(d.cp)) break;
    i += d.len;
  }
  return i;
}

bool is_dropped_control(char32_t c) {
  if (c == '\t' || c == '\n') return false;
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool contains_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F) || (d.cp >= 0x202A && d.cp <= 0x202E) ||
        (d.cp >= 0x2066 && d.cp <= 0x2069))
      return true;
    i += d.len;
  }
  return false;
}

bool ends_with_trailing_punct(std::string_view s) {
  if (s.empty()) return false;
  char c = s.back();
  return c == ')' || c == ',' || c == '.' || c == ':' || c == ';';
}

std::string finish(std::string out) {
  if (out.size() > kMaxOutput) return utf8::cut_with_ellipsis(out, kMaxOutput);
  return out;
}

bool starts_json(std::string_view in, size_t i) {
  std::string_view window = in.substr(i);
  if (window.size() > 64) {
    bool boundary = (static_cast<unsigned char>(in[i + 64]) & 0xC0) != 0x80;
    if (boundary) window = window.substr(0, 64);
  }
  for (char c : window) {
    if (c == '[' || c == '{' || c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    return c == '"';
  }
  return false;
}

bool starts_tag(std::string_view in, size_t i) {
  size_t j = i + 1;
  if (j < in.size() && in[j] == '/') ++j;
  size_t end = in.find_first_of("<>", j);
  if (end == std::string_view::npos || in[end] != '>') return false;
  std::string_view name = in.substr(j, end - j);
  if (name.empty() || name.size() > 32) return false;
  auto first = utf8::decode(name, 0);
  bool letter = (first.cp >= 'a' && first.cp <= 'z') || (first.cp >= 'A' && first.cp <= 'Z') ||
                first.cp == '_' || (first.cp >= 0x80 && utf8::is_alphabetic(first.cp));
  if (!letter) return false;
  for (size_t k = 0; k < name.size();) {
    auto d = utf8::decode(name, k);
    if (utf8::is_white_space(d.cp)) return false;
    k += d.len;
  }
  return true;
}

// A tag that stands for markup rather than a placeholder such as "EPSG:<code>"
// in the program's own advice: a closing or self-closing tag, one followed by
// another tag, or one whose closing tag comes later in the text.
bool is_markup_tag(std::string_view in, size_t i) {
  if (in.substr(i).starts_with("</")) return true;
  size_t end = in.find('>', i);
  std::string_view name = in.substr(i + 1, end - i - 1);
  if (name.ends_with('/')) return true;
  std::string_view after = in.substr(end + 1);
  size_t k = 0;
  while (k < after.size() && (after[k] == ' ' || after[k] == '\t' || after[k] == '\n' || after[k] == '\r')) ++k;
  if (k < after.size() && after[k] == '<' && starts_tag(after, k)) return true;
  return after.find(std::string("</") + std::string(name)) != std::string_view::npos;
}

// The text after the scheme's "://" is empty but for closing punctuation: the
// address is a bare scheme named in a sentence ("give an https:// address").
bool is_bare_scheme(std::string_view token) {
  size_t at = token.find("://");
  if (at == std::string_view::npos) return false;
  std::string_view rest = token.substr(at + 3);
  while (!rest.empty() && ends_with_trailing_punct(rest)) rest.remove_suffix(1);
  return rest.empty();
}

bool query_has_secret(std::string_view token) {
  size_t q = token.find_first_of("?#");
  std::string_view tail = token.substr(q + 1);
  size_t from = 0;
  while (true) {
    size_t end = tail.find_first_of("&;#", from);
    std::string_view piece = tail.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (is_secret_name(piece.substr(0, piece.find('=')))) return true;
    if (end == std::string_view::npos) return false;
    from = end + 1;
  }
}

class Sanitizer {
 public:
  Sanitizer(std::string_view in, bool secrets_only) : in_(in), secrets_only_(secrets_only) {
    out_.reserve(std::min(in.size(), kMaxOutput));
  }

  std::string run() {
    while (i_ < in_.size()) {
      if (!step()) break;
    }
    return finish(std::move(out_));
  }

 private:
  // One rule at the current position; false once the output is final.
  bool step() {
    auto d = utf8::decode(in_, i_);
    char32_t c = d.cp;
    if (c == '[') {
      for (std::string_view m : {kRedacted, kStructuredOmitted, kOversizedOmitted, kAddressOmitted,
                                 kOversizedAddressOmitted}) {
        if (in_.substr(i_).starts_with(m)) {
          out_.append(m);
          i_ += m.size();
          return true;
        }
      }
    }
    if (c == '[' || c == '{') {
      if (!secrets_only_ && starts_json(in_, i_)) return stop_with(kStructuredOmitted);
      out_ += static_cast<char>(c);
      ++i_;
      return true;
    }
    if (c == '<') {
      if (!secrets_only_ && starts_tag(in_, i_) && is_markup_tag(in_, i_)) return stop_with(kStructuredOmitted);
      out_ += '<';
      ++i_;
      return true;
    }
    if (c == '"' || c == '\'') return quoted(static_cast<char>(c));
    if (is_text_delimiter(c)) {
      if (!is_dropped_control(c)) out_.append(in_.substr(i_, d.len));
      i_ += d.len;
      return true;
    }
    return word();
  }

  bool stop_with(std::string_view marker) {
    out_.append(marker);
    return false;
  }

  bool quoted(char q) {
    size_t k = i_ + 1;
    std::optional<size_t> close;
    while (k < in_.size()) {
      if (budget_ == 0) return stop_with(kRedacted);
      --budget_;
      if (in_[k] == '\\') {
        k += 2;
        continue;
      }
      if (in_[k] == q) {
        close = k;
        break;
      }
      ++k;
    }
    if (close) {
      std::string_view content = in_.substr(i_ + 1, *close - i_ - 1);
      std::string_view after = in_.substr(*close + 1);
      std::string_view trimmed = trim_start(after);
      bool secret = false, secret_known = false;
      auto is_secret = [&] {
        if (!secret_known) secret = is_secret_name(content), secret_known = true;
        return secret;
      };
      if ((trimmed.starts_with(':') || trimmed.starts_with('=')) && is_secret()) return stop_with(kRedacted);
      if (is_space_at(after, 0)) {
        std::string_view w1 = first_space_word(trimmed);
        std::string_view w2 = first_space_word(trim_start(trimmed.substr(w1.size())));
        if ((looks_like_credential(w1) || looks_like_credential(w2)) && is_secret())
          return stop_with(kRedacted);
      }
    }
    out_ += q;
    ++i_;
    return true;
  }

  bool at_line_start() const { return i_ == 0 || in_[i_ - 1] == '\n'; }

  bool word() {
    std::string_view w = in_.substr(i_, word_length(in_.substr(i_)));
    std::string_view rest = in_.substr(i_ + w.size());
    std::string_view trimmed = trim_start(rest);

    if (rest.starts_with("://")) return address();

    if (w.find('/') == std::string_view::npos && w.find('\\') == std::string_view::npos &&
        is_secret_name(w)) {
      bool header = is_credential_header(w);
      bool value_follows = false;
      if (trimmed.starts_with(':') || trimmed.starts_with('='))
        value_follows = header || !trim_start(trimmed.substr(1)).empty();
      std::string_view next = first_space_word(trimmed);
      bool looks = (w.size() == 5 && text_iequals(w, "basic")) ? looks_like_base64(next)
                                                                 : looks_like_credential(next);
      bool skip_to_user = false;
      if (at_line_start() && is_space_at(rest, 0)) {
        std::string form = letters_and_digits(w);
        bool excluded = form == "key" || form == "userid" || form == "username" ||
                        form == "authentication" || form == "wwwauthenticate" ||
                        form == "proxyauthenticate" || form.find("body") != std::string::npos;
        if (!excluded) {
          if (looks || value_follows) return stop_with(kRedacted);
          skip_to_user = true;
        }
      }
      if (!skip_to_user && value_follows) return stop_with(kRedacted);
    }

    if (name_matches_loosely(w, "user")) {
      size_t len = word_length(trimmed);
      if (len == 2 && text_iequals(trimmed.substr(0, 2), "id")) {
        std::string_view after = trim_start(trimmed.substr(2));
        if (after.starts_with(':') || after.starts_with('=')) return stop_with(kRedacted);
      }
    }

    bool to_hidden_user = false;
    if (name_matches_loosely(w, "bearer") && !rest.empty()) {
      if (is_space_at(rest, 0)) return redact_token(w.size());
      to_hidden_user = true;
    }
    if (!to_hidden_user && name_matches_loosely(w, "basic") && prev_sep_ && !rest.empty()) {
      if (is_space_at(rest, 0)) return redact_token(w.size());
    }

    if (!rest.empty()) {
      if (rest.starts_with('@') && w.find('%') != std::string_view::npos) {
        std::string lw = credentials::ascii_lower(w);
        for (int test = 0; test < 4; ++test) {
          if (lw.find("%3a") != std::string::npos) return stop_with(kAddressOmitted);
          std::string next;
          for (size_t k = 0; k < lw.size(); ++k) {
            if (lw.compare(k, 3, "%25") == 0) {
              next += '%';
              k += 2;
            } else {
              next += lw[k];
            }
          }
          lw = std::move(next);
        }
      }
      if (rest.starts_with(':')) {
        std::string_view piece = first_space_word(rest);
        if (piece.find('@') != std::string_view::npos) return stop_with(kAddressOmitted);
      }
    }

    out_.append(w);
    prev_sep_ = trimmed.starts_with(':') || trimmed.starts_with('=');
    i_ += w.size();
    return true;
  }

  static bool text_iequals(std::string_view a, std::string_view b) {
    return credentials::ascii_lower(a) == credentials::ascii_lower(b);
  }

  bool redact_token(size_t word_len) {
    out_.append(kRedacted);
    std::string_view rest = trim_start(in_.substr(i_ + word_len));
    size_t pos = in_.size() - rest.size();
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
      size_t close = in_.find(rest[0], pos + 1);
      pos = close == std::string_view::npos ? in_.size() : close + 1;
    } else {
      pos += word_length(rest);
    }
    i_ = pos;
    prev_sep_ = false;
    return true;
  }

  bool address() {
    size_t end = i_;
    while (end < in_.size()) {
      auto d = utf8::decode(in_, end);
      if (utf8::is_white_space(d.cp) || d.cp == '"' || d.cp == '\'' || d.cp == '<' || d.cp == '>' ||
          d.cp == '`')
        break;
      end += d.len;
    }
    std::string_view token = in_.substr(i_, end - i_);
    if (is_bare_scheme(token)) {
      out_.append(token);
      prev_sep_ = false;
      i_ = end;
      return true;
    }
    bool has_query = token.find_first_of("?#") != std::string_view::npos;
    // Sentence punctuation after an address ("not https://h:9000; give ...")
    // is not part of it: an address that only parses without it loses it.
    std::optional<char> after_address;
    if (!has_query && ends_with_trailing_punct(token)) {
      auto whole = url::parse(token);
      if (!whole || !whole->host) {
        auto shorter = url::parse(token.substr(0, token.size() - 1));
        if (shorter && shorter->host) {
          after_address = token.back();
          token.remove_suffix(1);
        }
      }
    }
    if (secrets_only_) return secret_parts_of_address(token, end, after_address);
    auto parsed = url::parse(token);
    if (parsed && parsed->host) {
      if (!parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment ||
          contains_control(token)) {
        std::optional<char> remembered;
        if (ends_with_trailing_punct(token) && !has_query) {
          auto shorter = url::parse(token.substr(0, token.size() - 1));
          if (shorter && shorter->host) {
            parsed = std::move(shorter);
            remembered = token.back();
          }
        }
        parsed->username.clear();
        parsed->password.clear();
        parsed->query.reset();
        parsed->fragment.reset();
        out_ += redact_path_parameters(url::serialize(*parsed));
        if (remembered) out_ += *remembered;
      } else {
        out_ += redact_path_parameters(token);
      }
    } else {
      out_.append(kAddressOmitted);
    }
    if (has_query) {
      if (query_has_secret(token)) return stop_with(kQueryAndRestOmitted);
      out_.append(kQueryOmitted);
      if (ends_with_trailing_punct(token)) out_ += token.back();
    }
    if (after_address) out_ += *after_address;
    prev_sep_ = false;
    i_ = end;
    return true;
  }

  // Only what can hold a secret goes: user information, a query with a secret
  // parameter (and the rest of the text, as always), secret path parameters.
  bool secret_parts_of_address(std::string_view token, size_t end, std::optional<char> after_address) {
    // Controls (terminal escapes, direction overrides) never reach a screen.
    std::string visible;
    if (contains_control(token)) {
      for (size_t k = 0; k < token.size();) {
        auto d = utf8::decode(token, k);
        if (!is_dropped_control(d.cp) && d.cp != '\t' && d.cp != '\n') visible.append(token.substr(k, d.len));
        k += d.len;
      }
      token = visible;
    }
    auto parsed = url::parse(token);
    bool secret_query = token.find_first_of("?#") != std::string_view::npos && query_has_secret(token);
    if (parsed && parsed->host) {
      if (secret_query) {
        parsed->username.clear();
        parsed->password.clear();
        parsed->query.reset();
        parsed->fragment.reset();
        out_ += redact_path_parameters(url::serialize(*parsed));
        return stop_with(kQueryAndRestOmitted);
      }
      if (!parsed->username.empty() || !parsed->password.empty()) {
        // The authority runs to the first "/", "?", "#" or backslash; its last
        // "@" ends the user information.
        size_t user_from = token.find("://") + 3;
        std::string_view authority = token.substr(user_from);
        authority = authority.substr(0, authority.find_first_of("/?#\\"));
        size_t user_to = authority.rfind('@');
        if (user_to != std::string_view::npos) {
          std::string without(token.substr(0, user_from));
          without.append(token.substr(user_from + user_to + 1));
          out_ += redact_path_parameters(without);
        } else {
          parsed->username.clear();
          parsed->password.clear();
          out_ += redact_path_parameters(url::serialize(*parsed));
        }
      } else {
        out_ += redact_path_parameters(token);
      }
    } else {
      // Unreadable: kept only when nothing in its authority could be a user,
      // a password or a key written where a port belongs.
      size_t from = token.find("://") + 3;
      std::string_view authority = token.substr(from);
      authority = authority.substr(0, authority.find_first_of("/?#\\"));
      if (secret_query || authority.find_first_of("@:") != std::string_view::npos ||
          token.find('@') != std::string_view::npos) {
        out_.append(kAddressOmitted);
        if (secret_query) return stop_with(kQueryAndRestOmitted);
      } else {
        out_ += redact_path_parameters(token);
      }
    }
    if (after_address) out_ += *after_address;
    prev_sep_ = false;
    i_ = end;
    return true;
  }

  std::string_view in_;
  bool secrets_only_ = false;
  std::string out_;
  size_t i_ = 0;
  size_t budget_ = kMaxInput;
  bool prev_sep_ = false;
};

}  // namespace

std::string sanitize(std::string_view text) {
  if (text.size() > kMaxInput) return std::string(kOversizedOmitted);
  return Sanitizer(text, false).run();
}

std::string redact_secrets(std::string_view text) {
  if (text.size() > kMaxInput) return std::string(kOversizedOmitted);
  return Sanitizer(text, true).run();
}

std::string redact_path_parameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find_first_of("/;", from);
    std::string_view piece = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    size_t eq = piece.find('=');
    size_t enc = credentials::ascii_lower(piece).find("%3d");
    size_t sep = std::min(eq, enc);
    if (sep != std::string_view::npos && is_secret_name(piece.substr(0, sep))) {
      size_t sep_len = sep == eq ? 1 : 3;
      out.append(piece.substr(0, sep + sep_len));
      out.append(kRedacted);
    } else {
      out.append(piece);
    }
    if (end == std::string_view::npos) break;
    out += text[end];
    from = end + 1;
  }
  return out;
}

std::string sanitize_address(std::string_view address) {
  if (address.size() > kMaxInput) return std::string(kOversizedAddressOmitted);
  std::string_view head = address.substr(0, address.find_first_of("?#"));
  return utf8::cut_with_ellipsis(sanitize(redact_path_parameters(head)), 2048);
}

}  // namespace tolvane::data::diagnostics

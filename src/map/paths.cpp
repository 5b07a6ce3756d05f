#include "map/paths.hpp"

#include "data/text.hpp"

namespace tolvane::map::paths {
namespace {

constexpr std::string_view kFilePrefix = "file://";

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when the UTF-8 text holds a code point below U+0020 or in U+007F..U+009F.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

std::string_view strip_prefix(std::string_view s) {
  if (s.starts_with(kFilePrefix)) {
    s.remove_prefix(kFilePrefix.size());
    // file:///C:/data -> C:/data
    if (s.size() >= 4 && s[0] == '/' && is_ascii_letter(s[1]) && s[2] == ':' && is_sep(s[3]))
      s.remove_prefix(1);
  }
  return s;
}

bool starts_with_drive(std::string_view s) {
  return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':';
}

void apply_pieces(std::vector<std::string>& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_sep(text[i])) {
      std::string_view piece = text.substr(start, i - start);
      start = i + 1;
      if (piece.empty() || piece == ".") continue;
      if (piece == "..") {
        if (!out.empty()) out.pop_back();
        continue;
      }
      out.emplace_back(piece);
    }
  }
}

std::string join(const SplitPath& p) {
  bool slash_root = p.root == "/";
  std::string out = slash_root ? "/" : p.root + "\\";
  for (size_t i = 0; i < p.components.size(); ++i) {
    if (i) out += slash_root ? '/' : '\\';
    out += p.components[i];
  }
  return out;
}

bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

bool is_local_path(std::string_view s) {
  if (s.empty() || s.size() > 4096 || data::text::trim(s).size() != s.size() || has_control(s))
    return false;
  if (s == kFilePrefix) return false;
  s = strip_prefix(s);
  size_t cut = s.find_first_of("/\\");
  std::string_view first = s.substr(0, cut);
  if (first.find(':') == std::string_view::npos) return true;
  return first.size() == 2 && is_ascii_letter(first[0]) && first[1] == ':' &&
         cut != std::string_view::npos;
}

bool is_absolute_local_path(std::string_view s) {
  if (!is_local_path(s)) return false;
  s = strip_prefix(s);
  if (s.empty()) return false;
  if (s[0] == '/') return !s.starts_with("//");
  return s.size() >= 3 && starts_with_drive(s) && is_sep(s[2]);
}

bool is_relative_path(std::string_view s) {
  if (!is_local_path(s) || s.starts_with(kFilePrefix)) return false;
  return !is_sep(s[0]) && !starts_with_drive(s);
}

std::optional<SplitPath> split_absolute(std::string_view s) {
  if (!is_absolute_local_path(s)) return std::nullopt;
  s = strip_prefix(s);
  SplitPath out;
  if (starts_with_drive(s)) {
    out.root = {upper(s[0]), ':'};
    s.remove_prefix(2);
  } else {
    out.root = "/";
  }
  apply_pieces(out.components, s);
  return out;
}

std::optional<std::string> resolve_relative(std::string_view base, std::string_view relative) {
  if (!is_relative_path(relative)) return std::nullopt;
  auto split = split_absolute(base);
  if (!split) return std::nullopt;
  apply_pieces(split->components, relative);
  return join(*split);
}

std::optional<std::string> relative_to(std::string_view base, std::string_view target) {
  auto b = split_absolute(base);
  auto t = split_absolute(target);
  if (!b || !t || b->root != t->root) return std::nullopt;
  bool fold = b->root != "/";
  size_t common = 0;
  while (common < b->components.size() && common < t->components.size()) {
    const auto& x = b->components[common];
    const auto& y = t->components[common];
    if (fold ? !equal_fold(x, y) : x != y) break;
    ++common;
  }
  size_t ups = b->components.size() - common;
  std::string rest;
  for (size_t i = common; i < t->components.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += t->components[i];
  }
  if (ups == 0) return rest.empty() ? std::string(".") : "./" + rest;
  std::string out;
  for (size_t i = 0; i < ups; ++i) out += "../";
  return out + rest;
}

}  // namespace tolvane::map::paths

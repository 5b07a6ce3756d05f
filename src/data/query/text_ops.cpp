#include "data/query/text_ops.hpp"

#include <optional>
#include <vector>

#include "data/utf8.hpp"

namespace tolvane::data::query {
namespace {

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

}  // namespace

LikeResult like_match(std::string_view text, std::string_view pattern) {
  const auto t = chars_of(utf8::to_lower(text));
  const auto p = chars_of(utf8::to_lower(pattern));
  size_t ti = 0, pi = 0;
  std::optional<std::pair<size_t, size_t>> star;
  uint64_t budget = kLikeBudget;
  if (!t.empty()) {
    while (true) {
      if (pi < p.size() && p[pi] == U'%') {
        star = {ti, pi};
        ++pi;
        if (ti == t.size()) break;
      } else if (pi < p.size() && (p[pi] == U'_' || p[pi] == t[ti])) {
        ++ti, ++pi;
        if (ti == t.size()) break;
      } else {
        if (!star) return LikeResult::NoMatch;
        star->first += 1;
        ti = star->first;
        pi = star->second + 1;
        if (ti == t.size()) break;
      }
      if (--budget == 0) return LikeResult::BudgetExhausted;
    }
  }
  for (; pi < p.size(); ++pi)
    if (p[pi] != U'%') return LikeResult::NoMatch;
  return LikeResult::Match;
}

bool values_equal(const Value& a, const Value& b) {
  bool a_text = a.as_text() != nullptr, b_text = b.as_text() != nullptr;
  if (!(a_text && b_text)) {
    auto na = a.is_number(), nb = b.is_number();
    if (na && nb) return *na == *nb;
  }
  std::string sa = a.fmt(), sb = b.fmt();
  if (sa.size() != sb.size()) return false;
  for (size_t i = 0; i < sa.size(); ++i) {
    char x = sa[i], y = sb[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

size_t cap_text_length(std::string_view text) {
  if (text.size() <= kTextLimit) return text.size();
  return utf8::floor_boundary(text, kTextLimit);
}

std::string cap_text(std::string text) {
  text.resize(cap_text_length(text));
  return text;
}

std::string replace_capped(std::string_view text, std::string_view find, std::string_view with) {
  if (find.empty()) return cap_text(std::string(text));
  std::string out;
  size_t from = 0;
  while (true) {
    size_t at = text.find(find, from);
    if (at == std::string_view::npos) {
      out.append(text.substr(from));
      break;
    }
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + find.size();
    if (out.size() > kTextLimit) break;
  }
  return cap_text(std::move(out));
}

}  // namespace tolvane::data::query

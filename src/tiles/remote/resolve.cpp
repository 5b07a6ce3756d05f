#include "tiles/remote/resolve.hpp"

#include <vector>

namespace tolvane::tiles::remote {

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (size_t from = 0;;) {
    size_t slash = path.find('/', from);
    segments.push_back(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  std::vector<std::string_view> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string_view s = segments[i];
    bool last = i + 1 == segments.size();
    if (s == "." || s == "..") {
      // The first kept segment (the root of an absolute path) is never removed.
      if (s == ".." && out.size() >= 2) out.pop_back();
      if (last) out.push_back("");
      continue;
    }
    out.push_back(s);
  }
  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result.append(out[i]);
  }
  return result;
}

std::string resolve_url(std::string_view base, std::string_view reference) {
  if (reference.find("://") != std::string_view::npos) return std::string(reference);
  size_t sep = base.find("://");
  if (sep == std::string_view::npos) return std::string(reference);
  std::string_view scheme = base.substr(0, sep);
  std::string_view after = base.substr(sep + 3);
  size_t slash = after.find('/');
  std::string_view authority = after.substr(0, slash);
  std::string_view base_path = slash == std::string_view::npos ? std::string_view{} : after.substr(slash);
  std::string head = std::string(scheme) + "://";
  if (reference.starts_with("//")) return head + std::string(reference.substr(2));
  size_t cut = reference.find_first_of("?#");
  std::string_view ref_path = reference.substr(0, cut);
  std::string_view suffix = cut == std::string_view::npos ? std::string_view{} : reference.substr(cut);
  head.append(authority);
  if (reference.starts_with('/')) return head + remove_dot_segments(ref_path) + std::string(suffix);
  base_path = base_path.substr(0, base_path.find_first_of("?#"));
  size_t last = base_path.rfind('/');
  std::string dir = last == std::string_view::npos ? std::string("/") : std::string(base_path.substr(0, last + 1));
  return head + remove_dot_segments(dir + std::string(ref_path)) + std::string(suffix);
}

}  // namespace tolvane::tiles::remote

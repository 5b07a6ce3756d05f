#include "engine/project.hpp"

#include <charconv>

#include "data/text.hpp"
#include "map/paths.hpp"

namespace tolvane::engine {
namespace {

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         data::text::iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

// An optional "+", then decimal digits only, fitting in 32 bits unsigned.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Project Project::create(std::string name) {
  Project p;
  p.name = std::move(name);
  p.maps.push_back(Map::create("Map"));
  return p;
}

std::optional<size_t> Project::find_table(const std::vector<TableFile>& tables,
                                          std::string_view text) {
  for (size_t i = 0; i < tables.size(); ++i)
    if (tables[i].name == text) return i;
  for (size_t i = 0; i < tables.size(); ++i)
    if (data::text::iequals_ascii(tables[i].name, text)) return i;
  if (auto id = parse_u32(data::text::trim(text)))
    for (size_t i = 0; i < tables.size(); ++i)
      if (tables[i].id == *id) return i;
  return std::nullopt;
}

namespace project {

void resolve_path(std::string_view base_folder, const std::vector<StoredPath>& entries) {
  for (const auto& e : entries) {
    if (!e.text) continue;
    std::string_view t = *e.text;
    if (e.explicit_only) {
      bool dot = t.size() >= 2 && t[0] == '.' && (t[1] == '/' || t[1] == '\\');
      bool dotdot = t.size() >= 3 && t[0] == '.' && t[1] == '.' && (t[2] == '/' || t[2] == '\\');
      if (!dot && !dotdot) continue;
    }
    if (!map::paths::is_relative_path(t)) continue;
    if (auto resolved = map::paths::resolve_relative(base_folder, t)) *e.text = std::move(*resolved);
  }
}

bool is_project_path(std::string_view path) {
  return ends_with_ci(path, ".tolv") || ends_with_ci(path, ".tolvx");
}

bool is_project_or_package_path(std::string_view path) {
  return is_project_path(path) || ends_with_ci(path, ".tolvpkg");
}

}  // namespace project
}  // namespace tolvane::engine

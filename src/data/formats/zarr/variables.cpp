#include "data/formats/zarr/variables.hpp"

#include "data/text.hpp"

namespace tolvane::data::zarr {
namespace {

std::string_view short_name(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_data_variable(const Variable& v, const std::vector<Variable>& store) {
  if (v.dimensions.size() < 2) return false;
  const std::string_view own = short_name(v.name);
  const std::string lower = text::ascii_lower(own);
  if (lower.ends_with("_bnds") || lower.ends_with("_bounds")) return false;
  for (const auto& d : v.dimensions) {
    const std::string l = text::ascii_lower(d);
    for (const char* b : {"nv", "bnds", "nbnd", "nbnds", "bounds", "vertices"})
      if (l == b) return false;
  }
  for (const auto& other : store) {
    if (!other.attributes.is_object()) continue;
    auto b = other.attributes.find("bounds");
    if (b != other.attributes.end() && b->is_string() && b->get_ref<const std::string&>() == own) return false;
  }
  return true;
}

std::optional<std::pair<std::string, uint64_t>> selection_item(std::string_view item) {
  size_t eq = item.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = trim_ws(item.substr(0, eq));
  std::string_view number = trim_ws(item.substr(eq + 1));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return std::pair{std::string(name), v};
}

}  // namespace tolvane::data::zarr

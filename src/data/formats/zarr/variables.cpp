#include "data/formats/zarr/variables.hpp"

#include <unordered_set>

#include "data/formats/zarr/dimensions.hpp"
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

// The first three rules: dimensions, the name, bounds dimensions.
bool may_be_data(std::string_view name, const std::vector<std::string>& dimensions) {
  if (dimensions.size() < 2) return false;
  const std::string lower = text::ascii_lower(short_name(name));
  if (lower.ends_with("_bnds") || lower.ends_with("_bounds")) return false;
  for (const auto& d : dimensions) {
    const std::string l = text::ascii_lower(d);
    for (const char* b : {"nv", "bnds", "nbnd", "nbnds", "bounds", "vertices"})
      if (l == b) return false;
  }
  return true;
}

}  // namespace

bool is_data_variable(const Variable& v, const std::vector<Variable>& store) {
  if (!may_be_data(v.name, v.dimensions)) return false;
  const std::string_view own = short_name(v.name);
  for (const auto& other : store) {
    if (!other.attributes.is_object()) continue;
    auto b = other.attributes.find("bounds");
    if (b != other.attributes.end() && b->is_string() && b->get_ref<const std::string&>() == own) return false;
  }
  return true;
}

std::vector<bool> data_variable_flags(const Store& store) {
  std::unordered_set<std::string_view> bounded;
  for (const auto& a : store) {
    if (!a.attributes || !a.attributes->is_object()) continue;
    auto b = a.attributes->find("bounds");
    if (b != a.attributes->end() && b->is_string()) bounded.insert(b->get_ref<const std::string&>());
  }
  std::vector<bool> out;
  out.reserve(store.size());
  for (const auto& a : store)
    out.push_back(may_be_data(a.path, labels_or_indexes(a)) && !bounded.contains(short_name(a.path)));
  return out;
}

bool is_data_variable(const ZarrArray& array, const Store& store) {
  if (!may_be_data(array.path, labels_or_indexes(array))) return false;
  const std::string_view own = short_name(array.path);
  for (const auto& other : store) {
    if (!other.attributes || !other.attributes->is_object()) continue;
    auto b = other.attributes->find("bounds");
    if (b != other.attributes->end() && b->is_string() && b->get_ref<const std::string&>() == own) return false;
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

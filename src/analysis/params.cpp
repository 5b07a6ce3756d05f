#include "analysis/params.hpp"

#include <cmath>

#include <fmt/format.h>

#include "analysis/text.hpp"

namespace tolvane::analysis {

std::string get_text(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return {};
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::expected<const data::Dataset*, std::string> layer_param(const InputProvider& provider,
                                                             const nlohmann::json& params,
                                                             std::string_view key) {
  const nlohmann::json* v = nullptr;
  if (params.is_object())
    if (auto it = params.find(key); it != params.end()) v = &*it;
  if (v && v->is_number()) {
    double d = v->get<double>();
    const data::Dataset* table = nullptr;
    if (v->is_number_unsigned() || v->is_number_integer()) {
      if (!v->is_number_integer() || v->get<int64_t>() >= 0)
        if (auto id = v->get<uint64_t>(); id <= 4294967295ull) table = provider.table_by_id(uint32_t(id));
    } else if (d >= 0 && d <= 4294967295.0 && d == std::floor(d)) {
      table = provider.table_by_id(uint32_t(d));
    }
    if (!table) return std::unexpected(fmt::format("no standalone table with id {}", v->dump()));
    return table;
  }
  std::string name = v && v->is_string() ? v->get<std::string>() : std::string();
  if (const auto* ds = provider.layer_by_name(name)) return ds;
  return std::unexpected(fmt::format("no layer named '{}'", name));
}

std::string output_name(const nlohmann::json& params, std::string_view fallback) {
  auto t = trim(get_text(params, "output"));
  return t.empty() ? std::string(fallback) : std::string(t);
}

std::expected<size_t, std::string> resolve_field(const data::Dataset& dataset, std::string_view name) {
  for (size_t i = 0; i < dataset.fields.size(); ++i)
    if (dataset.fields[i].name == name) return i;
  std::vector<size_t> hits;
  for (size_t i = 0; i < dataset.fields.size(); ++i)
    if (ascii_iequal(dataset.fields[i].name, name)) hits.push_back(i);
  if (hits.size() == 1) return hits[0];
  if (hits.empty()) return std::unexpected(fmt::format("no field named '{}'", name));
  std::string names;
  for (size_t i : hits) {
    if (!names.empty()) names += " and ";
    names += dataset.fields[i].name;
  }
  return std::unexpected(
      fmt::format("field name '{}' is ambiguous: case-insensitive collision between {}", name, names));
}

std::vector<uint64_t> selected_records(const InputProvider& provider, const nlohmann::json& params,
                                       std::string_view key, const data::Dataset& dataset) {
  std::vector<uint64_t> out;
  for (uint64_t p : provider.selection(get_text(params, key)))
    if (p < dataset.size()) out.push_back(p);
  if (!out.empty()) return out;
  out.resize(dataset.size());
  for (uint64_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

std::string unique_field_name(const std::vector<data::Field>& fields, std::string_view base) {
  auto taken = [&](std::string_view name) {
    for (const auto& f : fields)
      if (ascii_iequal(f.name, name)) return true;
    return false;
  };
  if (!taken(base)) return std::string(base);
  for (uint64_t n = 2;; ++n) {
    auto candidate = fmt::format("{}_{}", base, n);
    if (!taken(candidate)) return candidate;
  }
}

data::Dataset output_like(const data::Dataset& input, std::string name, data::GeometryKind kind) {
  return data::Dataset(std::move(name), kind, input.fields);
}

std::string number_text(double x) {
  if (x == 0) return "0";
  if (std::isfinite(x) && std::fabs(x) < 1e15 && x == std::trunc(x)) return fmt::format("{:.0f}", x);
  return data::shortest_positional(x);
}

void normalize_join_field_params(nlohmann::json& params) {
  if (!params.is_object() || params.empty()) return;
  auto usable = [&](std::string_view key) {
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return false;
    if (it->is_string() && trim(it->get_ref<const std::string&>()).empty()) return false;
    return true;
  };
  const std::pair<const char*, std::vector<const char*>> rules[] = {
      {"target", {"input", "target_layer"}},
      {"joinTable", {"join", "source", "join_table"}},
      {"targetField", {"target_field", "key", "target_key"}},
      {"joinField", {"join_field", "join_key", "targetField"}},
      {"duplicates", {"duplicateStrategy", "duplicate_strategy"}}};
  for (const auto& [key, aliases] : rules) {
    if (usable(key)) continue;
    for (const char* alias : aliases)
      if (usable(alias)) {
        params[key] = params[alias];
        break;
      }
  }
}

}  // namespace tolvane::analysis

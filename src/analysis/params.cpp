#include "analysis/params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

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
  const std::string given = get_text(params, "output");
  auto t = trim(given);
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
  auto selection = provider.selection(get_text(params, key));
  if (!selection.empty()) {
    // A selection whose positions all lie past the end selects nothing; it
    // doesn't stand for the whole layer.
    for (uint64_t p : selection)
      if (p < dataset.size()) out.push_back(p);
    return out;
  }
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

std::expected<double, std::string> distance_units(double factor, std::string_view units) {
  if (units.empty() || ascii_iequal(units, "kilometers")) return factor * 1000.0;
  if (ascii_iequal(units, "meters")) return factor;
  if (ascii_iequal(units, "miles")) return factor * 1609.344;
  if (ascii_iequal(units, "feet")) return factor * 0.3048;
  return std::unexpected(fmt::format("Units must be one of Kilometers, Meters, Miles, Feet (not '{}')", units));
}

std::optional<double> number_param(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  auto t = trim(value->get_ref<const std::string&>());
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double d = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return d;
}

std::vector<uint64_t> unique_indices(std::vector<uint64_t> positions) {
  if (std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<>()) == positions.end())
    return positions;
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> out;
  for (uint64_t p : positions)
    if (seen.insert(p).second) out.push_back(p);
  return out;
}

data::Dataset dataset_subset(const data::Dataset& ds, std::vector<uint64_t> positions) {
  std::erase_if(positions, [&](uint64_t p) { return p >= ds.size(); });
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  if (positions.size() == ds.size()) return ds;
  data::Dataset out(ds.name, ds.geometry_type, ds.fields);
  out.crs = ds.crs;
  out.crs_incomplete = ds.crs_incomplete;
  out.zm_dropped = ds.zm_dropped;
  // A part of a layer is no longer what its file holds, so it names no source.
  std::vector<data::Feature> rows;
  rows.reserve(positions.size());
  for (uint64_t p : positions) rows.push_back(ds.features()[p]);
  out.set_features(std::move(rows));
  return out;
}

ToolResult new_layer_result(data::Dataset ds, std::string message) {
  ToolResult r;
  r.output.kind = ToolResultOutput::Kind::Layer;
  r.output.dataset = std::move(ds);
  r.messages.push_back(std::move(message));
  return r;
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

std::expected<std::vector<std::string_view>, std::string> list_entries(std::string_view text,
                                                                       std::string_view empty_brackets,
                                                                       std::string_view empty_entry) {
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  text = trim(text);
  if (text.empty()) return std::unexpected(std::string(empty_brackets));
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of(",;", start);
    auto piece = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
    piece = trim(piece);
    if (piece.empty()) return std::unexpected(std::string(empty_entry));
    out.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace tolvane::analysis

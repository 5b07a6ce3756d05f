// Where every vector add ends: the unique layer name, the new layer on top of
// the active map, standalone tables, reader notes as notices and the first
// zoom of an empty map.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_layer_named(const Map& m, std::string_view name) {
  for (const auto& l : m.layers)
    if (same_layer_name(l.name, name)) return true;
  return false;
}

std::optional<std::string> trimmed_name(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("name");
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string t(data::text::trim(it->get_ref<const std::string&>()));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

bool same_layer_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string unique_layer_name(const Session& s, std::string_view name) {
  const Map& m = s.active_map();
  std::string candidate(name);
  for (uint64_t n = 2; has_layer_named(m, candidate); ++n) candidate = fmt::format("{} ({})", name, n);
  return candidate;
}

uint32_t add_layer(Session& s, data::Dataset ds) {
  ds.name = unique_layer_name(s, ds.name);
  Map& m = s.active_map_mut();
  uint32_t id = m.allocate_id();
  m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(ds)));
  s.active_layer = id;
  return id;
}

nlohmann::json add_dataset(Session& s, const nlohmann::json& params, data::Dataset ds,
                           const std::vector<std::string>& notes) {
  if (auto name = trimmed_name(params)) ds.name = *name;
  for (const auto& note : notes) s.notify(data::diagnostics::sanitize(note), 2);

  if (ds.geometry_type == data::GeometryKind::Table) {
    Project& p = s.project;
    uint32_t id = p.next_table_id == 0 ? 1 : p.next_table_id;
    auto taken = [&](uint32_t v) {
      for (const auto& t : p.tables)
        if (t.id == v) return true;
      return false;
    };
    while (taken(id)) id = id == UINT32_MAX ? 1 : id + 1;
    p.next_table_id = id == UINT32_MAX ? 1 : id + 1;
    std::string name = ds.name;
    TableFile table;
    table.id = id;
    table.name = name;
    table.source = ds.source;
    table.dataset = std::move(ds);
    p.tables.push_back(std::move(table));
    return {{"table", name}, {"id", id}};
  }

  const bool map_was_empty = s.active_map().layers.empty();
  const uint64_t count = ds.size();
  uint32_t id = add_layer(s, std::move(ds));
  if (map_was_empty)
    if (const Layer* l = s.active_map().layer_by_id(id)) nav::navigate_active_map(s, l->extent());
  return {{"layer", id}, {"features", count}};
}

}  // namespace tolvane::engine::cmd::layer

#include "engine/reconcile.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "map/source/layer_source.hpp"

namespace tolvane::engine::reconcile {
namespace {

const map::Layer* layer_with_id(const map::Map& m, uint32_t id) {
  for (const auto& l : m.layers)
    if (l.id == id) return &l;
  return nullptr;
}

bool same_features(const data::Dataset& a, const data::Dataset& b) {
  if (a.shares_rows_with(b)) return true;
  const auto& fa = a.features();
  const auto& fb = b.features();
  if (fa.size() != fb.size()) return false;
  for (size_t i = 0; i < fa.size(); ++i)
    if (fa[i].id != fb[i].id || fa[i].geometry != fb[i].geometry) return false;
  return true;
}

bool same_field_names_and_types(const data::Dataset& a, const data::Dataset& b) {
  if (a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].name != b.fields[i].name || a.fields[i].ty != b.fields[i].ty) return false;
  return true;
}

bool same_fields(const data::Dataset& a, const data::Dataset& b) { return a.fields == b.fields; }

const map::RowVersions* row_store(const map::Layer& l) {
  if (l.postgis && l.postgis->versions) return &l.postgis->versions;
  if (l.gpkg && l.gpkg->versions) return &l.gpkg->versions;
  return nullptr;
}

}  // namespace

std::optional<std::string> edited_in_place_layer(const std::vector<map::Map>& before,
                                                 const std::vector<map::Map>& after) {
  for (size_t m = 0; m < std::min(before.size(), after.size()); ++m) {
    for (const auto& l : after[m].layers) {
      if (!l.source) continue;
      const map::Layer* old = layer_with_id(before[m], l.id);
      if (!old || !old->source || old->source->replace_count != l.source->replace_count) continue;
      if (!same_features(old->dataset, l.dataset) || !same_field_names_and_types(old->dataset, l.dataset))
        return l.name;
    }
  }
  return std::nullopt;
}

void assign_new_row_ids(const std::vector<map::Map>& before, std::vector<map::Map>& after) {
  constexpr uint64_t kBelow = uint64_t{1} << 63;
  for (size_t m = 0; m < std::min(before.size(), after.size()); ++m) {
    for (auto& l : after[m].layers) {
      const map::RowVersions* store = row_store(l);
      if (!store) continue;
      const map::Layer* old = layer_with_id(before[m], l.id);
      if (!old) continue;
      const map::RowVersions* old_store = row_store(*old);
      if (!old_store || old_store->get() != store->get() || old->dataset.shares_rows_with(l.dataset)) continue;
      std::unordered_set<uint64_t> known;
      for (const auto& f : old->dataset.features()) known.insert(f.id);
      std::vector<size_t> fresh;
      const auto& rows = l.dataset.features();
      for (size_t i = 0; i < rows.size(); ++i)
        if (!known.contains(rows[i].id)) fresh.push_back(i);
      if (fresh.empty()) continue;
      std::optional<uint64_t> top;
      auto see = [&](uint64_t id) {
        if (id < kBelow) top = std::max(top.value_or(0), id);
      };
      for (const auto& f : rows) see(f.id);
      for (const auto& [id, version] : **store) see(id);
      uint64_t next = top ? *top : 0;
      auto& mut = l.dataset.features_mut();
      for (size_t i : fresh) {
        if (next < std::numeric_limits<uint64_t>::max()) ++next;
        mut[i].id = next;
      }
    }
  }
}

void refresh_time_filters(const std::vector<map::Map>& before, std::vector<map::Map>& after) {
  for (size_t m = 0; m < after.size(); ++m) {
    map::Map& map = after[m];
    std::optional<std::pair<double, double>> window;
    if (map.time) window = map.time->window();
    const map::Map* old_map = m < before.size() && before[m].name == map.name ? &before[m] : nullptr;
    for (auto& l : map.layers) {
      if (!l.time) continue;
      const map::Layer* old = old_map ? layer_with_id(*old_map, l.id) : nullptr;
      if (old && old->time && old->dataset.shares_rows_with(l.dataset) && same_fields(old->dataset, l.dataset))
        continue;
      l.time->set_window(l.dataset, window);
    }
  }
}

void strip_snapshot(std::vector<map::Map>& snapshot) {
  for (auto& m : snapshot)
    for (auto& l : m.layers) {
      if (!l.source) continue;
      map::layer_source::reset_source_state(*l.source);
      l.dataset.set_features({});
      l.selection.clear();
      ++l.geometry_rev;
    }
}

}  // namespace tolvane::engine::reconcile

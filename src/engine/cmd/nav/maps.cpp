// The project's maps: making, activating, renaming, duplicating and deleting
// them, and a map's built-in basemap.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::nav {
namespace {

using nlohmann::json;
using data::text::iequals_ascii;

constexpr size_t kMapNameChars = 200;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

std::optional<std::string> text_param(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<size_t> map_named(const Session& s, std::string_view name) {
  for (size_t i = 0; i < s.project.maps.size(); ++i)
    if (iequals_ascii(s.project.maps[i].name, name)) return i;
  return std::nullopt;
}

}  // namespace

std::string unique_map_name(std::string_view candidate, size_t limit, const std::vector<Map>& maps,
                            std::optional<size_t> skip) {
  return unique_name(candidate, limit, [&](std::string_view name) {
    for (size_t i = 0; i < maps.size(); ++i)
      if (i != skip && iequals_ascii(maps[i].name, name)) return true;
    return false;
  });
}

void set_active_map(Session& s, size_t index) {
  s.project.active_map = index;
  const Map& m = s.project.maps[index];
  if (m.layers.empty())
    s.active_layer.reset();
  else
    s.active_layer = m.layers.front().id;
  s.open_table_layer.reset();
}

CommandResult map_new(Session& s, const json& params) {
  std::string kind;
  if (auto k = text_param(params, "kind")) {
    std::string_view t = data::text::trim(*k);
    if (t == "world" || t == "china") kind = std::string(t);
  }
  std::string base;
  if (auto n = text_param(params, "name")) base = std::string(data::text::trim(*n));
  if (base.empty()) base = kind == "china" ? "China" : "Map";
  std::string name = base;
  for (uint64_t k = 2; map_named(s, name); ++k) name = fmt::format("{}{}", base, k);
  Map m = Map::create(name);
  if (kind == "world")
    m.basemap = s.project.maps.empty() ? map::Basemap::Paper : s.project.maps.front().basemap;
  else if (!s.project.maps.empty())
    m.basemap = s.active_map().basemap;
  s.project.maps.push_back(std::move(m));
  s.project.active_map = s.project.maps.size() - 1;
  s.active_layer.reset();
  s.open_table_layer.reset();
  return json{{"name", name}};
}

CommandResult map_activate(Session& s, const json& params) {
  auto name = text_param(params, "name");
  if (!name) return fail("name is required");
  auto i = map_named(s, *name);
  if (!i) return fail(fmt::format("no map '{}'", *name));
  set_active_map(s, *i);
  return json(nullptr);
}

CommandResult map_rename(Session& s, const json& params) {
  auto given = text_param(params, "name");
  std::string wanted = given ? std::string(data::text::trim(*given)) : "";
  if (wanted.empty()) return fail("name is required");
  auto m = map_index_param(s, params);
  if (!m) return fail(m.error());
  if (*m >= s.project.maps.size()) return fail("no map");
  std::string name = unique_map_name(wanted, kMapNameChars, s.project.maps, *m);
  const std::string old_name = s.project.maps[*m].name;
  s.project.maps[*m].name = name;
  for (auto& layout : s.project.layouts)
    for (auto& e : layout.elements)
      if (auto* f = std::get_if<map::MapFrame>(&e.kind); f && iequals_ascii(f->map, old_name)) f->map = name;
  for (auto& pres : s.project.presentations)
    for (auto& page : pres.pages)
      if (auto* mp = std::get_if<map::MapPage>(&page.kind); mp && iequals_ascii(mp->map, old_name)) mp->map = name;
  for (auto& area : s.project.offline_areas)
    if (iequals_ascii(area.map, old_name)) area.map = name;
  return json{{"name", name}};
}

CommandResult map_duplicate(Session& s, const json& params) {
  auto m = map_index_param(s, params);
  if (!m) return fail(m.error());
  if (*m >= s.project.maps.size()) return fail("no map");
  const bool was_active = *m == s.project.active_map;
  Map copy = s.project.maps[*m];
  std::string candidate;
  if (auto n = text_param(params, "name")) candidate = std::string(data::text::trim(*n));
  if (candidate.empty()) candidate = std::string(data::utf8::first_chars(copy.name, 195)) + " copy";
  std::string name = unique_map_name(candidate, kMapNameChars, s.project.maps, std::nullopt);
  copy.name = name;
  for (auto& l : copy.layers) {
    l.instance = map::next_instance();
    l.selection.clear();
  }
  s.project.maps.insert(s.project.maps.begin() + static_cast<ptrdiff_t>(*m + 1), std::move(copy));
  if (was_active)
    s.project.active_map = *m + 1;
  else
    set_active_map(s, *m + 1);
  return json{{"name", name}};
}

CommandResult map_remove(Session& s, const json& params) {
  if (s.project.maps.size() < 2) return fail("a project keeps at least one map");
  auto name = text_param(params, "name");
  if (!name) return fail("name is required");
  auto i = map_named(s, *name);
  if (!i) return fail(fmt::format("no map '{}'", *name));
  const size_t active = s.project.active_map;
  s.project.maps.erase(s.project.maps.begin() + static_cast<ptrdiff_t>(*i));
  if (*i < active)
    s.project.active_map = active - 1;
  else if (*i == active)
    set_active_map(s, 0);
  return json(nullptr);
}

CommandResult map_basemap(Session& s, const json& params) {
  auto name = text_param(params, "name");
  if (!name) return fail("name is required");
  Map& m = s.active_map_mut();
  std::string word = data::text::ascii_lower(data::text::trim(*name));
  auto basemap = map::parse_basemap(word);
  if (!basemap) return fail(fmt::format("unknown basemap '{}'", *name));
  m.basemap = *basemap;
  if (!params::get_bool(params, "keepTiles").value_or(false))
    std::erase_if(m.tiles, [](const map::TileLayer& t) { return !t.overlay; });
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::nav

#include "engine/session.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ambrel/catalogue.hpp"
#include "ambrel/run.hpp"
#include "analysis/registry.hpp"
#include "data/text.hpp"
#include "engine/clock.hpp"
#include "engine/cmd/registry.hpp"
#include "map/source/file_openers.hpp"

namespace tolvane::engine {

Session::Session(Project p) : Session(std::move(p), cmd::all_specs()) {}

Session::Session(Project p, std::vector<CommandSpec> specs)
    : project(std::move(p)), registry(std::move(specs)) {
  data::diagnostics::install_clock(&clock::unix_millis_now);
  map::source::install_file_openers();
  // The runner's tools are listed when tools are first asked for, not here.
  analysis::register_provider(std::string(ambrel::kProvider), &ambrel::list_tools, &ambrel::run_tool);
}

const CommandSpec* Session::find_spec(std::string_view id) const {
  for (const auto& s : registry)
    if (s.id == id) return &s;
  return nullptr;
}

void Session::notify(std::string text, uint8_t level) {
  std::string_view source = running_command ? std::string_view(*running_command) : "Application";
  data::diagnostics::record_event(*diagnostics,
                                  static_cast<data::diagnostics::DiagnosticLevel>(level < 2 ? level : 2),
                                  source, text);
  notices.push_back(Notice{std::move(text), level == 0});
  ++notice_count;
  if (notices.size() > kMaxNotices) notices.erase(notices.begin());
}

// ---- active map ------------------------------------------------------------------

const Map& Session::active_map() const {
  if (project.maps.empty()) {
    static const Map empty = Map::create("Map");
    return empty;
  }
  if (project.active_map < project.maps.size()) return project.maps[project.active_map];
  return project.maps.front();
}

Map& Session::active_map_mut() {
  if (project.maps.empty()) project.maps.push_back(Map::create("Map"));
  if (project.active_map >= project.maps.size()) project.active_map = 0;
  return project.maps[project.active_map];
}

std::optional<size_t> Session::active_map_index() const {
  if (project.maps.empty()) return std::nullopt;
  return project.active_map < project.maps.size() ? project.active_map : 0;
}

double Session::active_ground_scale() const {
  const Map& m = active_map();
  return m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]) / 0.00028;
}

// ---- targets ---------------------------------------------------------------------

namespace {

std::optional<uint32_t> parse_layer_id_text(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

std::expected<uint32_t, std::string> Session::resolve_layer(const nlohmann::json& params) const {
  const Map& map = active_map();
  if (params.is_object()) {
    auto it = params.find("layer");
    if (it != params.end()) {
      const auto& v = *it;
      if (v.is_number()) {
        bool whole = v.is_number_unsigned() ||
                     (v.is_number_integer() && v.get<int64_t>() >= 0);
        if (whole && v.get<uint64_t>() <= 0xFFFFFFFFull) {
          auto id = static_cast<uint32_t>(v.get<uint64_t>());
          if (map.layer_by_id(id)) return id;
        }
        return std::unexpected(fmt::format("no layer with id {}", v.dump()));
      }
      if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        for (const auto& l : map.layers)
          if (data::text::iequals_ascii(l.name, text)) return l.id;
        if (auto id = parse_layer_id_text(text); id && map.layer_by_id(*id)) return *id;
        return std::unexpected(fmt::format("no layer named '{}'", text));
      }
    }
  }
  if (active_layer && map.layer_by_id(*active_layer)) return *active_layer;
  return std::unexpected(std::string("select a layer in the Layers pane first"));
}

std::expected<size_t, std::string> Session::resolve_table(const nlohmann::json& params) const {
  if (params.is_object()) {
    auto it = params.find("table");
    if (it != params.end() && it->is_number()) {
      const auto& v = *it;
      bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
      if (whole)
        for (size_t i = 0; i < project.tables.size(); ++i)
          if (project.tables[i].id == v.get<uint64_t>()) return i;
      return std::unexpected(fmt::format("no standalone table with id {}", v.dump()));
    }
    if (it != params.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (auto i = Project::find_table(project.tables, text)) return *i;
      return std::unexpected(fmt::format("no standalone table named '{}'", text));
    }
  }
  return std::unexpected(std::string("give the table's name or id (\"table\")"));
}

std::expected<map::Ramp, std::string> Session::resolve_ramp(std::string_view name) const {
  if (auto ramp = map::Ramp::by_name(name)) return *ramp;
  std::string_view wanted = data::text::trim(name);
  for (const auto& saved : project.ramps)
    if (data::text::iequals_ascii(saved.name, wanted)) return map::Ramp(saved);
  return std::unexpected(fmt::format("unknown colour scheme '{}'", name));
}

void Session::set_selected_layers(std::vector<uint32_t> ids, std::optional<uint32_t> make_active) {
  std::vector<uint32_t> unique;
  for (uint32_t id : ids)
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  if (make_active && std::find(unique.begin(), unique.end(), *make_active) != unique.end())
    active_layer = make_active;
  else if (!unique.empty())
    active_layer = unique.back();
  else
    active_layer.reset();
  selected_layers = std::move(unique);
  selection_anchor = active_layer;
}

// ---- view history ----------------------------------------------------------------

namespace {

ViewRecord view_of(const Map& m) {
  return ViewRecord{m.camera.center[0], m.camera.center[1], m.camera.res, m.camera.bearing,
                    m.camera.pitch};
}

void set_view(Map& m, const ViewRecord& v) {
  m.camera.center = {v.x, v.y};
  m.camera.res = v.res;
  m.camera.bearing = v.bearing;
  m.camera.pitch = v.pitch;
}

// Comparisons with a value that is not a number count as false.
bool moved(const ViewRecord& last, const ViewRecord& now) {
  double tol = 2.0 * last.res;
  if (std::abs(now.x - last.x) > tol || std::abs(now.y - last.y) > tol) return true;
  if (std::abs(last.res / now.res - 1.0) > 0.01) return true;
  double d = std::fmod(now.bearing - last.bearing, 360.0);
  if (!std::isfinite(d)) d = 0;
  if (d < 0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  if (std::abs(d) > 0.5) return true;
  return std::abs(now.pitch - last.pitch) > 0.5;
}

}  // namespace

void Session::check_view_history_projection() {
  std::string id = model::projection_id(active_map());
  if (id == history_projection) return;
  previous_extents.clear();
  next_extents.clear();
  last_view.reset();
  history_projection = std::move(id);
}

void Session::sync_linked_views() {
  if (project.maps.empty()) return;
  const size_t active = *active_map_index();
  auto [lon, lat] = project.maps[active].center_lon_lat();
  const double scale = active_ground_scale();
  for (size_t i = 0; i < project.maps.size(); ++i) {
    Map& m = project.maps[i];
    if (i == active || m.projection.kind == ProjectionSetting::Kind::Globe) continue;
    if (auto p = m.lon_lat_to_map(lon, lat)) {
      m.camera.center = {p->first, p->second};
      m.set_scale(scale);
    }
  }
}

void Session::record_view_history() {
  if (project.link_views) sync_linked_views();
  check_view_history_projection();
  ViewRecord now = view_of(active_map());
  if (last_view) {
    if (!moved(*last_view, now)) return;
    previous_extents.push_back(*last_view);
    if (previous_extents.size() > kMaxViews) previous_extents.erase(previous_extents.begin());
    next_extents.clear();
  }
  last_view = now;
}

bool Session::next_extent() {
  check_view_history_projection();
  if (next_extents.empty()) return false;
  ViewRecord v = next_extents.back();
  next_extents.pop_back();
  previous_extents.push_back(view_of(active_map()));
  set_view(active_map_mut(), v);
  last_view = v;
  return true;
}

bool Session::previous_extent() {
  check_view_history_projection();
  if (previous_extents.empty()) return false;
  ViewRecord v = previous_extents.back();
  previous_extents.pop_back();
  next_extents.push_back(view_of(active_map()));
  set_view(active_map_mut(), v);
  last_view = v;
  return true;
}

bool Session::has_previous_extent() const {
  return !previous_extents.empty() && model::projection_id(active_map()) == history_projection;
}

bool Session::has_next_extent() const {
  return !next_extents.empty() && model::projection_id(active_map()) == history_projection;
}

}  // namespace tolvane::engine

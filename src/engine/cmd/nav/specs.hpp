// The navigation command module: fitting the active map's view to the data,
// to the world or to a box, fixed zooms and stepping through the view
// history. Rows whose run is not built yet carry no run and stay out of the
// registry.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "engine/model.hpp"
#include "geom/extent.hpp"

namespace tolvane::engine::cmd::nav {

inline constexpr geom::Extent kWorldBox{-170, -58, 180, 78};

std::span<const CommandSpec> specs();

// Fits the active map (made when missing) to a longitude/latitude box at the
// viewport size and records the view; an empty or inverted box changes nothing.
void navigate_active_map(Session& s, const geom::Extent& box);

// A JSON array of exactly four numbers, west before east and south before north.
std::optional<geom::Extent> extent_param(const nlohmann::json& v);

CommandResult zoom_full(Session& s, const nlohmann::json& params);
CommandResult zoom_in(Session& s, const nlohmann::json& params);
CommandResult zoom_out(Session& s, const nlohmann::json& params);
CommandResult prev_extent(Session& s, const nlohmann::json& params);
CommandResult next_extent(Session& s, const nlohmann::json& params);
CommandResult zoom_world(Session& s, const nlohmann::json& params);
CommandResult extent(Session& s, const nlohmann::json& params);
CommandResult zoom_to_extent(Session& s, const nlohmann::json& params);
// --- how the map is shown: projection, graticule, web layers ---
CommandResult projection(Session& s, const nlohmann::json& params);
CommandResult projections(Session& s, const nlohmann::json& params);
CommandResult graticule(Session& s, const nlohmann::json& params);
CommandResult reload_web_layers(Session& s, const nlohmann::json& params);
std::optional<std::string> can_go_back(const Session& s);
std::optional<std::string> can_go_forward(const Session& s);

// --- view positions: coordinates, links, turning, tilting, scale ---
struct ViewPosition {
  double lon = 0, lat = 0, zoom = 0;
};
// The map's centre in degrees; none when it has no place on the Earth.
std::optional<std::pair<double, double>> centre_lon_lat(const Map& m, double x, double y);
// The view of `m` centred on lon/lat at a ground resolution, keeping the map's
// bearing and pitch; none for a bad resolution or a place the map can't show.
std::optional<Camera> camera_at(const Map& m, double lon, double lat, double metres_per_pixel);
// Moves the active map's view (no centre: the current one; no zoom: the
// current ground scale) and records it.
std::expected<void, std::string> go_to_view(Session& s, std::optional<std::pair<double, double>> centre,
                                            std::optional<double> zoom, std::optional<double> bearing,
                                            std::optional<double> pitch);
std::optional<ViewPosition> view_position(const Map& m);
// A bookmark as the bookmarks file writes it; none when its centre has no place.
std::optional<nlohmann::json> bookmark_json(const Map& m, const map::Bookmark& b);
CommandResult go_to_xy(Session& s, const nlohmann::json& params);
CommandResult go_to_link(Session& s, const nlohmann::json& params);
CommandResult link(Session& s, const nlohmann::json& params);
CommandResult set_bearing(Session& s, const nlohmann::json& params);
CommandResult set_pitch(Session& s, const nlohmann::json& params);
CommandResult reset_north(Session& s, const nlohmann::json& params);
CommandResult set_scale(Session& s, const nlohmann::json& params);

// --- bookmarks ---
// "map": none or null the active map's index; a name the first map of that
// name (ASCII case ignored).
std::expected<size_t, std::string> map_index_param(const Session& s, const nlohmann::json& params);
std::expected<std::pair<size_t, size_t>, std::string> find_bookmark(const Session& s, const nlohmann::json& params);
std::string default_bookmark_name(const Map& m);
std::string unique_bookmark_name(std::string_view candidate, size_t limit, const std::vector<map::Bookmark>& list,
                                 std::optional<size_t> skip);
std::expected<std::string, std::string> bookmarks_document(const Map& m);
CommandResult bookmark_add(Session& s, const nlohmann::json& params);
CommandResult bookmark_go(Session& s, const nlohmann::json& params);
CommandResult bookmark_remove(Session& s, const nlohmann::json& params);
CommandResult bookmark_rename(Session& s, const nlohmann::json& params);
CommandResult bookmark_update(Session& s, const nlohmann::json& params);
CommandResult bookmark_describe(Session& s, const nlohmann::json& params);
CommandResult bookmark_move(Session& s, const nlohmann::json& params);
CommandResult bookmark_save(Session& s, const nlohmann::json& params);
CommandResult bookmark_import(Session& s, const nlohmann::json& params);

// --- maps ---
std::string unique_map_name(std::string_view candidate, size_t limit, const std::vector<Map>& maps,
                            std::optional<size_t> skip);
void set_active_map(Session& s, size_t index);
CommandResult map_new(Session& s, const nlohmann::json& params);
CommandResult map_activate(Session& s, const nlohmann::json& params);
CommandResult map_rename(Session& s, const nlohmann::json& params);
CommandResult map_duplicate(Session& s, const nlohmann::json& params);
CommandResult map_remove(Session& s, const nlohmann::json& params);
CommandResult map_basemap(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::nav

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/cmd/nav/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::nav {
namespace {

using nlohmann::json;

constexpr const char* kExtentError =
    "extent is [minLon, minLat, maxLon, maxLat], west before east and south before north";

constexpr std::array kSpecs = {
    CommandSpec{"map.zoomFull", "Full Extent", "Home › Navigate", "", "{}", nullptr, &zoom_full, false},
    CommandSpec{"map.zoomIn", "Fixed Zoom In", "Home › Navigate", "Mod+=", "{}", nullptr, &zoom_in, false},
    CommandSpec{"map.zoomOut", "Fixed Zoom Out", "Home › Navigate", "Mod+-", "{}", nullptr, &zoom_out, false},
    CommandSpec{"map.prevExtent", "Previous Extent", "Home › Navigate", "", "{}", &can_go_back, &prev_extent,
                false},
    CommandSpec{"map.nextExtent", "Next Extent", "Home › Navigate", "", "{}", &can_go_forward, &next_extent,
                false},
    CommandSpec{"map.zoomWorld", "Zoom To World", "Home › Navigate", "", "{}", nullptr, &zoom_world, false},
    CommandSpec{"map.extent", "View Extent", "Home › Navigate", "", "{}", nullptr, &extent, false},
    CommandSpec{"map.zoomToExtent", "Zoom To Extent", "Home › Navigate", "",
                R"~({"extent": [minLon, minLat, maxLon, maxLat]})~", nullptr, &zoom_to_extent, false},
    CommandSpec{"map.goToXY", "By Coordinates…", "Home › Navigate › Locate", "",
                R"~({"lon" | "x": number, "lat" | "y": number, "scale"?: number, "bearing"?: degrees clockwise from north, "pitch"?: degrees of tilt (0 to 85)})~",
                nullptr, &go_to_xy, false},
    CommandSpec{"map.goToLink", "Go To Map Link", "Home › Navigate", "",
                R"~({"url": a map link ending in #zoom/lat/lon[/bearing[/pitch]] (as MapLibre writes them; also #map=…), or just zoom/lat/lon[/bearing[/pitch]]})~",
                nullptr, &go_to_link, false},
    CommandSpec{"map.link", "Map Link", "Home › Navigate", "", "{}", nullptr, &link, false},
    CommandSpec{"map.setBearing", "Rotate Map", "Home › Navigate", "",
                R"~({"bearing": degrees clockwise from north (the direction the top of the view faces) | "by": degrees to turn it further})~",
                nullptr, &set_bearing, false},
    CommandSpec{"map.setPitch", "Tilt Map", "Home › Navigate", "",
                R"~({"pitch": degrees of tilt from looking straight down (0 to 85) | "by": degrees to tilt it further})~",
                nullptr, &set_pitch, false},
    CommandSpec{"map.resetNorth", "Reset North", "Home › Navigate", "", "{}", nullptr, &reset_north, false},
    CommandSpec{"map.setScale", "Set Scale", "Status Bar", "", R"~({"scale": number})~", nullptr, &set_scale, false},
    CommandSpec{"map.basemap", "Basemap", "Home › Add", "",
                R"~({"name": "paper"|"midnight"|"ocean"|"atlas"|"blank", "keepTiles"?: bool (keeps the web tile basemaps over it)})~",
                nullptr, &map_basemap, true},
    CommandSpec{"map.graticule", "Graticule", "View › Display", "", R"~({"on"?: bool (toggles when omitted)})~", nullptr,
                &graticule, true},
    CommandSpec{"map.reloadWebLayers", "Reload Web Layers", "View › Display", "", "{}", nullptr, &reload_web_layers,
                false},
    CommandSpec{"map.projection", "Globe", "View › View", "",
                R"~({"type"?: "mercator"|"globe"|a preset id, with parameters as in "robinson +lon_0=150"|"EPSG:<code>"|"ESRI:<code>" (toggles the globe when omitted), "lon_0"?: degrees (a preset's central meridian), "lat_1"?, "lat_2"?: degrees (a conic preset's standard parallels) (without "type" these apply to the map's own preset)})~",
                nullptr, &projection, true},
    CommandSpec{"map.projections", "Projections", "View › View", "", "{}", nullptr, &projections, false},
    CommandSpec{"bookmark.add", "New Bookmark", "Home › Navigate › Bookmarks", "",
                R"~({"name"?: string (a number is added when another bookmark has it), "description"?: string, "map"?: name (default: the active map; its current view)})~",
                nullptr, &bookmark_add, true},
    CommandSpec{"bookmark.go", "Go To Bookmark", "Home › Navigate › Bookmarks", "",
                R"~({"name": string, "map"?: name (the bookmark's map), "pan"?: bool (keep the current scale)})~",
                nullptr, &bookmark_go, false},
    CommandSpec{"bookmark.remove", "Remove Bookmark", "Home › Navigate › Bookmarks", "",
                R"~({"name": string, "map"?: name (default: the active map)})~", nullptr, &bookmark_remove, true},
    CommandSpec{"bookmark.rename", "Rename Bookmark", "Bookmarks", "",
                R"~({"name": string, "newName": string (a number is added when another bookmark has it), "map"?: name})~",
                nullptr, &bookmark_rename, true},
    CommandSpec{"bookmark.update", "Update Bookmark", "Bookmarks", "",
                R"~({"name": string (it takes the current view; its map must be in view), "map"?: name})~", nullptr,
                &bookmark_update, true},
    CommandSpec{"bookmark.describe", "Bookmark Description", "Bookmarks", "",
                R"~({"name": string, "description": string (empty clears it), "map"?: name})~", nullptr,
                &bookmark_describe, true},
    CommandSpec{"bookmark.move", "Move Bookmark", "Bookmarks", "",
                R"~({"name": string, "to": index (0: first; past the end: last), "map"?: name})~", nullptr,
                &bookmark_move, true},
    CommandSpec{"bookmark.save", "Export Bookmarks", "Home › Navigate › Bookmarks", "",
                R"~({"path": "*.tolvbookmarks"})~", nullptr, &bookmark_save, false},
    CommandSpec{"bookmark.import", "Import Bookmarks", "Home › Navigate › Bookmarks", "",
                R"~({"path"?: "*.tolvbookmarks", "text"?: bookmarks JSON, "data"?: base64 file})~", nullptr,
                &bookmark_import, true},
    CommandSpec{"map.new", "New Map", "Home › Project", "", R"~({"name"?: string, "kind"?: "world"|"china"})~",
                nullptr, &map_new, true},
    CommandSpec{"map.activate", "Activate Map", "Browser", "", R"~({"name": string})~", nullptr, &map_activate,
                false},
    CommandSpec{"map.rename", "Rename Map", "Layers", "",
                R"~({"name": string (the new name; a number is added when another map has it), "map"?: name (default: the active map)})~",
                nullptr, &map_rename, true},
    CommandSpec{"map.duplicate", "Duplicate Map", "Browser", "",
                R"~({"map"?: name (default: the active map), "name"?: string (default: "<map> copy"; a number is added when another map has it)})~",
                nullptr, &map_duplicate, true},
    CommandSpec{"map.remove", "Delete Map", "Browser", "", R"~({"name": string})~", nullptr, &map_remove, true},
};

bool is_box(const geom::Extent& b) { return b.max_x >= b.min_x && b.max_y >= b.min_y; }

// The map-unit box around the (possibly turned) viewport.
geom::Extent visible_box(const Camera& c, double w, double h) {
  double b = c.bearing * M_PI / 180.0;
  double hw = w / 2 * c.res, hh = h / 2 * c.res;
  double ex = std::fabs(hw * std::cos(b)) + std::fabs(hh * std::sin(b));
  double ey = std::fabs(hw * std::sin(b)) + std::fabs(hh * std::cos(b));
  return {c.center[0] - ex, c.center[1] - ey, c.center[0] + ex, c.center[1] + ey};
}

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

void navigate_active_map(Session& s, const geom::Extent& box) {
  if (!is_box(box)) return;
  Map& m = s.active_map_mut();
  m.zoom_to_lon_lat_box(box, s.viewport_width, s.viewport_height);
  s.record_view_history();
}

std::optional<geom::Extent> extent_param(const json& v) {
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  for (const auto& e : v)
    if (!e.is_number()) return std::nullopt;
  double w = v[0].get<double>(), south = v[1].get<double>(), e = v[2].get<double>(), n = v[3].get<double>();
  auto in = [](double x, double lim) { return std::isfinite(x) && x >= -lim && x <= lim; };
  if (!in(w, 180) || !in(e, 180) || !in(south, 90)) return std::nullopt;
  if (!in(n, 90) || !(n > south) || !(w < e)) return std::nullopt;
  return geom::Extent{w, south, e, n};
}

CommandResult zoom_full(Session& s, const json&) {
  geom::Extent box = s.active_map().visible_query_extent();
  navigate_active_map(s, is_box(box) ? box : kWorldBox);
  return json(nullptr);
}

namespace {
CommandResult zoom_by(Session& s, double factor) {
  Map& m = s.active_map_mut();
  double w = s.viewport_width, h = s.viewport_height;
  (void)w, (void)h;
  // About the viewport's centre the centre stays; only the resolution moves.
  m.camera.res = m.camera.res / factor;
  m.normalize_camera();
  s.record_view_history();
  return json(nullptr);
}
}  // namespace

CommandResult zoom_in(Session& s, const json&) { return zoom_by(s, 2.0); }
CommandResult zoom_out(Session& s, const json&) { return zoom_by(s, 0.5); }

CommandResult prev_extent(Session& s, const json&) {
  if (!s.previous_extent()) return std::unexpected(std::string("no previous extent"));
  return json(nullptr);
}

CommandResult next_extent(Session& s, const json&) {
  if (!s.next_extent()) return std::unexpected(std::string("no next extent"));
  return json(nullptr);
}

std::optional<std::string> can_go_back(const Session& s) {
  if (s.has_previous_extent()) return std::nullopt;
  return "no previous extent";
}

std::optional<std::string> can_go_forward(const Session& s) {
  if (s.has_next_extent()) return std::nullopt;
  return "no next extent";
}

CommandResult zoom_world(Session& s, const json&) {
  navigate_active_map(s, kWorldBox);
  return json(nullptr);
}

CommandResult extent(Session& s, const json&) {
  const Map& m = s.active_map();
  geom::Extent box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  if (model::projection_id(m) == "globe") {
    box = {-180, -90, 180, 90};
  } else {
    geom::Extent v = visible_box(m.camera, s.viewport_width, s.viewport_height);
    for (int i = 0; i <= 8; ++i)
      for (int j = 0; j <= 8; ++j) {
        double x = v.min_x + (v.max_x - v.min_x) * i / 8.0;
        double y = v.min_y + (v.max_y - v.min_y) * j / 8.0;
        auto ll = m.map_to_lon_lat(x, y);
        if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) continue;
        box = {std::fmin(box.min_x, ll->first), std::fmin(box.min_y, ll->second), std::fmax(box.max_x, ll->first),
               std::fmax(box.max_y, ll->second)};
      }
    if (!is_box(box)) return std::unexpected(std::string("the view shows no part of the Earth"));
  }
  return json{{"extent", {box.min_x, box.min_y, box.max_x, box.max_y}}};
}

CommandResult zoom_to_extent(Session& s, const json& params) {
  std::optional<geom::Extent> box;
  if (params.is_object() && params.contains("extent")) box = extent_param(params["extent"]);
  if (!box) return std::unexpected(std::string(kExtentError));
  navigate_active_map(s, *box);
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::nav

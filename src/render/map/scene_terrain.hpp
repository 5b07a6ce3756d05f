// What the tilted scene takes from the terrain drawing: the sky, the map's
// extruded polygons and scene points for a view, and label placement in the
// tilted view. The terrain drawing proper (elevation sources, draped meshes)
// is not part of this program yet, so these read the map directly: a map has
// a terrain source wherever it holds a terrain record, and the ground is flat.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "map/symbology/symbol.hpp"
#include "render/map/label_placement.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Map;
struct Layer;
}

namespace tolvane::render::terrain {

// One extruded polygon feature: its roof triangles as f32 offsets from the
// origin, its outer rings and holes in map units, its height in map units of
// the view centre, its fill colour and its lighting and shadow switches.
struct ExtrudedPolygon {
  std::vector<std::array<float, 2>> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
  std::vector<std::vector<data::Point>> outer;
  std::vector<std::vector<data::Point>> holes;
  double origin_x = 0, origin_y = 0;
  double height = 0;
  map::Rgba colour;
  bool lit = true;
  bool shadow = false;
};

// A point of a scene-point layer, with the symbol it is shown with.
struct ScenePoint {
  data::Point at;  // map units
  map::Symbol style;
  bool selected = false;
};

// Two opaque colours: near the horizon, and overhead.
std::array<map::Rgba, 2> sky_colours(const map::Map& map);

// Whether the map's terrain has a source at a map point.
bool has_source_at(const map::Map& map, double x, double y);

// The extruded polygon layers drawn at the view's centre scale, in drawing order.
std::vector<ExtrudedPolygon> extruded_polygons(map::Map& map, const RenderView& view);

// The points of the scene-point layers drawn at the view's centre scale.
std::vector<ScenePoint> scene_points(map::Map& map, const RenderView& view);

// The candidates the band frames of a tilted view collected, placed once in
// that view; a feature seen by two bands is offered once.
PlacementResult place_tilted_labels(const map::Map& map, const RenderView& view,
                                    std::vector<LabelCandidate> candidates);

// A layer drawn at a scale: visible, inside its scale range, and not hidden
// by its groups (`hidden` from Map::layers_hidden_by_groups at that scale).
bool layer_drawn_at(const map::Layer& layer, double scale, const std::unordered_set<uint32_t>& hidden);

// The map's layer indexes in drawing order: back of the list first, lower priorities under higher.
std::vector<size_t> drawing_order(const map::Map& map);

}  // namespace tolvane::render::terrain

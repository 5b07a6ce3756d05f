// Cutting stored geometries by polygon sets in Web Mercator metres: the step
// clip, erase, split, update and the overlay tools share. Results come back
// as stored longitude/latitude geometries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/overlay/grid.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/tool.hpp"

namespace tolvane::analysis::overlay {

// One polygon feature prepared for cutting: its merged polygons in metres,
// its position in its layer and the box of its stored geometry in degrees.
struct ClipPolygon {
  planar::Shape polygons;
  uint64_t position = 0;
  geom::Extent box;
};

struct PolygonLayer {
  const data::Dataset* dataset = nullptr;
  std::vector<ClipPolygon> items;
  ItemGrid grid;  // over the items' boxes in degrees
};

// Polygons projected, exteriors counter-clockwise and holes clockwise; two or
// more are merged by one union so that overlapping parts count once.
planar::GeomPtr normalize_polygons(const std::vector<data::Polygon>& polygons);

// The selected polygon features of the layer under the key, prepared.
std::expected<PolygonLayer, std::string> polygon_layer_param(const InputProvider& provider,
                                                             const nlohmann::json& params, std::string_view key);

// A multipolygon whose parts overlap, merged into the area they cover; every
// other geometry unchanged (the returned reference is then the given one).
const data::Geometry& union_parts(const data::Geometry& g, std::optional<data::Geometry>& storage);

// The part of the geometry inside (or outside) the planar polygon set; none
// when nothing is left. Points on a ring count as inside.
std::optional<data::Geometry> clip_geometry(const data::Geometry& g, const planar::Shape& polygons,
                                            bool keep_inside);

// The part of `merged` outside all the given polygon sets (united first when
// several); a copy of `stored` when there is none.
std::optional<data::Geometry> outside_polygons(const data::Geometry& stored, const data::Geometry& merged,
                                               const std::vector<const planar::Shape*>& sets);

// The geometry minus the erase polygons that truly meet it.
std::optional<data::Geometry> erase_geometry(const data::Geometry& g, const PolygonLayer& erase);

// Item numbers whose boxes meet the geometry's stored box, ascending.
std::vector<uint32_t> candidates(const PolygonLayer& layer, const data::Geometry& g);

}  // namespace tolvane::analysis::overlay

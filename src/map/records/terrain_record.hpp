// A map view's terrain: heights from a raster layer of the map (by name) or
// from web elevation tiles, and the vertical exaggeration. The map keeps the
// record as text; this is its typed reading and its one written form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "map/view_names.hpp"

namespace tolvane::map {
struct Map;
}

namespace tolvane::map::records {

class Reader;

struct TerrainRecord {
  std::optional<std::string> layer;  // "Layer": the DEM layer's name
  std::string url;                   // "Tiles": the address template with {z}, {x}, {y}
  view::TerrainEncoding encoding = view::TerrainEncoding::Terrarium;
  double exaggeration = 1;
};

TerrainRecord read_terrain(Reader& r);
void write_terrain(const TerrainRecord& t, std::string& out);
// The stored text read as a terrain record; none when it doesn't read.
std::optional<TerrainRecord> terrain_from_text(std::string_view stored);
// The stored text in its written form (as given when it doesn't read).
std::string canonical_terrain(std::string_view stored);

// The DEM name of a map whose terrain takes its heights from a layer name
// that two or more of its layers carry (ASCII case ignored).
std::optional<std::string> terrain_dem_conflict(const Map& m);

}  // namespace tolvane::map::records

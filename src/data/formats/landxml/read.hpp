// LandXML survey and design files: coordinate-geometry points, parcels,
// alignments (curves and spirals as chords) and TIN surfaces as layers,
// converted to longitude/latitude from the file's EPSG code or the caller's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::landxml {

struct LandPoint {
  double x = 0;
  double y = 0;
  std::optional<double> z;
};

// "northing easting [elevation]"; none when unreadable.
std::optional<LandPoint> parse_point(std::string_view text);
bool is_landxml_path(std::string_view path);
bool looks_like_landxml(std::string_view bytes);

std::expected<std::vector<io::ImportedLayer>, std::string> read_landxml(std::string_view name, std::string_view bytes,
                                                                        std::optional<Crs> crs);

}  // namespace tolvane::data::landxml

// KML documents and KMZ archives into at most three layers (points, lines,
// polygons): every placemark with its name, description, folder path, style
// name and extended data as fields. A pure function of the name and bytes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/formats/kml/style.hpp"
#include "data/geometry/geometry.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::kml {

struct StyledLayer {
  io::ImportedLayer layer;
  std::vector<std::pair<std::string, Style>> styles;  // the styles its features name, first use first
};

// `name` is the file name exactly as the caller gives it (errors start with it).
std::expected<std::vector<StyledLayer>, std::string> read_kml(std::string_view name, std::string_view bytes);

// The KML document of a KMZ (or the bytes themselves when they are no archive).
std::expected<std::string, std::string> document_bytes(std::string_view name, std::string_view bytes);

struct Tuple {
  Point point;
  bool altitude = false;
};
std::optional<Tuple> parse_tuple(std::string_view piece);
std::optional<Tuple> parse_track_coord(std::string_view text);

}  // namespace tolvane::data::kml

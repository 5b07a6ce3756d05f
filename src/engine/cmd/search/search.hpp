// map.search: a coordinate, layers, web tile layers and bookmarks by name, and
// feature values of the active map's tables, in one ordered list of hits; "go"
// moves the map to one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "map/tile_layer.hpp"

namespace tolvane::engine::cmd::search {

struct CoordinateHit {
  double lon = 0, lat = 0;
};
struct LayerHit {
  uint32_t id = 0;
  std::string name;
};
struct TileHit {
  size_t index = 0;
  std::string name;
  bool overlay = false;
  map::TileLayer identity;  // what the tile layer was when it was found
};
struct BookmarkHit {
  std::string name;
};
struct FeatureHit {
  uint32_t layer = 0;
  std::string layer_name;
  size_t row = 0;
  std::string field;
  std::string label;
  std::optional<std::string> name;
};
using Hit = std::variant<CoordinateHit, LayerHit, TileHit, BookmarkHit, FeatureHit>;

struct SearchResult {
  std::vector<Hit> hits;
  std::vector<uint32_t> partial;  // layers of which only the first rows were looked at
};

CommandResult search(Session& s, const nlohmann::json& params);
SearchResult find(const Session& s, std::string_view query, size_t limit);
std::expected<void, std::string> go_to_hit(Session& s, const Hit& hit);
// (longitude, latitude) in degrees.
std::optional<std::pair<double, double>> parse_coordinate(std::string_view text);
// Whether `text` matches the lower-case query, and how well: 0 equal, 1 begins
// with it, 2 holds it.
std::pair<bool, int> name_match(std::string_view text, std::string_view lower_query);
nlohmann::json hit_json(const Hit& hit);
std::string coordinate_label(double lat, double lon);
// Six decimals with trailing zeros and a trailing point removed; "-0" is "0".
std::string short_decimal(double x);
// Whether a tile layer is still the one a hit remembers.
bool matches_search_hit(const map::TileLayer& layer, const TileHit& hit);

}  // namespace tolvane::engine::cmd::search

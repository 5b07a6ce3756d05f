// Request templates of map services that draw pictures in other coordinate
// systems: the native placeholders "{ncrs}", "{nbbox}", "{nw}" and "{nh}",
// fixed Web Mercator requests turned into templates, and the settings of the
// "#tolvane-warp=" fragment that says what a service serves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::data::crs {
class Projection;
}

namespace tolvane::map {

namespace url {
// Bytes outside printable ASCII (33..126) and those in `set` as "%XX".
std::string percent_encode_set(std::string_view text, std::string_view set);
}  // namespace url

namespace url_template {

// One coordinate system a service draws in.
struct WarpCrs {
  std::string name;  // as the service spells it, such as "EPSG:2056"
  uint16_t code = 0;
  bool north_first = false;
  friend bool operator==(const WarpCrs&, const WarpCrs&) = default;
};

struct WarpTileMatrix {
  std::string id;
  double origin_x = 0, origin_y = 0;
  double resolution = 1;
  uint32_t tile_width = 256, tile_height = 256;
  uint32_t matrix_width = 1, matrix_height = 1;
  friend bool operator==(const WarpTileMatrix&, const WarpTileMatrix&) = default;
};

struct WarpMap {
  bool north_first = false;
};
using WarpTiles = std::vector<WarpTileMatrix>;  // coarse to fine

struct WarpSpec {
  std::string address;  // before the fragment
  uint8_t zoom = 0;
  uint32_t x = 0, y = 0;
  std::optional<std::array<double, 4>> bounds;  // west, south, east, north
  std::vector<WarpCrs> crs_options;
  std::variant<WarpMap, WarpTiles> mode;
  uint16_t crs = 0;
};

// A number as the templates write it: the shortest text that reads back to
// the same value, never with an exponent, whole values without a point.
std::string number_text(double v);

// "{ncrs}", "{nbbox}" (north first when the system says so), "{nw}", "{nh}".
std::string fill(std::string_view tmpl, const WarpCrs& system, const std::array<double, 4>& box, uint32_t width,
                 uint32_t height);

// A fixed Web Mercator picture request as a template for another system.
std::string parameterise(std::string_view address);

// The settings of the address's warp fragment; none when there is no
// fragment or it does not read.
std::optional<WarpSpec> parse_warp(std::string_view address);

struct WarpRequest {
  std::string address;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // in the source system
  std::optional<std::pair<uint32_t, uint32_t>> tile;  // column, row of a tile matrix
};

struct WarpPlan {
  // The 17 x 17 samples of the display tile in the source system, rows from
  // the top; empty for an empty plan.
  std::vector<std::optional<std::pair<double, double>>> samples;
  std::vector<WarpRequest> requests;
  std::optional<WarpTileMatrix> matrix;  // the matrix tiles are asked from
};

// The source pictures one Web Mercator display tile (box in metres, `edge`
// pixels a side) needs; an empty plan when the tile doesn't reach the source.
WarpPlan plan_warp_requests(const WarpSpec& spec, std::string_view tmpl, const std::array<double, 4>& box,
                            uint32_t edge, const data::crs::Projection& source);

}  // namespace url_template
}  // namespace tolvane::map

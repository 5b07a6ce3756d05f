// A web tile layer of a map: a tile address (XYZ/TMS template, picture
// request, style, PMTiles/MBTiles archive by address or local path, COG) with
// its drawing settings, its anchor among the layers and optional time steps.
// TileLayer::validate tidies a record before it is stored; only the address
// check can refuse it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::map {

enum class TileKind : uint8_t { Raster = 0, Vector, Style, Pmtiles, Mbtiles, Cog };
std::string_view tile_kind_name(TileKind k);

struct TimeStep {
  double at = 0;  // epoch ms
  std::string url;
  friend bool operator==(const TimeStep&, const TimeStep&) = default;
};

struct TileLegend {
  std::string url;
  std::optional<double> min_scale;
  std::optional<double> max_scale;
  friend bool operator==(const TileLegend&, const TileLegend&) = default;
};

struct TileLayer {
  std::string name;
  TileKind kind = TileKind::Raster;
  std::string url;
  std::optional<std::array<double, 4>> bounds;  // west, south, east, north
  std::vector<std::string> subdomains;
  uint8_t min_zoom = 0;
  uint8_t max_zoom = 22;
  uint32_t tile_size = 256;
  bool tms = false;
  std::string attribution;
  bool visible = true;
  float opacity = 1;
  bool overlay = false;
  std::optional<uint32_t> over;
  uint8_t blend = 0;
  std::string id;
  std::vector<std::string> layers;
  std::string style_layers;
  std::vector<std::string> hidden_layers;
  std::optional<std::string> time_url;
  double time_at = 0;
  std::vector<TimeStep> time_urls;
  std::vector<TileLegend> legends;
  bool expanded = false;
  bool single_image = false;

  // Run-time only.
  bool out_of_window = false;
  std::optional<std::string> missing_archive;
  bool picked = false;  // the tile layer picked in the Layers pane

  std::optional<std::string> validate();
  bool is_view_image() const;
  void apply_tile_size();
  bool drawn() const { return visible && !out_of_window && !missing_archive && opacity > 0; }

  friend bool operator==(const TileLayer&, const TileLayer&) = default;
};

namespace tile_layers {

bool is_http_address(std::string_view s);
bool is_local_address(std::string_view s);
bool is_export_template(std::string_view s);
bool has_size_parameters(std::string_view s);
std::optional<std::string> check_web_address(std::string_view s);
std::optional<std::string> check_local_archive(std::string_view s, std::string_view ext);
// The text itself when it is a usable style-layer array, else the refusal.
std::expected<std::string, std::string> check_style_layers(std::string_view s);
std::optional<std::string> host(std::string_view s);
std::optional<TileKind> parse_kind(std::string_view s);
TileKind kind_from_address(std::string_view s);

// A tile layer's hidden source layers: at most 256 distinct non-empty names of
// at most 256 characters, in byte order. Whatever does not fit is dropped.
std::vector<std::string> normalize_hidden_layers(const std::vector<std::string>& names);
// The same from a stored value: only the texts of an array take part.
std::vector<std::string> normalize_hidden_layers(const nlohmann::json& value);

}  // namespace tile_layers

namespace text {
// Characters among the first n that are ASCII letters, digits, '-', '.' or '_'.
std::string keep_name_chars(std::string_view s, size_t n);
}

namespace url_template {
// Sets the size parameters of a picture request that hold no placeholder.
std::string set_size(std::string_view address, std::string_view w, std::string_view h);
}

}  // namespace tolvane::map

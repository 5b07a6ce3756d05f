// The ground overlays of a KML document or KMZ archive: pictures laid over the
// map in a longitude/latitude box, possibly turned. An archive's pictures are
// taken from its members; a plain document's are left for the caller to find
// beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::data::kml {

struct GroundOverlay {
  std::string name;
  std::string href;
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
  double rotation = 0;
  std::optional<std::string> picture;
};

struct GroundOverlays {
  std::vector<GroundOverlay> overlays;  // document order
  uint64_t left_out = 0;
};

inline constexpr size_t kMaxGroundOverlays = 256;

std::expected<GroundOverlays, std::string> read_ground_overlays(std::string_view name, std::string_view bytes);

}  // namespace tolvane::data::kml

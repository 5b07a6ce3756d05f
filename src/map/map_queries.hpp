// Small questions commands ask of a map: the box of some of its layers, the
// layers open to selection at a scale, and the map position of a shared link.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "geom/extent.hpp"
#include "map/map.hpp"

namespace tolvane::map {

// The union of the extents of the layers with these ids, in the given order
// (ids with no layer skipped); the empty box when none has one. The running
// box takes a layer's extent as it is while it is itself empty.
geom::Extent combined_layer_extent(const Map* m, std::span<const uint32_t> ids);

// The box of the layers a command result names under "layers" and "layer"
// (whole numbers below 2^32 only); layers without an ordered box are passed over.
geom::Extent extent_of_layer_ids(const Map& m, const nlohmann::json& result);

// Walks a map's layers and yields those a user could pick at scale `scale`:
// visible, selectable, within their scale range and not in a hidden group.
class SelectableLayers {
 public:
  SelectableLayers(const std::vector<Layer>& layers, double scale, const std::unordered_set<uint32_t>& hidden)
      : layers_(layers), scale_(scale), hidden_(hidden) {}
  const Layer* next();

 private:
  const std::vector<Layer>& layers_;
  double scale_;
  const std::unordered_set<uint32_t>& hidden_;
  size_t at_ = 0;
};

// A tile layer's legend entry as a JSON value (url, and the scales when set).
nlohmann::json legend_json(const TileLegend& l);

struct LinkView {
  double zoom = 0, lat = 0, lon = 0, bearing = 0, pitch = 0;
  friend bool operator==(const LinkView&, const LinkView&) = default;
};

// The view a map link's parts give: parts without a key or keyed "map" first,
// then the others; the first that reads as zoom/lat/lon[/bearing[/pitch]].
std::optional<LinkView> parse_link_parts(std::span<const std::pair<std::optional<std::string_view>, std::string_view>> parts);
// The same from a whole link: its text after "#" split at "&" and "=".
std::optional<LinkView> parse_map_link(std::string_view url);

}  // namespace tolvane::map

// Features of a styled vector tile layer under a map point, for identify.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::draw {

struct TileFeatureHit {
  std::optional<uint64_t> id;
  std::string source_layer;
  std::vector<std::pair<std::string, mvt::Value>> attributes;
  mvt::GeomType geom_type = mvt::GeomType::Point;
};

struct PointQuery {
  const style::StyleDocument* style = nullptr;
  TileLister tiles;
  double x = 0, y = 0;  // Web Mercator metres
  double metres_per_pixel = 1;
  float tolerance = 3;  // pixels
  size_t limit = 50;
};

// Style layers from the top; each feature reported once, at most `limit` hits.
std::vector<TileFeatureHit> features_at_point(const PointQuery& query);

// Whether some point of the polyline (closed: with its closing segment) lies within `distance`.
bool near_polyline(PixelPoint p, float distance, std::span<const mvt::TilePoint> points, bool closed);

}  // namespace tolvane::tiles::draw

// Whole-view pictures of map services (WMS GetMap, ArcGIS export): a tile
// layer marked "singleImage" whose address asks for a picture of any box and
// size is drawn as one picture reaching past the view, its middle on a grid
// and its resolution on quarter levels so that small moves reuse it. While the
// next picture loads the last one stays; a large picture the service fails is
// asked for again at most 2048 pixels a side for five minutes; a picture that
// can't be had leaves the layer to be drawn in tiles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "render/canvas.hpp"
#include "render/map/view.hpp"

namespace tolvane::data::crs {
class Projection;
}
namespace tolvane::map {
struct TileLayer;
class MapProjection;
}  // namespace tolvane::map
namespace tolvane::tiles {
struct Picture;
}

namespace tolvane::render {

struct ViewImageRequest {
  std::string address;  // template with "{nbbox}", "{nw}", "{nh}" and maybe "{ncrs}"
  std::string system;   // such as "EPSG:3857"
  uint16_t code = 3857;
  uint8_t axis = 0;  // 1 when the service wants boxes north first
  std::shared_ptr<const data::crs::Projection> transformer;  // none when request and map are both 3857
  bool warped = false;  // drawn through the map's projection into its system
};

struct ViewImageSystem {
  std::string text;
  uint16_t code = 3857;
  uint8_t axis = 0;
};

// The request of a layer drawn as one picture of the view in the map whose
// EPSG code is `wanted`; none when it is drawn in tiles.
std::optional<ViewImageRequest> view_image_request(const map::TileLayer& layer, uint16_t wanted);
std::optional<ViewImageRequest> make_view_image_request(uint16_t wanted, std::string address,
                                                        const ViewImageSystem& system);

struct ViewImageOutcome {
  bool pending = false;
  bool draw_in_tiles = false;  // the caller draws the layer's tiles instead
};

// Draws the layer's picture of an unpitched view (any bearing).
ViewImageOutcome draw_view_image(Canvas& target, const ViewImageRequest& request, const map::TileLayer& layer,
                                 const RenderView& view, const map::MapProjection* projection);

// Forgets the last pictures and failures (between tests of the cache).
void clear_view_image_state();

// A decoded picture whose box in the request's coordinates is `extent`, drawn
// where the box falls in the view: an affine patch when the request is in the
// map's own coordinates, else warped pixel by pixel through both systems.
void draw_georeferenced_picture(Canvas& target, const tiles::Picture& picture, const std::array<double, 4>& extent,
                                float opacity, RasterBlend blend, const ViewImageRequest& request,
                                const RenderView& view, const map::MapProjection* projection);

}  // namespace tolvane::render

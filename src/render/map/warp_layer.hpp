// Web tile layers of services that draw in other coordinate systems, on a map
// whose own EPSG system the service offers: the service's tiles (or map
// pictures on a grid of 256-unit cells, doubling per level) covering the view
// are asked for directly in the map's system and painted as affine patches
// where their corners fall, coarser pictures standing in while finer ones load.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "map/url_template.hpp"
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

struct WarpPlan {
  std::optional<std::array<double, 4>> area;  // in the view's system
  std::string tmpl;                             // the request address without its fragment
  std::variant<std::vector<map::url_template::WarpTileMatrix>, map::url_template::WarpCrs> mode;
  std::shared_ptr<const data::crs::Projection> projection;  // of the view's system
};

// The plan of a layer in a view whose EPSG code is `code`; none when the
// layer is drawn its other way. Plans and refusals are kept per (address, code).
std::shared_ptr<const WarpPlan> warp_plan(const map::TileLayer& layer, uint16_t code);

struct WarpDrawResult {
  bool loading = false;
  std::optional<std::string> error;
};

WarpDrawResult draw_warp_layer(Canvas& target, const WarpPlan& plan, const map::TileLayer& layer,
                               const RenderView& view, const map::MapProjection* projection);

struct WarpTileRequest {
  std::string address;
  size_t matrix = 0;
  double centre_x = 0, centre_y = 0;
  std::array<double, 4> box{};
};

std::vector<WarpTileRequest> warp_tile_requests(std::string_view tmpl,
                                                const std::vector<map::url_template::WarpTileMatrix>& matrices,
                                                const std::array<double, 4>& box, double wanted);
std::string fill_matrix_template(std::string_view tmpl, std::string_view name, int64_t column, int64_t row);

using ViewPointFn = std::function<std::optional<PointF>(double x, double y)>;
void draw_warp_image(Canvas& target, const tiles::Picture& picture, const std::array<double, 4>& box,
                     const std::array<double, 4>& clip, float opacity, RasterBlend blend, const ViewPointFn& point);

// Forgets the kept plans (between tests).
void clear_warp_plans();

}  // namespace tolvane::render

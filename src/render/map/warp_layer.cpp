#include "render/map/warp_layer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "data/crs/reproject.hpp"
#include "map/projection/map_projection.hpp"
#include "map/tile_layer.hpp"
#include "render/map/tile_layers.hpp"
#include "render/map/screen_to_map.hpp"
#include "render/path.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::render {
namespace {

namespace ut = map::url_template;
using XY = std::pair<double, double>;

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;
constexpr size_t kMaxPictures = 400;

struct PlanCache {
  std::mutex mutex;
  std::map<std::pair<std::string, uint16_t>, std::shared_ptr<const WarpPlan>> entries;
};
PlanCache& plan_cache() {
  static PlanCache* c = new PlanCache;
  return *c;
}

std::shared_ptr<const WarpPlan> make_plan(const std::string& url, uint16_t code) {
  std::string address = url;
  if (auto z = address.find("{z}/{x}/{y}"); z != std::string::npos) address.replace(z, 11, "0/0/0");
  auto spec = ut::parse_warp(address);
  if (!spec) return nullptr;
  auto plan = std::make_shared<WarpPlan>();
  if (const auto* tiles = std::get_if<ut::WarpTiles>(&spec->mode)) {
    if (spec->crs != code) return nullptr;
    plan->mode = *tiles;
    plan->tmpl = spec->address;
  } else {
    const ut::WarpCrs* entry = nullptr;
    for (const auto& o : spec->crs_options)
      if (o.code == code) {
        entry = &o;
        break;
      }
    if (!entry) return nullptr;
    plan->mode = *entry;
    plan->tmpl = ut::parameterise(spec->address);
  }
  auto crs = data::crs::from_epsg_code(code);
  if (!crs || crs->kind == data::Crs::Kind::WebMercator) return nullptr;
  plan->projection = data::crs::cached_projection(code);
  if (!plan->projection) return nullptr;
  if (spec->bounds) {
    const auto& b = *spec->bounds;
    if (b[2] - b[0] < 180 && b[3] - b[1] < 90)
      if (auto e = data::crs::project_bbox(*plan->projection, geom::Extent{b[0], b[1], b[2], b[3]}))
        plan->area = std::array<double, 4>{e->min_x, e->min_y, e->max_x, e->max_y};
  }
  return plan;
}

std::optional<XY> map_to_lon_lat(const map::MapProjection* projection, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (projection) return projection->inverse(x, y);
  return XY{x / kR / kDeg, (2 * std::atan(std::exp(y / kR)) - std::numbers::pi / 2) / kDeg};
}

// A logical-pixel offset from the view's centre on the ground, in the plan's system.
std::optional<XY> ground_in_plan(const WarpPlan& plan, const RenderView& v, const map::MapProjection* projection,
                                 double u, double w) {
  auto [x, y] = screen_to_map(v, v.width / 2 + u, v.height / 2 + w);
  auto ll = map_to_lon_lat(projection, x, y);
  if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) return std::nullopt;
  auto p = plan.projection->forward(ll->first, ll->second);
  if (!p || !std::isfinite(p->first) || !std::isfinite(p->second)) return std::nullopt;
  return XY{p->first, p->second};
}

std::optional<PointF> view_point(const WarpPlan& plan, const RenderView& v, const map::MapProjection* projection,
                                 double x, double y) {
  auto ll = plan.projection->inverse(x, y);
  if (!ll) return std::nullopt;
  XY m;
  if (projection) {
    auto f = projection->forward(ll->first, ll->second);
    if (!f) return std::nullopt;
    m = *f;
  } else {
    if (!std::isfinite(ll->first) || !std::isfinite(ll->second)) return std::nullopt;
    const double lat = std::clamp(ll->second, -85.05112878, 85.05112878);
    m = {ll->first * kDeg * kR, std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR};
  }
  const double ratio = std::max(v.pixel_ratio, 0.01);
  auto [sx, sy] = project_flat(v, m.first, m.second);
  if (!std::isfinite(sx) || !std::isfinite(sy)) return std::nullopt;
  return PointF{float(sx * ratio), float(sy * ratio)};
}

const tiles::Picture* picture_of(const tiles::SharedTile& t) { return t ? std::get_if<tiles::Picture>(t.get()) : nullptr; }

int64_t floor64(double v) { return int64_t(std::clamp(std::floor(v), -9.0e18, 9.0e18)); }

bool tolerated(std::string_view message) {
  auto status = tiles::remote::status_from_error(message);
  return status && *status >= 400 && *status <= 499 && *status != 401 && *status != 403 && *status != 408 &&
         *status != 429;
}

}  // namespace

std::shared_ptr<const WarpPlan> warp_plan(const map::TileLayer& layer, uint16_t code) {
  if (layer.blend != 0 || layer.url.find("#tolvane-warp=") == std::string::npos) return nullptr;
  PlanCache& c = plan_cache();
  std::lock_guard lock(c.mutex);
  auto key = std::make_pair(layer.url, code);
  if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  if (c.entries.size() >= 256) c.entries.clear();
  auto plan = make_plan(layer.url, code);
  c.entries[key] = plan;
  return plan;
}

void clear_warp_plans() {
  PlanCache& c = plan_cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

std::string fill_matrix_template(std::string_view tmpl, std::string_view name, int64_t column, int64_t row) {
  std::string out(tmpl);
  auto replace = [&](std::string_view from, const std::string& to) {
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  replace("{nm}", map::url::percent_encode_set(name, "/?#&%+{}"));
  replace("{ncol}", std::to_string(column));
  replace("{nrow}", std::to_string(row));
  return out;
}

std::vector<WarpTileRequest> warp_tile_requests(std::string_view tmpl, const std::vector<ut::WarpTileMatrix>& matrices,
                                                const std::array<double, 4>& box, double wanted) {
  std::vector<WarpTileRequest> out;
  if (matrices.empty()) return out;
  size_t at = matrices.size() - 1;
  for (size_t i = 0; i < matrices.size(); ++i)
    if (matrices[i].resolution <= 1.25 * wanted) {
      at = i;
      break;
    }
  for (;;) {
    const auto& m = matrices[at];
    const double sx = m.tile_width * m.resolution, sy = m.tile_height * m.resolution;
    int64_t c0 = std::max<int64_t>(0, floor64((box[0] - m.origin_x) / sx));
    int64_t r0 = std::max<int64_t>(0, floor64((m.origin_y - box[3]) / sy));
    int64_t c1 = std::min<int64_t>(int64_t(m.matrix_width) - 1, floor64((box[2] - m.origin_x) / sx));
    int64_t r1 = std::min<int64_t>(int64_t(m.matrix_height) - 1, floor64((m.origin_y - box[1]) / sy));
    if (c0 > c1 || r0 > r1) return out;
    const double count = double(c1 - c0 + 1) * double(r1 - r0 + 1);
    if (count > kMaxPictures) {
      if (at > 0) {
        --at;
        continue;
      }
      const int64_t cc = floor64(double(c0 + c1) / 2), rc = floor64(double(r0 + r1) / 2);
      c0 = std::max(c0, cc - 10);
      c1 = std::min(c1, cc + 9);
      r0 = std::max(r0, rc - 10);
      r1 = std::min(r1, rc + 9);
    }
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) {
        WarpTileRequest q;
        q.address = fill_matrix_template(tmpl, m.id, c, r);
        q.matrix = at;
        q.box[0] = m.origin_x + double(c) * sx;
        q.box[2] = q.box[0] + sx;
        q.box[3] = m.origin_y - double(r) * sy;
        q.box[1] = q.box[3] - sy;
        q.centre_x = (q.box[0] + q.box[2]) / 2;
        q.centre_y = (q.box[1] + q.box[3]) / 2;
        out.push_back(std::move(q));
      }
    return out;
  }
}

void draw_warp_image(Canvas& target, const tiles::Picture& picture, const std::array<double, 4>& box,
                     const std::array<double, 4>& clip, float opacity, RasterBlend blend, const ViewPointFn& point) {
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() < size_t(picture.width) * picture.height * 4)
    return;
  auto a = point(box[0], box[3]), b = point(box[2], box[3]), c = point(box[0], box[1]);
  if (!a || !b || !c) return;
  PathBuilder pb;
  const std::array<XY, 4> corners{XY{clip[0], clip[3]}, XY{clip[2], clip[3]}, XY{clip[2], clip[1]}, XY{clip[0], clip[1]}};
  for (size_t i = 0; i < 4; ++i) {
    auto p = point(corners[i].first, corners[i].second);
    if (!p) return;
    if (i == 0) pb.move_to(p->x, p->y);
    else pb.line_to(p->x, p->y);
  }
  pb.close();
  auto outline = pb.finish();
  if (!outline) return;
  const float w = float(picture.width), h = float(picture.height);
  Affine t{(b->x - a->x) / w, (b->y - a->y) / w, (c->x - a->x) / h, (c->y - a->y) / h, a->x, a->y};
  if (!t.is_finite()) return;
  auto px = Pixmap::create(picture.width, picture.height);
  if (!px) return;
  std::copy_n(picture.pixels.begin(), size_t(picture.width) * picture.height * 4, px->data().begin());
  if (std::isnan(opacity)) opacity = 0;
  Paint paint;
  paint.shader = PatternShader{&*px, FilterQuality::Bilinear, std::clamp(opacity, 0.0f, 1.0f), t};
  paint.blend = blend;
  paint.anti_alias = false;
  target.fill_path(*outline, paint, FillRule::NonZero, Affine{});
}

WarpDrawResult draw_warp_layer(Canvas& target, const WarpPlan& plan, const map::TileLayer& layer,
                               const RenderView& view, const map::MapProjection* projection) {
  WarpDrawResult result;
  // The footprint of the view on the ground, in the plan's system.
  std::array<double, 4> fp{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int j = 0; j <= 4; ++j)
    for (int i = 0; i <= 4; ++i) {
      auto p = ground_in_plan(plan, view, projection, view.width * i / 4 - view.width / 2,
                              view.height * j / 4 - view.height / 2);
      if (!p) continue;
      if (!std::isnan(p->first)) fp[0] = std::min(fp[0], p->first), fp[2] = std::max(fp[2], p->first);
      if (!std::isnan(p->second)) fp[1] = std::min(fp[1], p->second), fp[3] = std::max(fp[3], p->second);
    }
  auto c0 = ground_in_plan(plan, view, projection, 0, 0), c1 = ground_in_plan(plan, view, projection, 1, 0);
  if (!c0 || !c1) return result;
  const double ratio = std::max(view.pixel_ratio, 0.01);
  const double wanted = std::hypot(c1->first - c0->first, c1->second - c0->second) / ratio;
  if (!(fp[2] > fp[0]) || !(fp[3] > fp[1]) || !std::isfinite(wanted) || !(wanted > 0)) return result;
  if (plan.area) {
    const auto& a = *plan.area;
    fp = {std::max(fp[0], a[0]), std::max(fp[1], a[1]), std::min(fp[2], a[2]), std::min(fp[3], a[3])};
    if (!(fp[2] > fp[0]) || !(fp[3] > fp[1])) return result;
  }
  const float opacity = std::isnan(layer.opacity) ? 0.0f : std::clamp(layer.opacity, 0.0f, 1.0f);
  const RasterBlend blend = blend_of_code(layer.blend);
  ViewPointFn point = [&](double x, double y) { return view_point(plan, view, projection, x, y); };

  if (const auto* matrices = std::get_if<std::vector<ut::WarpTileMatrix>>(&plan.mode)) {
    for (const auto& q : warp_tile_requests(plan.tmpl, *matrices, fp, wanted)) {
      auto st = tiles::TileCache::request(q.address, tiles::TileKind::Picture, {404, 410});
      if (auto* ready = std::get_if<tiles::TileReady>(&st)) {
        if (const auto* pic = picture_of(ready->payload)) draw_warp_image(target, *pic, q.box, q.box, opacity, blend, point);
      } else if (std::holds_alternative<tiles::TilePending>(st)) {
        result.loading = true;
        for (size_t d = 1; d <= 3 && d <= q.matrix; ++d) {
          const auto& m = (*matrices)[q.matrix - d];
          const double sx = m.tile_width * m.resolution, sy = m.tile_height * m.resolution;
          const double col = std::floor((q.centre_x - m.origin_x) / sx), row = std::floor((m.origin_y - q.centre_y) / sy);
          if (!(col >= 0 && row >= 0 && col < m.matrix_width && row < m.matrix_height)) continue;
          auto sub = tiles::TileCache::get_ready(fill_matrix_template(plan.tmpl, m.id, int64_t(col), int64_t(row)));
          if (const auto* pic = picture_of(sub)) {
            std::array<double, 4> box{m.origin_x + col * sx, 0, 0, m.origin_y - row * sy};
            box[2] = box[0] + sx;
            box[1] = box[3] - sy;
            draw_warp_image(target, *pic, box, q.box, opacity, blend, point);
            break;
          }
        }
      } else if (const auto& f = std::get<tiles::TileFailed>(st); !tolerated(f.message)) {
        result.error = f.message;
      }
    }
    return result;
  }

  // Map pictures on a grid of 256-unit cells anchored at 0, doubling per level.
  const auto& system = std::get<ut::WarpCrs>(plan.mode);
  const double lw = std::log2(wanted);
  int k = std::isnan(lw) ? 0 : int(std::clamp(std::floor(lw), -1000.0, 1000.0));
  for (const double b : fp)
    if (!std::isfinite(b)) return result;
  int64_t cx0 = 0, cx1 = -1, cy0 = 0, cy1 = -1;
  double span = 0;
  for (;; ++k) {
    span = std::ldexp(256.0, k);
    cx0 = floor64(fp[0] / span), cx1 = floor64(fp[2] / span);
    cy0 = floor64(fp[1] / span), cy1 = floor64(fp[3] / span);
    if (double(cx1 - cx0 + 1) * double(cy1 - cy0 + 1) <= kMaxPictures) break;
  }
  auto address = [&](int level, int64_t c, int64_t r) {
    const double s = std::ldexp(256.0, level);
    return ut::fill(plan.tmpl, system, {double(c) * s, double(r) * s, double(c + 1) * s, double(r + 1) * s}, 256, 256);
  };
  for (int64_t r = cy0; r <= cy1; ++r)
    for (int64_t c = cx0; c <= cx1; ++c) {
      const std::array<double, 4> box{double(c) * span, double(r) * span, double(c + 1) * span, double(r + 1) * span};
      auto st = tiles::TileCache::request(address(k, c, r), tiles::TileKind::Picture);
      if (auto* ready = std::get_if<tiles::TileReady>(&st)) {
        if (const auto* pic = picture_of(ready->payload)) draw_warp_image(target, *pic, box, box, opacity, blend, point);
      } else if (std::holds_alternative<tiles::TilePending>(st)) {
        result.loading = true;
        for (int d = 1; d <= 3; ++d) {
          const int64_t sc = floor64(double(c) / std::ldexp(1.0, d)), sr = floor64(double(r) / std::ldexp(1.0, d));
          if (const auto* pic = picture_of(tiles::TileCache::get_ready(address(k + d, sc, sr)))) {
            const double s = std::ldexp(256.0, k + d);
            draw_warp_image(target, *pic, {double(sc) * s, double(sr) * s, double(sc + 1) * s, double(sr + 1) * s},
                            box, opacity, blend, point);
            break;
          }
        }
      } else {
        result.error = std::get<tiles::TileFailed>(st).message;
      }
    }
  return result;
}

}  // namespace tolvane::render

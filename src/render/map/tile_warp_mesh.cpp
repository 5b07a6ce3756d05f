#include "render/map/tile_warp_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "map/projection/map_projection.hpp"
#include "render/map/view.hpp"
#include "render/map/warp_layer.hpp"
#include "render/path.hpp"
#include "tiles/cache/tile_data.hpp"

namespace tolvane::render {

namespace {
constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;
constexpr int kSubdivisions = 16;

std::optional<Pixmap> pixmap_of(const tiles::Picture& p) {
  if (p.width == 0 || p.height == 0 || p.pixels.size() < size_t(p.width) * p.height * 4) return std::nullopt;
  auto px = Pixmap::create(p.width, p.height);
  if (!px) return std::nullopt;
  std::copy_n(p.pixels.begin(), size_t(p.width) * p.height * 4, px->data().begin());
  return std::move(*px);
}

// +1 for +0 and positive values, -1 for -0 and negative ones, 0 for NaN.
int sign_of(float v) {
  if (std::isnan(v)) return 0;
  return std::signbit(v) ? -1 : 1;
}
}  // namespace

std::optional<ProjectedTileSource> projected_tile_source(uint16_t view_code, std::string tmpl, TileSystem system) {
  ProjectedTileSource out;
  const uint16_t c = system.code;
  if (c == 3857) {
    if (view_code != 3857) {
      out.projection = data::crs::cached_projection(3857);
      if (!out.projection) return std::nullopt;
    }
  } else {
    auto crs = data::crs::from_epsg_code(c);
    if (!crs || crs->kind == data::Crs::Kind::WebMercator) return std::nullopt;
    out.projection = data::crs::cached_projection(c);
    if (!out.projection) return std::nullopt;
  }
  out.differs = c != view_code;
  out.tmpl = std::move(tmpl);
  out.system = std::move(system);
  return out;
}

std::optional<ProjectedTileSource> projected_tile_source_from_text(uint16_t view_code, std::string_view tmpl,
                                                                   TileSystem system) {
  return projected_tile_source(view_code, std::string(tmpl), std::move(system));
}

std::optional<PointF> tile_point_to_canvas(const TilePointFn& fn, double x, double y) {
  if (!fn.source) return std::nullopt;
  double mx = x, my = y;
  if (fn.source->projection) {
    auto ll = fn.source->projection->inverse(x, y);
    if (!ll) return std::nullopt;
    if (fn.map_projection) {
      auto m = fn.source->differs ? fn.map_projection->project_checked(ll->first, ll->second)
                                  : fn.map_projection->forward(ll->first, ll->second);
      if (!m) return std::nullopt;
      std::tie(mx, my) = *m;
    } else {
      if (!std::isfinite(ll->first) || !std::isfinite(ll->second)) return std::nullopt;
      const double lat = std::clamp(ll->second, -85.05112878, 85.05112878);
      mx = ll->first * kDeg * kR;
      my = std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR;
    }
  }
  const TileCanvasView& v = fn.view;
  RenderView rv;
  rv.width = v.width;
  rv.height = v.height;
  rv.center_x = v.centre_x;
  rv.center_y = v.centre_y;
  rv.resolution = v.resolution;
  rv.bearing = v.rotation;
  rv.pitch = v.tilt;
  auto [sx, sy] = project_flat(rv, mx, my);
  const float px = float(sx * v.pixel_ratio), py = float(sy * v.pixel_ratio);
  if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
  return PointF{px, py};
}

std::optional<MeshCell> mesh_cell(std::span<const std::optional<PointF>> samples, uint32_t n, uint32_t c, uint32_t r) {
  const uint64_t side = uint64_t(n) + 1;
  auto at = [&](uint64_t cc, uint64_t rr) -> const std::optional<PointF>* {
    if (cc >= side) return nullptr;
    const uint64_t i = rr * side + cc;
    return i < samples.size() ? &samples[i] : nullptr;
  };
  const auto *a = at(c, r), *b = at(c + 1, r), *d = at(c, r + 1), *e = at(c + 1, r + 1);
  if (!a || !b || !d || !e || !*a || !*b || !*d || !*e) return std::nullopt;
  MeshCell cell{**a, **b, **d, **e, c, r, 0, 0};
  const PointF &P0 = cell.p0, &P1 = cell.p1, &P2 = cell.p2, &P3 = cell.p3;
  cell.o1 = (P1.x - P0.x) * (P2.y - P0.y) - (P1.y - P0.y) * (P2.x - P0.x);
  cell.o2 = (P2.x - P3.x) * (P1.y - P3.y) - (P2.y - P3.y) * (P1.x - P3.x);
  return cell;
}

void draw_textured_triangle(Canvas& canvas, const Pixmap& picture, float opacity, RasterBlend blend,
                            const std::array<PointF, 3>& S, const std::array<PointF, 3>& T) {
  const float e1x = S[1].x - S[0].x, e1y = S[1].y - S[0].y, e2x = S[2].x - S[0].x, e2y = S[2].y - S[0].y;
  const float det = e1x * e2y - e1y * e2x;
  if (!(std::fabs(det) >= 1.1920929e-7f)) return;
  PathBuilder pb;
  pb.move_to(T[0].x, T[0].y);
  pb.line_to(T[1].x, T[1].y);
  pb.line_to(T[2].x, T[2].y);
  pb.close();
  for (const auto& t : T)
    if (!std::isfinite(t.x) || !std::isfinite(t.y)) return;
  auto outline = pb.finish();
  if (!outline) return;
  const float d1x = T[1].x - T[0].x, d1y = T[1].y - T[0].y, d2x = T[2].x - T[0].x, d2y = T[2].y - T[0].y;
  const float a = (e2y * d1x - e1y * d2x) / det, b = (e1x * d2x - e2x * d1x) / det;
  const float c = (e2y * d1y - e1y * d2y) / det, d = (e1x * d2y - e2x * d1y) / det;
  // x' = a u + b v + e, y' = c u + d v + f.
  Affine t{a, c, b, d, T[0].x - a * S[0].x - b * S[0].y, T[0].y - c * S[0].x - d * S[0].y};
  if (!t.is_finite()) return;
  Paint paint;
  paint.shader = PatternShader{&picture, FilterQuality::Bilinear,
                               std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 0.0f, t, true};
  paint.blend = blend;
  paint.anti_alias = false;
  canvas.fill_path(*outline, paint, FillRule::NonZero, Affine{});
}

void paint_tile_picture(Canvas& canvas, const TilePainting& painting, const tiles::Picture& picture,
                        const std::array<double, 4>& box) {
  if (!painting.differs) {
    const TilePointFn& fn = painting.point;
    draw_warp_image(canvas, picture, box, box, painting.opacity, painting.blend,
                    [&fn](double x, double y) { return tile_point_to_canvas(fn, x, y); });
    return;
  }
  std::vector<std::optional<PointF>> samples;
  samples.reserve((kSubdivisions + 1) * (kSubdivisions + 1));
  for (int r = 0; r <= kSubdivisions; ++r)
    for (int c = 0; c <= kSubdivisions; ++c)
      samples.push_back(tile_point_to_canvas(painting.point, box[0] + double(c) / kSubdivisions * (box[2] - box[0]),
                                             box[3] - (box[3] - box[1]) * r / kSubdivisions));
  std::vector<MeshCell> cells;
  for (uint32_t r = 0; r < kSubdivisions; ++r)
    for (uint32_t c = 0; c < kSubdivisions; ++c)
      if (auto cell = mesh_cell(samples, kSubdivisions, c, r)) cells.push_back(*cell);
  if (cells.empty()) return;
  std::vector<float> areas;
  size_t positive = 0;
  for (const auto& cell : cells) {
    areas.push_back(std::fabs(cell.o1 + cell.o2));
    if (cell.o1 + cell.o2 > 0) ++positive;
  }
  std::sort(areas.begin(), areas.end(), [](float x, float y) {
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x < y;
  });
  const float limit = 16 * areas[areas.size() / 2];
  const int g = 2 * positive >= cells.size() ? 1 : -1;
  auto px = pixmap_of(picture);
  if (!px) return;
  const float w = float(picture.width), h = float(picture.height);
  const float cw = w * 0.0625f, ch = h * 0.0625f;
  for (const auto& cell : cells) {
    if (sign_of(cell.o1) != g || sign_of(cell.o2) != g || !(std::fabs(cell.o1 + cell.o2) <= limit)) continue;
    const float left = float(cell.column) * cw, top = float(cell.row) * ch;
    const float right = left + cw, bottom = top + ch;
    draw_textured_triangle(canvas, *px, painting.opacity, painting.blend,
                           {PointF{left, top}, PointF{right, top}, PointF{left, bottom}}, {cell.p0, cell.p1, cell.p2});
    draw_textured_triangle(canvas, *px, painting.opacity, painting.blend,
                           {PointF{right, top}, PointF{right, bottom}, PointF{left, bottom}},
                           {cell.p1, cell.p3, cell.p2});
  }
}

}  // namespace tolvane::render

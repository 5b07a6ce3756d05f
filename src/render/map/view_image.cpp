#include "render/map/view_image.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "data/crs/reproject.hpp"
#include "data/text.hpp"
#include "map/projection/map_projection.hpp"
#include "map/tile_layer.hpp"
#include "map/url_template.hpp"
#include "render/map/tile_layers.hpp"
#include "render/map/screen_to_map.hpp"
#include "tiles/cache/tile_cache.hpp"

namespace tolvane::render {
namespace {

constexpr double kL = 20037508.342789244;
constexpr double kR = 6378137.0;
constexpr double kMaxLat = 85.05112878;
constexpr double kDeg = std::numbers::pi / 180;
constexpr double kWorld = 40075016.68557849;

using Clock = std::chrono::steady_clock;
using XY = std::pair<double, double>;

// ---- requests ----

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool export_path(std::string_view path) {
  std::string folded = data::text::ascii_lower(path);
  return folded.ends_with("/export") || folded.ends_with("/exportimage");
}

ViewImageSystem web_mercator_system() { return {"EPSG:3857", 3857, 0}; }

// An ArcGIS export whose box and picture are both asked in Web Mercator is
// asked in the map's own system instead: the service projects the picture.
std::optional<std::string> export_in_system(std::string_view address, uint16_t wanted) {
  std::string_view base = address, fragment;
  bool has_fragment = false;
  if (auto h = address.find('#'); h != std::string_view::npos) {
    base = address.substr(0, h);
    fragment = address.substr(h);
    has_fragment = true;
  }
  auto q = base.find('?');
  if (q == std::string_view::npos || !export_path(base.substr(0, q))) return std::nullopt;
  std::string out(base.substr(0, q));
  out += '?';
  int bbox_sr = 0, image_sr = 0;
  bool all_mercator = true;
  std::string_view query = base.substr(q + 1);
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string_view param = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = param.find('=');
    std::string_view key = param.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
    if (!first) out += '&';
    first = false;
    const bool bbox = data::text::iequals_ascii(key, "bboxSR"), image = data::text::iequals_ascii(key, "imageSR");
    if (bbox || image) {
      (bbox ? bbox_sr : image_sr) += 1;
      if (value != "3857" && value != "102100") all_mercator = false;
      out += std::string(key) + "=" + std::to_string(wanted);
    } else {
      out += param;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (bbox_sr != 1 || image_sr != 1 || !all_mercator) return std::nullopt;
  if (has_fragment) out += fragment;
  return out;
}

// ---- state ----

struct LastPicture {
  std::string address;
  std::array<double, 4> extent{};
  double resolution = 0;
};

struct ViewImageState {
  std::mutex mutex;
  std::unordered_map<std::string, LastPicture> last;
  std::unordered_map<std::string, Clock::time_point> failures;
};

ViewImageState& state() {
  static ViewImageState* s = new ViewImageState;
  return *s;
}

bool recent_failure(const std::string& key) {
  ViewImageState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.failures.find(key);
  if (it == s.failures.end()) return false;
  auto now = Clock::now();
  return it->second > now || now - it->second < std::chrono::seconds(300);
}

// ---- geometry ----

XY lon_lat_to_mercator(double lon, double lat) {
  lat = std::clamp(lat, -kMaxLat, kMaxLat);
  return {lon * kDeg * kR, std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR};
}

std::optional<XY> map_to_lon_lat(const map::MapProjection* projection, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (projection) return projection->inverse(x, y);
  return XY{x / kR / kDeg, (2 * std::atan(std::exp(y / kR)) - std::numbers::pi / 2) / kDeg};
}

// A map point in the request's coordinates.
std::optional<XY> to_request(const ViewImageRequest& r, const map::MapProjection* projection, double x, double y) {
  if (!r.transformer) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return XY{x, y};
  }
  auto ll = map_to_lon_lat(projection, x, y);
  if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) return std::nullopt;
  auto p = r.transformer->forward(ll->first, ll->second);
  if (!p || !std::isfinite(p->first) || !std::isfinite(p->second)) return std::nullopt;
  return XY{p->first, p->second};
}

// The ground under a logical-pixel offset (u, v) from the view's centre.
XY ground(const RenderView& v, double u, double w) { return screen_to_map(v, v.width / 2 + u, v.height / 2 + w); }

std::optional<Pixmap> to_pixmap(const tiles::Picture& p) {
  if (p.width == 0 || p.height == 0 || p.pixels.size() < size_t(p.width) * p.height * 4) return std::nullopt;
  auto px = Pixmap::create(p.width, p.height);
  if (!px) return std::nullopt;
  std::copy_n(p.pixels.begin(), size_t(p.width) * p.height * 4, px->data().begin());
  return std::move(*px);
}

const tiles::Picture* picture_of(const tiles::SharedTile& tile) {
  return tile ? std::get_if<tiles::Picture>(tile.get()) : nullptr;
}

struct Sizing {
  uint32_t width = 0, height = 0;
  std::array<double, 4> extent{};
};
enum class SizeAnswer { Ok, Handled, Tiles };

SizeAnswer size_picture(double p, const std::array<double, 4>& fp, const std::array<double, 4>& extended,
                        double largest, const ViewImageRequest& r, Sizing& out) {
  const double W = std::ceil((fp[2] - fp[0]) / p * 1.8 / 256) * 256;
  const double H = std::ceil((fp[3] - fp[1]) / p * 1.8 / 256) * 256;
  const double side = std::max(W, H);
  if (!std::isfinite(side) || !(side > 0)) return SizeAnswer::Handled;
  const double k0 = std::floor(std::log2(p) * 4);
  const double k = std::ceil(std::log2(std::max(side / largest, 1.0)) * 4);
  const double shrink = std::exp2(k / 4);
  double width = std::min(std::ceil(W / shrink), largest);
  double height = std::min(std::ceil(H / shrink), largest);
  const double c = std::exp2((k + k0) / 4);
  const double step_x = c * width / 6, step_y = c * height / 6;
  const double cx = std::round((extended[0] + extended[2]) / 2 / step_x) * step_x;
  const double cy = std::round((extended[1] + extended[3]) / 2 / step_y) * step_y;
  std::array<double, 4> e{cx - c * width / 2, cy - c * height / 2, cx + c * width / 2, cy + c * height / 2};
  for (double b : e)
    if (!std::isfinite(b)) return SizeAnswer::Handled;
  std::optional<std::array<double, 2>> across, up;
  if (r.code == 3857) {
    across = {-kL, kL};
    up = {-kL, kL};
  } else if (auto crs = data::crs::from_epsg_code(r.code); crs && crs->is_geographic()) {
    across = {-180, 180};
    up = {-90, 90};
  }
  if (across && (e[0] < (*across)[0] || e[2] > (*across)[1])) return SizeAnswer::Tiles;
  if (up && (e[1] < (*up)[0] || e[3] > (*up)[1])) {
    const double per_pixel = (e[3] - e[1]) / height;
    e[1] = std::max(e[1], (*up)[0]);
    e[3] = std::min(e[3], (*up)[1]);
    double h = std::round((e[3] - e[1]) / per_pixel);
    if (!(h >= 1)) return SizeAnswer::Handled;
    height = std::min(h, height);
  }
  out.width = uint32_t(std::max(width, 1.0));
  out.height = uint32_t(height);
  out.extent = e;
  return SizeAnswer::Ok;
}

}  // namespace

std::optional<ViewImageRequest> make_view_image_request(uint16_t wanted, std::string address,
                                                        const ViewImageSystem& system) {
  ViewImageRequest r;
  r.address = std::move(address);
  r.system = system.text;
  r.code = system.code;
  r.axis = system.axis;
  r.warped = system.code != wanted;
  if (system.code == 3857) {
    if (wanted != 3857) {
      r.transformer = data::crs::cached_projection(3857);
      if (!r.transformer) return std::nullopt;
    }
    return r;
  }
  auto crs = data::crs::from_epsg_code(system.code);
  if (!crs || crs->kind == data::Crs::Kind::WebMercator) return std::nullopt;
  r.transformer = data::crs::cached_projection(system.code);
  if (!r.transformer) return std::nullopt;
  return r;
}

std::optional<ViewImageRequest> view_image_request(const map::TileLayer& layer, uint16_t wanted) {
  if (!layer.single_image || layer.kind != map::TileKind::Raster) return std::nullopt;
  if (!map::tile_layers::is_export_template(layer.url)) return std::nullopt;
  std::string address = layer.url;
  if (address.find("#tolvane-warp=") != std::string::npos) {
    if (auto z = address.find("{z}/{x}/{y}"); z != std::string::npos) address.replace(z, 11, "0/0/0");
    auto spec = map::url_template::parse_warp(address);
    if (!spec || std::holds_alternative<map::url_template::WarpTiles>(spec->mode)) return std::nullopt;
    // The fragment stays out of the request: the service never sees it.
    std::string tmpl = map::url_template::parameterise(spec->address);
    std::optional<ViewImageSystem> source;
    if (spec->crs == 3857) {
      source = web_mercator_system();
    } else {
      for (const auto& o : spec->crs_options)
        if (o.code == spec->crs) {
          source = ViewImageSystem{o.name, o.code, uint8_t(o.north_first ? 1 : 0)};
          break;
        }
    }
    for (const auto& o : spec->crs_options)
      if (o.code == wanted) {
        if (auto r = make_view_image_request(wanted, tmpl, {o.name, o.code, uint8_t(o.north_first ? 1 : 0)}))
          return r;
        break;
      }
    if (!source) return std::nullopt;
    return make_view_image_request(wanted, tmpl, *source);
  }
  std::string tmpl = map::url_template::set_size(address, "{nw}", "{nh}");
  replace_all(tmpl, "{bbox-epsg-3857}", "{nbbox}");
  replace_all(tmpl, "{width}", "{nw}");
  replace_all(tmpl, "{height}", "{nh}");
  if (wanted != 3857)
    if (auto own = export_in_system(tmpl, wanted))
      return make_view_image_request(wanted, *own, {"EPSG:" + std::to_string(wanted), wanted, 0});
  return make_view_image_request(wanted, tmpl, web_mercator_system());
}

void clear_view_image_state() {
  ViewImageState& s = state();
  std::lock_guard lock(s.mutex);
  s.last.clear();
  s.failures.clear();
}

void draw_georeferenced_picture(Canvas& target, const tiles::Picture& picture, const std::array<double, 4>& extent,
                                float opacity, RasterBlend blend, const ViewImageRequest& request,
                                const RenderView& view, const map::MapProjection* projection) {
  if (std::isnan(opacity)) opacity = 0;
  opacity = std::clamp(opacity, 0.0f, 1.0f);
  if (!(opacity > 0) || picture.width == 0 || picture.height == 0) return;
  const double ratio = std::max(view.pixel_ratio, 0.01);
  const double w = picture.width, h = picture.height;
  const double ew = extent[2] - extent[0], eh = extent[3] - extent[1];
  if (!(ew > 0) || !(eh > 0)) return;

  if (!request.warped) {
    // The request's coordinates are the map's: one affine patch.
    auto corner = [&](double x, double y) {
      auto [sx, sy] = project_flat(view, x, y);
      return std::pair{sx * ratio, sy * ratio};
    };
    auto a = corner(extent[0], extent[3]), b = corner(extent[2], extent[3]), c = corner(extent[0], extent[1]);
    Affine t{float((b.first - a.first) / w), float((b.second - a.second) / w), float((c.first - a.first) / h),
             float((c.second - a.second) / h), float(a.first), float(a.second)};
    if (!t.is_finite()) return;
    auto px = to_pixmap(picture);
    if (!px) return;
    target.draw_pixmap(0, 0, *px, PixmapPaint{opacity, blend, FilterQuality::Bilinear}, t);
    return;
  }

  // Warped: each device pixel back to the ground, into the request's system
  // and onto the picture; exact on a grid of 8 pixels, linear between.
  const uint32_t W = target.width(), H = target.height();
  auto scratch = Pixmap::create(W, H);
  if (!scratch) return;
  auto source_of = [&](double px, double py) -> std::optional<XY> {
    auto [x, y] = screen_to_map(view, px / ratio, py / ratio);
    auto q = to_request(request, projection, x, y);
    if (!q) return std::nullopt;
    return XY{(q->first - extent[0]) / ew * w, (extent[3] - q->second) / eh * h};
  };
  constexpr uint32_t kStep = 8;
  const uint32_t gw = W / kStep + 2, gh = H / kStep + 2;
  std::vector<std::optional<XY>> grid(size_t(gw) * gh);
  for (uint32_t j = 0; j < gh; ++j)
    for (uint32_t i = 0; i < gw; ++i) grid[size_t(j) * gw + i] = source_of(double(i * kStep), double(j * kStep));
  const uint8_t* src = picture.pixels.data();
  auto sample = [&](double u, double v, uint8_t* d) {
    if (!(u >= 0 && v >= 0 && u <= w && v <= h)) return;
    double sx = std::clamp(u - 0.5, 0.0, w - 1), sy = std::clamp(v - 0.5, 0.0, h - 1);
    uint32_t x0 = uint32_t(sx), y0 = uint32_t(sy);
    uint32_t x1 = std::min<uint32_t>(x0 + 1, picture.width - 1), y1 = std::min<uint32_t>(y0 + 1, picture.height - 1);
    double fx = sx - x0, fy = sy - y0;
    const size_t pw = picture.width;
    for (int k = 0; k < 4; ++k) {
      double top = src[(y0 * pw + x0) * 4 + k] * (1 - fx) + src[(y0 * pw + x1) * 4 + k] * fx;
      double bottom = src[(y1 * pw + x0) * 4 + k] * (1 - fx) + src[(y1 * pw + x1) * 4 + k] * fx;
      d[k] = uint8_t(std::clamp(std::lround(top * (1 - fy) + bottom * fy), 0L, 255L));
    }
  };
  auto out = scratch->data();
  for (uint32_t y = 0; y < H; ++y) {
    const uint32_t j = y / kStep;
    const double fy = double(y % kStep) / kStep;
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t i = x / kStep;
      const double fx = double(x % kStep) / kStep;
      const auto& g00 = grid[size_t(j) * gw + i];
      const auto& g10 = grid[size_t(j) * gw + i + 1];
      const auto& g01 = grid[size_t(j + 1) * gw + i];
      const auto& g11 = grid[size_t(j + 1) * gw + i + 1];
      std::optional<XY> s;
      if (g00 && g10 && g01 && g11) {
        s = XY{(g00->first * (1 - fx) + g10->first * fx) * (1 - fy) + (g01->first * (1 - fx) + g11->first * fx) * fy,
               (g00->second * (1 - fx) + g10->second * fx) * (1 - fy) + (g01->second * (1 - fx) + g11->second * fx) * fy};
      } else {
        s = source_of(x + 0.5, y + 0.5);
      }
      if (s) sample(s->first, s->second, &out[(size_t(y) * W + x) * 4]);
    }
  }
  target.draw_pixmap(0, 0, *scratch, PixmapPaint{opacity, blend, FilterQuality::Nearest}, Affine{});
}

ViewImageOutcome draw_view_image(Canvas& target, const ViewImageRequest& request, const map::TileLayer& layer,
                                 const RenderView& view, const map::MapProjection* projection) {
  ViewImageOutcome handled;
  // Ground resolution in Web Mercator metres and the zoom it stands for.
  auto mercator_of = [&](const XY& m) -> std::optional<XY> {
    if (!projection) return m;
    auto ll = projection->inverse(m.first, m.second);
    if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) return std::nullopt;
    return lon_lat_to_mercator(ll->first, ll->second);
  };
  auto c0 = mercator_of(ground(view, 0, 0)), c1 = mercator_of(ground(view, 1, 0));
  if (!c0 || !c1) return handled;
  const double r = std::hypot(c1->first - c0->first, c1->second - c0->second);
  if (!(r > 0) || !std::isfinite(r)) return handled;
  const double t = layer.tile_size == 0 ? 1.0 : double(layer.tile_size);
  const double z = std::log2(kWorld / (r * t));
  if (std::isfinite(z)) {
    if (std::clamp(std::floor(z + 0.4), 0.0, 24.0) < layer.min_zoom) return handled;
  } else if (layer.min_zoom != 0) {
    return handled;
  }
  const double s = std::max(1.0, kWorld / (std::exp2(double(layer.max_zoom)) * t) / r);

  // The footprint in the request's coordinates.
  std::array<double, 4> fp{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int j = 0; j <= 4; ++j)
    for (int i = 0; i <= 4; ++i) {
      auto g = ground(view, view.width * i / 4 - view.width / 2, view.height * j / 4 - view.height / 2);
      auto q = to_request(request, projection, g.first, g.second);
      if (!q) continue;
      if (!std::isnan(q->first)) fp[0] = std::min(fp[0], q->first), fp[2] = std::max(fp[2], q->first);
      if (!std::isnan(q->second)) fp[1] = std::min(fp[1], q->second), fp[3] = std::max(fp[3], q->second);
    }
  auto g0 = ground(view, 0, 0), g1 = ground(view, 1, 0);
  auto q0 = to_request(request, projection, g0.first, g0.second);
  auto q1 = to_request(request, projection, g1.first, g1.second);
  if (!q0 || !q1 || !(fp[0] < fp[2]) || !(fp[1] < fp[3])) return handled;
  const double q = std::hypot(q1->first - q0->first, q1->second - q0->second);
  if (!(q > 0) || !std::isfinite(q)) return handled;
  if (layer.bounds) {
    const auto& b = *layer.bounds;
    std::optional<std::array<double, 4>> in;
    if (!request.transformer) {
      auto lo = lon_lat_to_mercator(b[0], b[1]), hi = lon_lat_to_mercator(b[2], b[3]);
      in = std::array<double, 4>{lo.first, lo.second, hi.first, hi.second};
    } else if (auto e = data::crs::project_bbox(*request.transformer, geom::Extent{b[0], b[1], b[2], b[3]})) {
      in = std::array<double, 4>{e->min_x, e->min_y, e->max_x, e->max_y};
    }
    if (in && (fp[2] < (*in)[0] || fp[0] > (*in)[2] || fp[3] < (*in)[1] || fp[1] > (*in)[3])) return handled;
  }

  const double p = s * q;
  const double gx = (fp[2] - fp[0]) * 0.15, gy = (fp[3] - fp[1]) * 0.15;
  const std::array<double, 4> extended{fp[0] - gx, fp[1] - gy, fp[2] + gx, fp[3] + gy};
  const std::string key = std::to_string(request.code) + " " + request.address;
  const float opacity = std::isnan(layer.opacity) ? 0.0f : std::clamp(layer.opacity, 0.0f, 1.0f);
  const RasterBlend blend = blend_of_code(layer.blend);
  auto draw = [&](const tiles::Picture& pic, const std::array<double, 4>& extent) {
    draw_georeferenced_picture(target, pic, extent, opacity, blend, request, view, projection);
  };

  std::optional<LastPicture> last;
  {
    ViewImageState& st = state();
    std::lock_guard lock(st.mutex);
    if (auto it = st.last.find(key); it != st.last.end()) last = it->second;
  }
  const map::url_template::WarpCrs system{request.system, request.code, request.axis != 0};
  bool retried = false;
  for (;;) {
    Sizing sz;
    const double largest = recent_failure(key) ? 2048 : 4096;
    switch (size_picture(p, fp, extended, largest, request, sz)) {
      case SizeAnswer::Handled: return handled;
      case SizeAnswer::Tiles: return {false, true};
      case SizeAnswer::Ok: break;
    }
    // The last picture still covers the ground at this resolution.
    if (last && last->extent[0] <= extended[0] && last->extent[1] <= extended[1] && last->extent[2] >= extended[2] &&
        last->extent[3] >= extended[3]) {
      const double new_res = (sz.extent[2] - sz.extent[0]) / sz.width;
      if (std::fabs(last->resolution - new_res) <= 1e-6 * std::fabs(new_res))
        if (auto tile = tiles::TileCache::get_ready(last->address); const auto* pic = picture_of(tile)) {
          draw(*pic, last->extent);
          return handled;
        }
    }
    const std::string address = map::url_template::fill(request.address, system, sz.extent, sz.width, sz.height);
    tiles::TileState got = tiles::TileCache::request(address, tiles::TileKind::Picture);
    if (auto* ready = std::get_if<tiles::TileReady>(&got)) {
      if (const auto* pic = picture_of(ready->payload)) {
        draw(*pic, sz.extent);
        ViewImageState& st = state();
        std::lock_guard lock(st.mutex);
        if (st.last.size() >= 256) st.last.clear();
        st.last[key] = LastPicture{address, sz.extent, (sz.extent[2] - sz.extent[0]) / sz.width};
      }
      return handled;
    }
    if (std::holds_alternative<tiles::TilePending>(got)) {
      if (last)
        if (auto tile = tiles::TileCache::get_ready(last->address); const auto* pic = picture_of(tile))
          draw(*pic, last->extent);
      return {true, false};
    }
    // Failed.
    if (retried || std::max(sz.width, sz.height) <= 2048 || recent_failure(key)) return {false, true};
    {
      ViewImageState& st = state();
      std::lock_guard lock(st.mutex);
      if (st.failures.size() >= 256) st.failures.clear();
      st.failures[key] = Clock::now();
    }
    retried = true;
  }
}

}  // namespace tolvane::render

#include "tiles/cache/warp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "map/url_template.hpp"
#include "tiles/cache/clock.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles::warp {
namespace {

namespace ut = map::url_template;

constexpr std::string_view kMarker = "#tolvane-warp=";
constexpr uint32_t kSize = 256;

struct SharedPlan {
  ut::WarpPlan plan;
};

struct PictureCache {
  std::mutex mutex;
  std::map<std::string, std::pair<clock::Instant, SharedTile>, std::less<>> entries;
};
PictureCache& pictures() {
  static PictureCache* c = new PictureCache;
  return *c;
}

struct PlanCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const SharedPlan>, std::less<>> entries;
};
PlanCache& plans() {
  static PlanCache* c = new PlanCache;
  return *c;
}

bool tolerated(std::string_view message) {
  auto status = remote::status_from_error(message);
  return status && *status >= 400 && *status <= 499 && *status != 401 && *status != 403 && *status != 408 &&
         *status != 429;
}

std::expected<std::shared_ptr<const SharedPlan>, std::string> make_plan(const std::string& address) {
  auto spec = ut::parse_warp(address);
  if (!spec) return std::unexpected(std::string("a map tile address that can't be read"));
  const std::string unsupported = fmt::format("the coordinate system EPSG:{} isn't supported", spec->crs);
  auto crs = data::crs::from_epsg_code(spec->crs);
  if (!crs || crs->kind == data::Crs::Kind::WebMercator) return std::unexpected(unsupported);
  auto projection = data::crs::cached_projection(spec->crs);
  if (!projection) return std::unexpected(unsupported);
  const double s = 40075016.68557849 / std::ldexp(1.0, std::min<int>(spec->zoom, 30));
  const double min_x = spec->x * s - 20037508.342789244, max_y = 20037508.342789244 - spec->y * s;
  auto plan = std::make_shared<SharedPlan>();
  plan->plan = ut::plan_warp_requests(*spec, spec->address, {min_x, max_y - s, min_x + s, max_y}, kSize, *projection);
  return plan;
}

// Bilinear sample at (px − 0.5, py − 0.5); a sample past the buffer reads 0.
void sample(const Picture& p, double px, double py, uint8_t* out) {
  const double fx = px - 0.5, fy = py - 0.5;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const double tx = fx - x0, ty = fy - y0;
  const int64_t W = p.width, H = p.height;
  auto col = [&](double c) { return std::clamp<int64_t>(int64_t(c), 0, W - 1); };
  auto row = [&](double r) { return std::clamp<int64_t>(int64_t(r), 0, H - 1); };
  const int64_t xa = col(x0), xb = col(x0 + 1), ya = row(y0), yb = row(y0 + 1);
  auto at = [&](int64_t x, int64_t y, int k) -> double {
    const size_t i = (size_t(y) * size_t(W) + size_t(x)) * 4;
    return i + 3 < p.pixels.size() ? p.pixels[i + k] : 0.0;
  };
  for (int k = 0; k < 4; ++k) {
    const double top = at(xa, ya, k) + (at(xb, ya, k) - at(xa, ya, k)) * tx;
    const double bottom = at(xa, yb, k) + (at(xb, yb, k) - at(xa, yb, k)) * tx;
    out[k] = uint8_t(std::clamp(std::round(top + (bottom - top) * ty), 0.0, 255.0));
  }
}

Picture render(const ut::WarpPlan& plan, const std::vector<SharedTile>& payloads) {
  Picture out;
  out.width = out.height = kSize;
  out.pixels.assign(size_t(kSize) * kSize * 4, 0);
  const auto& mesh = plan.samples;
  if (mesh.size() < 289) return out;
  for (uint32_t r = 0; r < kSize; ++r)
    for (uint32_t c = 0; c < kSize; ++c) {
      const double u = (c + 0.5) / kSize * 16, v = (r + 0.5) / kSize * 16;
      const size_t i = std::min<size_t>(size_t(u), 15), j = std::min<size_t>(size_t(v), 15);
      const double fx = u - double(i), fy = v - double(j);
      const auto &p00 = mesh[j * 17 + i], &p01 = mesh[j * 17 + i + 1], &p10 = mesh[(j + 1) * 17 + i],
                 &p11 = mesh[(j + 1) * 17 + i + 1];
      if (!p00 || !p01 || !p10 || !p11) continue;
      const double tx = p00->first + (p01->first - p00->first) * fx;
      const double ty = p00->second + (p01->second - p00->second) * fx;
      const double bx = p10->first + (p11->first - p10->first) * fx;
      const double by = p10->second + (p11->second - p10->second) * fx;
      const double x = tx + (bx - tx) * fy, y = ty + (by - ty) * fy;
      size_t source = 0;
      if (plan.matrix) {
        const auto& m = *plan.matrix;
        const double column = std::floor((x - m.origin_x) / (m.resolution * m.tile_width));
        const double row = std::floor((m.origin_y - y) / (m.resolution * m.tile_height));
        if (!(column >= 0) || !(row >= 0)) continue;
        source = plan.requests.size();
        for (size_t k = 0; k < plan.requests.size(); ++k)
          if (plan.requests[k].tile && double(plan.requests[k].tile->first) == column &&
              double(plan.requests[k].tile->second) == row)
            source = k;
        if (source == plan.requests.size()) continue;
      }
      if (source >= payloads.size() || !payloads[source]) continue;
      const auto* pic = std::get_if<Picture>(payloads[source].get());
      if (!pic || pic->width == 0 || pic->height == 0) continue;
      const auto& rq = plan.requests[source];
      const double px = (x - rq.min_x) / (rq.max_x - rq.min_x) * pic->width;
      const double py = (rq.max_y - y) / (rq.max_y - rq.min_y) * pic->height;
      if (!(px >= 0 && px <= pic->width && py >= 0 && py <= pic->height)) continue;
      sample(*pic, px, py, &out.pixels[(size_t(r) * kSize + c) * 4]);
    }
  return out;
}

}  // namespace

std::optional<std::string> drop_identity_marker(std::string_view address) {
  const size_t at = address.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(at + kMarker.size());
  for (size_t start = 0;;) {
    const size_t semi = rest.find(';', start);
    if (rest.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start) == "crs=3857")
      return std::string(address.substr(0, at));
    if (semi == std::string_view::npos) return std::nullopt;
    start = semi + 1;
  }
}

Result fetch(const std::string& address) {
  const clock::Instant now = clock::now();
  {
    PictureCache& c = pictures();
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(address); it != c.entries.end() && it->second.first <= now &&
                                           now - it->second.first < std::chrono::seconds(10))
      return Partial{it->second.second};
  }
  std::shared_ptr<const SharedPlan> plan;
  {
    PlanCache& c = plans();
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(address); it != c.entries.end()) plan = it->second;
  }
  if (!plan) {
    auto made = make_plan(address);
    if (!made) return Failed{made.error()};
    plan = *made;
  }
  const auto& requests = plan->plan.requests;
  if (requests.empty()) return TileData{Empty{}};

  std::vector<SharedTile> payloads(requests.size());
  bool pending = false, any = false;
  std::optional<std::string> error;
  for (size_t i = 0; i < requests.size(); ++i) {
    const bool grid = requests[i].tile.has_value();
    TileState st = TileCache::request(requests[i].address, TileKind::Picture,
                                      grid ? std::vector<uint16_t>{404, 410} : std::vector<uint16_t>{});
    if (auto* ready = std::get_if<TileReady>(&st)) {
      payloads[i] = ready->payload;
      // A quiet 404 of a grid tile is an empty answer: nothing there.
      any = any || (payloads[i] && !std::holds_alternative<Empty>(*payloads[i]));
    } else if (std::holds_alternative<TilePending>(st)) {
      pending = true;
    } else if (const auto* f = std::get_if<TileFailed>(&st); !(grid && tolerated(f->message))) {
      error = f->message;
    }
  }
  {
    PlanCache& c = plans();
    std::lock_guard lock(c.mutex);
    if (pending || (error && any)) {
      if (c.entries.size() > 4095) c.entries.clear();
      c.entries[address] = plan;
    } else {
      c.entries.erase(address);
    }
  }
  if (pending) return Pending{};
  if (!any) {
    if (error) return Failed{*error};
    return TileData{Empty{}};
  }
  TileData picture{render(plan->plan, payloads)};
  PictureCache& c = pictures();
  std::lock_guard lock(c.mutex);
  if (error) {
    std::erase_if(c.entries, [&](const auto& kv) { return !(kv.second.first <= now && now - kv.second.first < std::chrono::seconds(10)); });
    if (c.entries.size() > 255) c.entries.clear();
    auto shared = std::make_shared<const TileData>(std::move(picture));
    c.entries[address] = {now, shared};
    return Partial{shared};
  }
  c.entries.erase(address);
  return picture;
}

void clear_caches() {
  {
    PictureCache& c = pictures();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
  }
  PlanCache& c = plans();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace tolvane::tiles::warp

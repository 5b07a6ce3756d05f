#include "render/map/raster_layer.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <thread>

#include "data/raster/raster_data.hpp"
#include "map/projection/map_projection.hpp"
#include "map/layer.hpp"
#include "map/raster_colour.hpp"
#include "render/map/pixels.hpp"
#include "render/map/raster_resample.hpp"

namespace tolvane::render {

namespace dr = data::raster;

namespace {

constexpr double kR = 6378137.0;
constexpr double kMercatorHalf = 20037508.342789244;

struct ScreenBox {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -std::numeric_limits<double>::infinity(), max_y = max_x;
  void add(std::pair<double, double> p) {
    min_x = std::min(min_x, p.first), max_x = std::max(max_x, p.first);
    min_y = std::min(min_y, p.second), max_y = std::max(max_y, p.second);
  }
};

// The logical-pixel box that holds the raster's picture; none when it is not in view.
std::optional<ScreenBox> footprint(const dr::RasterData& raster, const RenderView& view,
                                   const RasterViewProjection& ctx) {
  const double west = raster.bounds[0], south = raster.bounds[1], east = raster.bounds[2],
               north = raster.bounds[3];
  if (!(west <= east) || !(south <= north)) return std::nullopt;
  double x0, y0, x1, y1;
  if (ctx.projection) {
    geom::Extent b = map::MapProjection::project_bbox(ctx.projection, geom::Extent{west, south, east, north});
    if (!(b.min_x <= b.max_x) || !(b.min_y <= b.max_y)) return std::nullopt;
    x0 = b.min_x, y0 = b.min_y, x1 = b.max_x, y1 = b.max_y;
  } else {
    auto merc_y = [](double lat) {
      lat = std::clamp(lat, -85.05112878, 85.05112878);
      return std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360)) * kR;
    };
    if (std::isfinite(west) && std::isfinite(east) && east - west >= 360) {
      x0 = -kMercatorHalf, x1 = kMercatorHalf;
    } else {
      x0 = west * std::numbers::pi / 180 * kR, x1 = east * std::numbers::pi / 180 * kR;
    }
    y0 = merc_y(south), y1 = merc_y(north);
  }
  ScreenBox box;
  box.add(project_flat(view, x0, y0));
  box.add(project_flat(view, x1, y0));
  box.add(project_flat(view, x0, y1));
  box.add(project_flat(view, x1, y1));
  return box;
}

unsigned worker_count(uint64_t pixels, unsigned asked) {
  if (pixels < 65'536) return 1;
  unsigned n = asked ? asked : std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 8u);
}

// Runs body(chunk) for chunks 0..n-1, on `threads` workers when more than one.
template <class F>
void run_chunks(unsigned threads, size_t n, const F& body) {
  if (threads <= 1 || n <= 1) {
    for (size_t c = 0; c < n; ++c) body(c);
    return;
  }
  tbb::task_arena arena(static_cast<int>(threads));
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t c = r.begin(); c != r.end(); ++c) body(c);
                      },
                      tbb::simple_partitioner());
  });
}

template <class T>
bool allocate(std::vector<T>& v, size_t n, T fill) {
  try {
    v.assign(n, fill);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool mul_ok(size_t a, size_t b, size_t& out) {
  if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return false;
  out = a * b;
  return true;
}

}  // namespace

std::vector<dr::BandStats> band_stats_in_view(const std::vector<float>& values, size_t band_count) {
  std::vector<dr::BandStats> out;
  const size_t B = std::max<size_t>(band_count, 1);
  for (size_t i = 0; i < band_count; ++i) {
    std::vector<float> band;
    band.reserve(values.size() / B);
    for (size_t k = i; k < values.size(); k += B)
      if (!std::isnan(values[k])) band.push_back(values[k]);
    out.push_back(dr::BandStats::compute(band, std::nullopt));
  }
  return out;
}

std::expected<void, std::string> draw_raster_layer(Canvas& target, const dr::RasterData& raster,
                                                   const map::RasterStyle& style,
                                                   const std::vector<dr::BandStats>* stats, const RenderView& view,
                                                   const RasterViewProjection& projection,
                                                   const RasterDrawOptions& options) {
  const uint32_t W = target.width(), H = target.height();
  const unsigned T = worker_count(uint64_t{W} * H, options.threads);
  const double f = options.export_frame ? 1.0 : (view.pixel_ratio >= 1.5 ? view.pixel_ratio : 1.0);
  const double grid_w = std::ceil(W / f), grid_h = std::ceil(H / f);
  const double s = view.pixel_ratio / f;

  auto fp = footprint(raster, view, projection);
  if (!fp) return {};

  double r = std::fmod(style.rotation, 360.0);
  if (r < 0) r += 360;
  const bool rotated = std::isfinite(r) && r > 1e-6;

  double x0d, x1d, y0d, y1d;
  if (rotated) {
    x0d = 0, y0d = 0, x1d = grid_w, y1d = grid_h;
  } else {
    x0d = std::clamp(std::floor(fp->min_x * s), 0.0, grid_w);
    x1d = std::clamp(std::ceil(fp->max_x * s), 0.0, grid_w);
    y0d = std::clamp(std::floor(fp->min_y * s), 0.0, grid_h);
    y1d = std::clamp(std::ceil(fp->max_y * s), 0.0, grid_h);
    if (!std::isfinite(x0d)) x0d = 0;
    if (!std::isfinite(x1d)) x1d = 0;
    if (!std::isfinite(y0d)) y0d = 0;
    if (!std::isfinite(y1d)) return {};
  }
  if (x1d <= x0d || y1d <= y0d) return {};
  const int64_t x0 = static_cast<int64_t>(x0d), y0 = static_cast<int64_t>(y0d);
  const size_t w = static_cast<size_t>(x1d - x0d), h = static_cast<size_t>(y1d - y0d);
  if (w > kMaxPixmapWidth) return {};

  RasterSampling sm;
  sm.raster = &raster;
  sm.view = &view;
  sm.projection = projection;
  sm.mask = style.mask.empty() ? nullptr : &style.mask;
  sm.factor = f;
  sm.x0 = x0, sm.y0 = y0, sm.w = w;
  if (rotated) {
    sm.rotated = true;
    sm.pivot_x = (fp->min_x + fp->max_x) / 2 * s;
    sm.pivot_y = (fp->min_y + fp->max_y) / 2 * s;
    const double theta = -r * std::numbers::pi / 180;
    sm.sin = std::sin(theta), sm.cos = std::cos(theta);
  }

  // Control grid, on this thread.
  if (!rotated) {
    sm.control_columns = w / 8 + 2;
    const size_t rows = h / 8 + 2;
    size_t n = 0;
    if (!mul_ok(sm.control_columns, rows, n) || !allocate(sm.control, n, ControlPoint{}))
      return std::unexpected(std::string("cannot allocate the raster's sample grid"));
    for (size_t cr = 0; cr < rows; ++cr)
      for (size_t cc = 0; cc < sm.control_columns; ++cc) {
        auto cell = sample_to_cell(raster, view, projection, f, static_cast<double>(x0 + 8 * int64_t(cc)),
                                   static_cast<double>(y0 + 8 * int64_t(cr)));
        if (cell) sm.control[cr * sm.control_columns + cc] = ControlPoint{cell->first, cell->second, true};
      }
  }

  // Bands and their reading.
  const auto band_list = style.renderer.bands();
  const size_t B = std::max<size_t>(band_list.size(), 1);
  for (uint64_t b : band_list)
    sm.bands.push_back(b < raster.bands.size() ? std::span<const float>(raster.bands[b].cells)
                                               : std::span<const float>());
  const bool forced_nearest = std::holds_alternative<map::UniqueValuesRenderer>(style.renderer.v) ||
                              std::holds_alternative<map::ColormapRenderer>(style.renderer.v);
  sm.bilinear = !forced_nearest && style.resampling == map::Resampling::Bilinear;
  const auto kind = raster.colours.kind;
  auto grey_alpha_band = [&](uint64_t band) -> std::optional<size_t> {
    if (kind == dr::ColourModel::Kind::GreyAlpha && band == 0 && raster.bands.size() > 1) return 1;
    return std::nullopt;
  };
  if (const auto* st = std::get_if<map::StretchRenderer>(&style.renderer.v)) {
    sm.alpha_band = grey_alpha_band(st->band);
  } else if (std::holds_alternative<map::RgbRenderer>(style.renderer.v)) {
    if (kind == dr::ColourModel::Kind::Rgb && raster.colours.alpha && raster.bands.size() > 3) sm.alpha_band = 3;
  } else if (const auto* hs = std::get_if<map::ShadedReliefRenderer>(&style.renderer.v)) {
    sm.alpha_band = grey_alpha_band(hs->band);
    sm.shaded = true;
    sm.azimuth = hs->azimuth, sm.altitude = hs->altitude, sm.z_factor = hs->z_factor;
  }

  // Longitude wrap and the jump limit.
  const double cw = std::fabs(raster.cell_width);
  if (raster.is_geographic()) {
    sm.geographic = true;
    sm.jump_limit = 180.0 / cw;
    sm.geographic_period = 360.0 / cw;
    if (std::fabs(cw * raster.width - 360.0) <= 1.2789769243681803e-12) {
      sm.wrap = true;
      sm.period = raster.width;
    }
  }
  sm.shade_cell_w = cw;
  sm.shade_cell_h = std::fabs(raster.cell_height);
  if (raster.crs.is_geographic()) {
    const double mid = (raster.bounds[1] + raster.bounds[3]) / 2 * std::numbers::pi / 180;
    sm.shade_cell_w = cw * 111320 * std::max(std::fabs(std::cos(mid)), 0.01);
    sm.shade_cell_h = std::fabs(raster.cell_height) * 110574;
  }

  // Buffers.
  size_t cells = 0, slots = 0;
  if (!mul_ok(w, h, cells) || !mul_ok(cells, B, slots))
    return std::unexpected(std::string("the raster's picture is too large"));
  std::vector<float> values;
  std::vector<uint8_t> shade, alpha;
  if (!allocate(values, slots, std::numeric_limits<float>::quiet_NaN()) ||
      (sm.shaded && !allocate(shade, cells, uint8_t{0})) || (sm.alpha_band && !allocate(alpha, cells, uint8_t{0})))
    return std::unexpected(std::string("cannot allocate the raster's working buffers"));

  // Resampling pass.
  const size_t workers = std::min<size_t>(T, h);
  const size_t per_chunk = (h + workers - 1) / workers;
  const size_t chunks = (h + per_chunk - 1) / per_chunk;
  run_chunks(T, chunks, [&](size_t c) {
    const size_t first = c * per_chunk, rows = std::min(per_chunk, h - first);
    ResampleChunk chunk;
    chunk.first_row = first;
    chunk.rows = rows;
    chunk.values = std::span<float>(values).subspan(first * w * B, rows * w * B);
    if (!shade.empty()) chunk.shade = std::span<uint8_t>(shade).subspan(first * w, rows * w);
    if (!alpha.empty()) chunk.alpha = std::span<uint8_t>(alpha).subspan(first * w, rows * w);
    resample_rows(sm, chunk);
  });

  // Dynamic range: the stretch follows the values in view.
  std::vector<dr::BandStats> in_view;
  if (style.dra) {
    in_view = band_stats_in_view(values, band_list.size());
    stats = &in_view;
  }
  const map::RasterColouring colouring = map::colour_table(style, raster, stats);

  // Colouring pass.
  auto picture = Pixmap::create(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (!picture) return std::unexpected(std::string("cannot allocate the raster's picture"));
  std::span<uint8_t> px = picture->data();
  run_chunks(T, chunks, [&](size_t c) {
    const size_t first = c * per_chunk, rows = std::min(per_chunk, h - first);
    colour_rows(colouring, band_list.size(), values, shade, alpha,
                ColourChunk{first * w, px.subspan(first * w * 4, rows * w * 4)});
  });

  // Composite.
  if (options.opacity >= 1.0f && f == 1.0 && !target.has_recording()) {
    PixelTarget dst{target.pixmap().data(), W, H};
    composite_premultiplied_view(dst, PremulView{picture->data(), picture->width(), picture->height()}, x0, y0);
    return {};
  }
  const float ff = static_cast<float>(f);
  const Affine t{ff, 0, 0, ff, static_cast<float>(x0 * f), static_cast<float>(y0 * f)};
  const FilterQuality q = style.resampling == map::Resampling::Bilinear ? FilterQuality::Bilinear
                                                                         : FilterQuality::Nearest;
  target.draw_pixmap(0, 0, *picture, PixmapPaint{options.opacity, RasterBlend::SourceOver, q}, t);
  return {};
}

std::expected<void, std::string> draw_raster_in_frame(Canvas& frame, const map::Layer& layer, const RenderView& view,
                                                      const RasterViewProjection& projection, float opacity,
                                                      RasterBlend blend, const Mask* mask) {
  if (!layer.raster || !layer.raster->data) return {};
  const map::RasterLayer& rl = *layer.raster;
  auto stats = rl.band_data_for_style();
  if (!mask && blend == RasterBlend::SourceOver)
    return draw_raster_layer(frame, *rl.data, rl.style, stats.get(), view, projection, RasterDrawOptions{opacity});
  auto buffer = Canvas::create(frame.width(), frame.height());
  if (!buffer) return std::unexpected(std::string("cannot allocate render target"));
  if (auto ok = draw_raster_layer(*buffer, *rl.data, rl.style, stats.get(), view, projection, RasterDrawOptions{1.0f});
      !ok)
    return ok;
  if (mask) {
    auto px = buffer->pixmap().data();
    const auto& cov = mask->coverage;
    for (size_t i = 0; i < cov.size() && i * 4 + 3 < px.size(); ++i)
      for (int k = 0; k < 4; ++k) px[i * 4 + k] = static_cast<uint8_t>((px[i * 4 + k] * cov[i] + 127) / 255);
  }
  frame.draw_pixmap(0, 0, buffer->pixmap(), PixmapPaint{opacity, blend, FilterQuality::Nearest}, Affine{});
  return {};
}

}  // namespace tolvane::render

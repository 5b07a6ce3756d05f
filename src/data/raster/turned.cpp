#include "data/raster/turned.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/formats/picture/picture.hpp"

namespace tolvane::data::raster {

std::expected<RasterData, DataError> open_image(std::span<const uint8_t> bytes, const std::string& name, double west,
                                                double south, double east, double north, double rotation) {
  if (!(west < east) || !(south < north)) return std::unexpected(DataError::message(name + ": an empty box"));
  // Overlay pictures are small: 4096 pixels a side, 128 MiB decoded.
  constexpr uint32_t kMaxSide = 4096;
  auto pic = picture::read_picture(bytes, name, uint64_t{kMaxSide} * kMaxSide * 4);
  if (!pic) return std::unexpected(pic.error());
  if (pic->reduced_from || pic->width > kMaxSide || pic->height > kMaxSide) {
    auto [w, h] = pic->reduced_from.value_or(std::pair{pic->width, pic->height});
    return std::unexpected(DataError::message(
        fmt::format("{}: the picture is {} × {} pixels, more than {} a side", name, w, h, kMaxSide)));
  }
  const uint32_t W = pic->width, H = pic->height;
  const size_t n = size_t{W} * H;
  const bool sixteen = pic->data_type == "UInt16";
  auto byte = [&](float v) { return sixteen ? std::floor(v / 257.0f) : v; };
  std::vector<std::vector<float>> rgba(4, std::vector<float>(n, 255.0f));
  const size_t k = pic->bands.size();
  for (size_t i = 0; i < n; ++i) {
    if (k <= 2) {
      float g = byte(pic->bands[0].cells[i]);
      rgba[0][i] = rgba[1][i] = rgba[2][i] = g;
      if (k == 2) rgba[3][i] = byte(pic->bands[1].cells[i]);
    } else {
      for (size_t b = 0; b < std::min<size_t>(k, 4); ++b) rgba[b][i] = byte(pic->bands[b].cells[i]);
    }
  }
  GeoTransform t{west, north, (east - west) / W, -(north - south) / H};
  auto flat = RasterData::from_cells(name, W, H, rgba, t, Crs::wgs84(), std::nullopt, ColourModel::rgb(true), "UInt8");
  if (!flat) return flat;
  if (!std::isfinite(rotation) || std::abs(rotation) < 1e-9) return flat;

  const double th = rotation * M_PI / 180.0, c = std::cos(th), s = std::sin(th);
  const double cw = t.cell_width, ch = std::abs(t.cell_height);
  const double cx = (west + east) / 2, cy = (south + north) / 2;
  double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
  for (double sx : {-1.0, 1.0})
    for (double sy : {-1.0, 1.0}) {
      double x = sx * W * cw / 2, y = sy * H * ch / 2;
      double rx = x * c - y * s, ry = x * s + y * c;
      min_x = std::min(min_x, rx);
      max_x = std::max(max_x, rx);
      min_y = std::min(min_y, ry);
      max_y = std::max(max_y, ry);
    }
  auto side = [](double v) { return static_cast<uint32_t>(std::clamp(std::ceil(v), 1.0, 16384.0)); };
  const uint32_t w = side((max_x - min_x) / cw), h = side((max_y - min_y) / ch);
  if (uint64_t{w} * h > 33'554'432)
    return std::unexpected(
        DataError::message(fmt::format("{}: the turned picture is too large ({} × {} pixels)", name, w, h)));
  std::vector<std::vector<float>> out(4, std::vector<float>(size_t{w} * h, 0.0f));
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t col = 0; col < w; ++col) {
      double x = min_x + (col + 0.5) * cw, y = max_y - (r + 0.5) * ch;
      double bx = x * c + y * s, by = -x * s + y * c;  // turned back by -θ
      double px = std::floor(W / 2.0 + bx / cw), py = std::floor(H / 2.0 - by / ch);
      if (px < 0 || py < 0 || px >= W || py >= H) continue;
      size_t src = static_cast<size_t>(py) * W + static_cast<size_t>(px);
      for (int b = 0; b < 4; ++b) out[b][size_t{r} * w + col] = rgba[b][src];
    }
  return RasterData::from_cells(name, w, h, std::move(out), {cx + min_x, cy + max_y, cw, -ch}, Crs::wgs84(),
                                std::nullopt, ColourModel::rgb(true), "UInt8");
}

}  // namespace tolvane::data::raster

#include "data/formats/tiff/write.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "data/formats/tiff/codecs.hpp"
#include "data/formats/tiff/geokeys_out.hpp"
#include "data/formats/tiff/georef.hpp"
#include "data/formats/tiff/layout.hpp"
#include "data/raster/band_metadata.hpp"

namespace tolvane::data::tiff {

namespace {

DataError fail(std::string reason) { return DataError::message("GeoTIFF: " + std::move(reason)); }

bool whole_in(double v, double lo, double hi) { return std::isfinite(v) && std::trunc(v) == v && v >= lo && v <= hi; }

// A band that holds bytes: whole values 0..255 (or no counted cell).
bool byte_band(const raster::RasterData& r, const raster::RasterBand& b) {
  if (r.nodata && !whole_in(*r.nodata, 0, 255)) return false;
  if (b.stats.count == 0) return true;
  return b.stats.min >= 0 && b.stats.max <= 255 && (b.stats.distinct.has_value() || r.data_type == "UInt8");
}

std::vector<uint8_t> band_bytes(const raster::RasterData& r, const raster::RasterBand& b) {
  uint8_t nd = r.nodata ? static_cast<uint8_t>(std::clamp(*r.nodata, 0.0, 255.0)) : 0;
  std::optional<float> nd32;
  if (r.nodata) nd32 = static_cast<float>(*r.nodata);
  std::vector<uint8_t> out(b.cells.size());
  for (size_t i = 0; i < b.cells.size(); ++i) {
    float v = b.cells[i];
    out[i] = (!std::isfinite(v) || (nd32 && v == *nd32)) ? nd : static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
  }
  return out;
}

}  // namespace

std::expected<std::vector<uint8_t>, DataError> write_geotiff(const raster::RasterData& r, size_t band) {
  if (!r.georeferenced)
    return std::unexpected(fail(fmt::format("{} has no coordinates: georeference it first (raster.georeference)", r.name)));
  if (r.cell_width < 0 || r.cell_height > 0) return std::unexpected(fail("only north-up rasters can be exported for now"));
  auto keys = geokeys_from_proj(r.crs);
  if (!keys) return std::unexpected(keys.error());

  const uint64_t cells = uint64_t{r.width} * r.height;
  for (const auto& b : r.bands)
    if (b.cells.size() != cells) return std::unexpected(fail("a band holds fewer cells than the raster's size"));
  int spp = 1, bps = 4;
  uint16_t photometric = 1, format = 3;
  std::vector<size_t> written;
  std::vector<uint8_t> pixels;
  if (r.colours.kind == raster::ColourModel::Kind::Rgb && r.bands.size() >= 3) {
    bool bytes = byte_band(r, r.bands[0]) && byte_band(r, r.bands[1]) && byte_band(r, r.bands[2]);
    photometric = 2;
    if (bytes) {
      bool alpha = r.bands.size() > 3 && byte_band(r, r.bands[3]);
      spp = alpha ? 4 : 3;
      bps = 1;
      format = 1;
      std::vector<std::vector<uint8_t>> planes;
      for (int k = 0; k < spp; ++k) planes.push_back(band_bytes(r, r.bands[k]));
      pixels.resize(cells * spp);
      for (uint64_t i = 0; i < cells; ++i)
        for (int k = 0; k < spp; ++k) pixels[i * spp + k] = planes[k][i];
    } else {
      spp = (r.bands.size() > 3 && r.colours.alpha) ? 4 : 3;
      pixels.resize(cells * spp * 4);
      for (uint64_t i = 0; i < cells; ++i)
        for (int k = 0; k < spp; ++k) std::memcpy(&pixels[(i * spp + k) * 4], &r.bands[k].cells[i], 4);
    }
    for (int k = 0; k < spp; ++k) written.push_back(static_cast<size_t>(k));
  } else {
    if (band >= r.bands.size()) return std::unexpected(fail(fmt::format("the raster has no band {}", band + 1)));
    pixels.resize(cells * 4);
    std::memcpy(pixels.data(), r.bands[band].cells.data(), cells * 4);
    written.push_back(band);
  }

  const uint64_t row_bytes = uint64_t{r.width} * spp * bps;
  const uint64_t rows_per_strip = std::max<uint64_t>(1, (1'000'000 + row_bytes - 1) / row_bytes);
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint32_t> offsets, counts;
  for (uint64_t row = 0; row < r.height; row += rows_per_strip) {
    uint64_t n = std::min<uint64_t>(rows_per_strip, r.height - row);
    auto z = deflate_bytes(std::span(pixels).subspan(row * row_bytes, n * row_bytes), 6);
    if (z.empty()) return std::unexpected(fail("the strip couldn't be compressed"));
    if (out.size() + z.size() > UINT32_MAX) return std::unexpected(fail("the file is too large for classic TIFF"));
    offsets.push_back(static_cast<uint32_t>(out.size()));
    counts.push_back(static_cast<uint32_t>(z.size()));
    out.insert(out.end(), z.begin(), z.end());
  }
  if (out.size() % 2) out.push_back(0);

  std::vector<OutTag> tags = {
      long_tag(256, {r.width}), long_tag(257, {r.height}),
      short_tag(258, std::vector<uint16_t>(spp, static_cast<uint16_t>(bps * 8))), short_tag(259, {8}),
      short_tag(262, {photometric}), long_tag(273, offsets), short_tag(277, {static_cast<uint16_t>(spp)}),
      long_tag(278, {static_cast<uint32_t>(std::min<uint64_t>(rows_per_strip, UINT32_MAX))}), long_tag(279, counts),
      rational_tag(282, 1, 1), rational_tag(283, 1, 1), short_tag(296, {1}), short_tag(317, {1}),
      short_tag(339, std::vector<uint16_t>(spp, format)),
      double_tag(33550, {std::abs(r.cell_width), std::abs(r.cell_height), 0}),
      double_tag(33922, {0, 0, 0, r.origin_x, r.origin_y, 0}),
      short_tag(34735, keys->directory)};
  if (!keys->doubles.empty()) tags.push_back(double_tag(34736, keys->doubles));
  if (!keys->ascii.empty()) tags.push_back(ascii_tag(34737, keys->ascii));
  if (auto md = raster::band_metadata_text(r, written)) tags.push_back(ascii_tag(42112, *md));
  if (r.nodata) tags.push_back(ascii_tag(42113, plain_number(*r.nodata)));
  uint64_t ifd = out.size();
  auto laid = lay_out({tags}, ifd, false);
  if (ifd + laid.bytes.size() > UINT32_MAX) return std::unexpected(fail("the file is too large for classic TIFF"));
  patch_le(out, 4, ifd, 4);
  out.insert(out.end(), laid.bytes.begin(), laid.bytes.end());
  return out;
}

}  // namespace tolvane::data::tiff

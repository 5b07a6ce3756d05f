#include "map/raster_part.hpp"

#include <cmath>

#include <fmt/format.h>

#include "data/utf8.hpp"

namespace tolvane::map {

namespace dr = data::raster;

namespace {

std::optional<geom::Extent> lon_lat_box(const dr::RasterData& r) {
  const auto& b = r.bounds;
  if (!(b[0] <= b[2]) || !(b[1] <= b[3])) return std::nullopt;
  return geom::Extent{b[0], b[1], b[2], b[3]};
}

}  // namespace

void ZarrTime::normalize() {
  if (dates.size() > 20000) dates.resize(20000);
  bool ordered = true;
  for (size_t i = 0; i < dates.size() && ordered; ++i)
    ordered = std::isfinite(dates[i]) && (i == 0 || dates[i] > dates[i - 1]);
  if (!ordered) dates.clear();
  if (index.size() > 32) index.resize(32);
  for (std::string* t : {&store, &variable, &dim})
    if (t->size() > 4096) *t = std::string(data::utf8::first_chars(*t, 4096));
}

std::string ZarrTime::selection_key(uint64_t step) const {
  const uint64_t at = step > UINT64_MAX - offset ? UINT64_MAX : step + offset;
  std::string out = fmt::format("{}[{}={}", variable, dim, at);
  for (const auto& [name, position] : index)
    if (name != dim) out += fmt::format(",{}={}", name, position);
  return out + "]";
}

RasterLayer RasterLayer::from_raster(dr::RasterData raster, std::string file_name, SharedBytes bytes) {
  RasterLayer l;
  l.style = RasterStyle::default_for(raster, RasterStyleDefaults::built_in());
  l.file_name = std::move(file_name);
  l.embedded = std::move(bytes);
  l.bounds = lon_lat_box(raster);
  l.data = std::make_shared<const dr::RasterData>(std::move(raster));
  return l;
}

RasterLayer RasterLayer::from_raster_data(dr::RasterData raster, std::string path) {
  RasterLayer l;
  l.style = RasterStyle::default_for(raster, RasterStyleDefaults::built_in());
  l.path = std::move(path);
  l.bounds = lon_lat_box(raster);
  l.data = std::make_shared<const dr::RasterData>(std::move(raster));
  return l;
}

void RasterLayer::set_data(std::shared_ptr<const dr::RasterData> raster) {
  if (raster) {
    style.fit_to_raster(*raster);
    bounds = lon_lat_box(*raster);
  } else {
    bounds.reset();
  }
  data = std::move(raster);
}

std::shared_ptr<const std::vector<dr::BandStats>> RasterLayer::band_data_for_style() const {
  if (!data || style.mask.empty()) return nullptr;
  const auto bands = style.renderer.bands();
  auto cache = band_cache;
  if (cache) {
    std::lock_guard lock(cache->mutex);
    if (cache->stats && cache->mask == style.mask && cache->bands == bands && cache->raster.lock() == data)
      return cache->stats;
  }
  auto stats = std::make_shared<std::vector<dr::BandStats>>();
  for (uint64_t b : bands) stats->push_back(style.mask.band_stats(*data, b));
  std::shared_ptr<const std::vector<dr::BandStats>> result = std::move(stats);
  if (cache) {
    std::lock_guard lock(cache->mutex);
    cache->mask = style.mask;
    cache->bands = bands;
    cache->raster = data;
    cache->stats = result;
  }
  return result;
}

}  // namespace tolvane::map

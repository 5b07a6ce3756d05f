#include "map/layer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <tbb/parallel_for.h>

#include "map/map.hpp"
#include "map/paths.hpp"

namespace tolvane::map {
namespace {

std::atomic<uint64_t> g_instance{1};

constexpr Rgba kPalette[8] = {
    {0x4a, 0x90, 0xd9, 255}, {0xe0, 0x7b, 0x39, 255}, {0x5b, 0xb0, 0x6e, 255},
    {0xc2, 0x55, 0x9b, 255}, {0xe6, 0xb8, 0x3a, 255}, {0x7d, 0x6b, 0xd1, 255},
    {0x3c, 0xb1, 0xb8, 255}, {0xb9, 0x5f, 0x4a, 255}};

uint8_t darken(uint8_t c) {
  return static_cast<uint8_t>(std::clamp(std::round(c * 0.6), 0.0, 255.0));
}

Symbol palette_symbol(uint32_t id, data::GeometryKind kind) {
  Rgba c = kPalette[id % 8];
  Symbol s;
  s.marker = MarkerShape{};
  switch (kind) {
    case data::GeometryKind::Point:
      s.fill = c;
      s.stroke = {255, 255, 255, 255};
      s.stroke_width = 1.0f;
      s.size = 7.0f;
      break;
    case data::GeometryKind::Polyline:
      s.fill = c;
      s.stroke = c;
      s.stroke_width = 1.6f;
      s.size = 0.0f;
      break;
    default:
      s.fill = {c.r, c.g, c.b, 0xAA};
      s.stroke = {darken(c.r), darken(c.g), darken(c.b), 255};
      s.stroke_width = 0.7f;
      s.size = 0.0f;
      break;
  }
  return s;
}

bool passes_scale(const std::optional<double>& min_s, const std::optional<double>& max_s, double s) {
  return (!min_s || s <= *min_s) && (!max_s || s >= *max_s);
}

}  // namespace

uint64_t next_instance() { return g_instance.fetch_add(1); }

Layer Layer::new_for_table(uint32_t id, data::Dataset ds) {
  Layer l;
  l.id = id;
  l.name = ds.name;
  l.renderer.v = SingleRenderer{palette_symbol(id, ds.geometry_type)};
  l.labels = labels::defaults_for_dataset(ds);
  l.dataset = std::move(ds);
  l.instance = next_instance();
  return l;
}

geom::Extent Layer::extent() const {
  if (raster) return raster->bounds.value_or(geom::Extent::empty());
  if (source && source->source) {
    geom::Extent e = source->source->header().extent;
    if (e.max_x >= e.min_x && e.min_y <= e.max_y) return e;
  }
  // Boxes of blocks on all cores, joined in block order: the box one pass gives.
  const auto& feats = dataset.features();
  constexpr size_t kGrain = 4096;
  std::vector<geom::Extent> blocks((feats.size() + kGrain - 1) / kGrain);
  std::vector<uint8_t> seen(blocks.size(), 0);
  tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
    const size_t end = std::min(feats.size(), (b + 1) * kGrain);
    for (size_t i = b * kGrain; i < end; ++i) {
      if (!feats[i].geometry) continue;
      union_box(blocks[b], data::geometry::bbox(*feats[i].geometry));
      seen[b] = 1;
    }
  });
  geom::Extent out;
  for (size_t b = 0; b < blocks.size(); ++b)
    if (seen[b]) union_box(out, blocks[b]);
  return out;
}

void Layer::prune_selection() {
  uint64_t n = dataset.size();
  std::erase_if(selection, [n](uint64_t i) { return i >= n; });
  std::sort(selection.begin(), selection.end());
  selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
}

void Layer::clear_view_caches() {
  cache.current_piece.reset();
  cache.detail_pieces.clear();
  cache.failed_pieces.clear();
  cache.proj_geometries = std::make_shared<GeometryList>();
  cache.proj_bounds = std::make_shared<BoxList>();
  cache.detail_levels.clear();
  cache.vertex_count = 0;
  cache.proj_rev.reset();
  cache.proj_key.clear();
}

bool Layer::in_scale_range(double s) const { return passes_scale(min_scale, max_scale, s); }

std::optional<std::string> Layer::local_source_path() const {
  std::optional<std::string> text;
  if (raster) {
    if (!raster->embedded) text = raster->path;
  } else if (source) {
    if (!(source->postgis || source->mysql || source->sqlserver || source->embedded)) text = source->path;
  }
  if (text && paths::is_local_path(*text)) return text;
  return std::nullopt;
}

std::vector<LocalPathRef> Layer::local_paths() {
  std::vector<LocalPathRef> out;
  auto add = [&](std::string* t, bool flag) {
    if (t && paths::is_local_path(*t)) out.push_back({t, flag});
  };
  if (source && !(source->postgis || source->mysql || source->sqlserver || source->embedded)) {
    if (source->gdal) {
      add(&source->gdal->path, false);
    } else if (source->path) {
      add(&*source->path, false);
    }
  }
  if (raster && !raster->embedded) {
    if (raster->path) add(&*raster->path, false);
    if (raster->second_path) add(&*raster->second_path, false);
  }
  if (gpkg) add(&gpkg->path, false);
  if (dataset.source) add(&*dataset.source, true);
  return out;
}

std::optional<std::string> Layer::inner_layer_name() const {
  if (raster && raster->subdataset) return raster->subdataset;
  if (source) {
    if (source->table) return source->table;
    if (source->gdal) return source->gdal->layer;
    if (source->duckdb && source->duckdb->table) return source->duckdb->table;
  }
  return std::nullopt;
}

}  // namespace tolvane::map

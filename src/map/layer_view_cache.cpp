// A layer's projected-geometry caches, its thinned levels of detail and the
// bytes they hold against the view memory budget. Caches are valid for one
// geometry revision and one projection key; lists are replaced, never changed
// in place, because copies of the layer share them.
#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "map/layer.hpp"
#include "map/source/render_lod.hpp"
#include "map/source/streamed_source.hpp"
#include "map/projection/map_projection.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map {
namespace {

using view_budget::sat_add;
using view_budget::sat_mul;

constexpr uint64_t kDetailCap = 67108864;
constexpr uint64_t kDetailThreshold = 200000;
constexpr size_t kCacheLength = 3;

// Remembered size of a shared list, counted once per list identity.
template <class List, class Count>
uint64_t memo_bytes(ByteMemo& memo, const std::shared_ptr<const List>& list, Count count) {
  if (!list) return 0;
  const void* key = list.get();
  auto it = memo.entries.find(key);
  if (it != memo.entries.end()) {
    auto held = it->second.list.lock();
    if (held && held.get() == key) return it->second.bytes;
  }
  uint64_t bytes = count(*list);
  memo.entries[key] = ByteMemo::Entry{std::static_pointer_cast<const void>(list), bytes};
  return bytes;
}

void forget_expired(ByteMemo& memo) {
  std::erase_if(memo.entries, [](const auto& e) { return e.second.list.expired(); });
}

uint64_t level_bytes(const DetailLevel& d) {
  return d.list ? view_budget::geometry_list_bytes(*d.list) : 0;
}

uint64_t levels_bytes(const std::vector<DetailLevel>& levels) {
  uint64_t n = 0;
  for (const auto& d : levels) n = sat_add(n, level_bytes(d));
  return n;
}

uint64_t vertex_total(const GeometryList& list) {
  uint64_t n = 0;
  for (const auto& g : list)
    if (g) n = sat_add(n, view_budget::vertex_total(*g));
  return n;
}

void trim_pieces(LayerViewCache& c, uint64_t rev, size_t count, uint64_t budget) {
  uint64_t sum = 0;
  std::vector<std::shared_ptr<const DetailPiece>> kept;
  for (auto& p : c.detail_pieces) {
    if (p->rev == rev && p->count == count && sat_add(sum, p->bytes) <= budget) {
      sum = sat_add(sum, p->bytes);
      kept.push_back(p);
    }
  }
  c.detail_pieces = std::move(kept);
}

void trim_levels(LayerViewCache& c, uint64_t budget) {
  uint64_t sum = 0;
  std::vector<DetailLevel> kept;
  for (auto& d : c.detail_levels) {
    uint64_t b = level_bytes(d);
    if (sat_add(sum, b) <= budget) {
      sum = sat_add(sum, b);
      kept.push_back(std::move(d));
    }
  }
  c.detail_levels = std::move(kept);
}

uint64_t pieces_bytes(const LayerViewCache& c) {
  uint64_t n = 0;
  for (const auto& p : c.detail_pieces) n = sat_add(n, p->bytes);
  return n;
}

int32_t detail_level(double resolution) {
  double l = std::floor(std::log2(resolution));
  return static_cast<int32_t>(std::clamp(l, -60.0, 60.0));
}

}  // namespace

uint64_t Layer::view_bytes_in_use() const {
  auto& memo = *cache.byte_memo;
  std::lock_guard lock(memo.mutex);
  uint64_t n = memo_bytes(memo, dataset.shared_rows(), view_budget::feature_list_bytes);
  n = sat_add(n, memo_bytes(memo, cache.proj_geometries, view_budget::geometry_list_bytes));
  return sat_add(n, sat_mul(32, cache.proj_bounds->capacity()));
}

uint64_t Layer::view_bytes_with_levels() const {
  uint64_t n = view_bytes_in_use();
  auto& memo = *cache.byte_memo;
  std::lock_guard lock(memo.mutex);
  for (const auto& d : cache.detail_levels)
    n = sat_add(n, memo_bytes(memo, d.list, view_budget::geometry_list_bytes));
  forget_expired(memo);
  return n;
}

uint64_t Layer::detail_budget() const {
  if (!source) return kDetailCap;
  uint64_t share = source->budget();
  uint64_t used = view_bytes_in_use();
  return std::min(kDetailCap, used > share ? 0 : share - used);
}

std::shared_ptr<const GeometryList> Layer::projected_geometries(const MapProjection* proj,
                                                                const std::string& proj_id) {
  size_t n = dataset.size();
  if (cache.proj_rev == geometry_rev && cache.proj_geometries->size() == n && cache.proj_key == proj_id)
    return cache.proj_geometries;
  cache.current_piece.reset();
  if (proj) cache.detail_pieces.clear();
  auto list = std::make_shared<GeometryList>(n);
  auto boxes = std::make_shared<BoxList>(n);
  // Projected on all cores into each feature's slot; vertex counts summed
  // per block, then in block order.
  const auto& feats = dataset.features();
  constexpr size_t kGrain = 2048;
  std::vector<uint64_t> counts((n + kGrain - 1) / kGrain, 0);
  auto block = [&](size_t b) {
    const size_t end = std::min(n, (b + 1) * kGrain);
    for (size_t i = b * kGrain; i < end; ++i) {
      auto& g = (*list)[i];
      if (feats[i].geometry) g = view::split_for_view(*feats[i].geometry, proj);
      (*boxes)[i] = g ? data::geometry::bbox(*g) : geom::Extent::empty();
      if (g) counts[b] = sat_add(counts[b], view_budget::vertex_count(*g));
    }
  };
  // A projection of the projection library takes one call at a time.
  if (proj && proj->kind() == MapProjection::Kind::Library) {
    for (size_t b = 0; b < counts.size(); ++b) block(b);
  } else {
    tbb::parallel_for(size_t{0}, counts.size(), block);
  }
  uint64_t vertices = 0;
  for (uint64_t c : counts) vertices = sat_add(vertices, c);
  cache.proj_geometries = std::move(list);
  cache.proj_bounds = std::move(boxes);
  cache.vertex_count = vertices;
  cache.detail_levels.clear();
  cache.proj_rev = geometry_rev;
  cache.proj_key = proj_id;
  trim_pieces(cache, geometry_rev, n, detail_budget());
  return cache.proj_geometries;
}

std::shared_ptr<const GeometryList> Layer::view_geometries(const MapProjection* proj,
                                                           const std::string& proj_id,
                                                           double resolution) {
  cache.current_piece.reset();
  auto projected = projected_geometries(proj, proj_id);
  trim_pieces(cache, geometry_rev, dataset.size(), detail_budget());
  uint64_t d = detail_budget();
  uint64_t pb = pieces_bytes(cache);
  uint64_t r = d > pb ? d - pb : 0;
  if (levels_bytes(cache.detail_levels) > r) trim_levels(cache, r);
  if (!(std::isfinite(resolution) && resolution > 0) || cache.vertex_count <= kDetailThreshold)
    return projected;
  int32_t level = detail_level(resolution);
  auto it = std::find_if(cache.detail_levels.begin(), cache.detail_levels.end(),
                         [&](const DetailLevel& e) { return e.level == level; });
  if (it != cache.detail_levels.end()) {
    std::rotate(cache.detail_levels.begin(), it, it + 1);
  } else {
    std::shared_ptr<const GeometryList> thinned;
    auto made = proj ? render_lod::thin_geometries(*projected, std::ldexp(1.0, level), r)
                     : render_lod::thin_features(dataset.features(), level, r);
    if (made) thinned = std::make_shared<const GeometryList>(std::move(*made));
    if (thinned && static_cast<double>(vertex_total(*thinned)) > 0.75 * static_cast<double>(vertex_total(*projected)))
      thinned.reset();
    cache.detail_levels.insert(cache.detail_levels.begin(), DetailLevel{level, std::move(thinned)});
    if (cache.detail_levels.size() > kCacheLength) cache.detail_levels.resize(kCacheLength);
  }
  if (levels_bytes(cache.detail_levels) > r) trim_levels(cache, r);
  for (const auto& e : cache.detail_levels)
    if (e.level == level && e.list && e.list->size() == projected->size()) return e.list;
  return projected;
}

bool Layer::source_detail_piece(const MapProjection* proj, double resolution, bool flag, bool keep) {
  cache.current_piece.reset();
  if (!(std::isfinite(resolution) && resolution > 0) || proj) return false;
  int32_t level = detail_level(resolution);
  uint64_t d = detail_budget();
  if (levels_bytes(cache.detail_levels) > d) trim_levels(cache, d);
  uint64_t lb = levels_bytes(cache.detail_levels);
  uint64_t r = d > lb ? d - lb : 0;
  const size_t n = dataset.size();
  trim_pieces(cache, geometry_rev, n, r);
  const uint8_t f = flag ? 1 : 0;
  auto& pieces = cache.detail_pieces;
  auto hit = std::find_if(pieces.begin(), pieces.end(), [&](const auto& p) { return p->level == level && p->flag == f; });
  // A measured piece where a kept one is asked for is made again, kept.
  if (hit != pieces.end() && keep && (*hit)->measured) {
    pieces.erase(hit);
    hit = pieces.end();
  }
  if (hit != pieces.end()) {
    std::rotate(pieces.begin(), hit, hit + 1);
    cache.current_piece = pieces.front();
    return true;
  }
  auto& failed = cache.failed_pieces;
  auto miss = std::find_if(failed.begin(), failed.end(), [&](const FailedPiece& p) {
    return p.rev == geometry_rev && p.feature_count == n && p.budget == r && p.level == level && p.flag == f;
  });
  if (miss != failed.end()) {
    std::rotate(failed.begin(), miss, miss + 1);
    return false;
  }
  auto piece = std::make_shared<DetailPiece>();
  if (keep) {
    if (auto made = render_lod::source_piece(dataset.features(), level, r, flag)) {
      piece->geometries = std::move(made->geometries);
      piece->bounds = std::move(made->bounds);
      piece->bytes = made->bytes;
    } else {
      piece.reset();
    }
  } else if (auto bytes = render_lod::measure_source_piece(dataset.features(), level, r, flag)) {
    piece->bytes = *bytes;
    piece->measured = true;
  } else {
    piece.reset();
  }
  if (!piece) {
    failed.insert(failed.begin(), FailedPiece{geometry_rev, n, r, level, f});
    if (failed.size() > kCacheLength) failed.resize(kCacheLength);
    return false;
  }
  piece->rev = geometry_rev;
  piece->count = n;
  piece->level = level;
  piece->flag = f;
  cache.current_piece = piece;
  pieces.insert(pieces.begin(), std::move(piece));
  if (pieces.size() > kCacheLength) pieces.resize(kCacheLength);
  trim_pieces(cache, geometry_rev, n, r);
  if (std::find(pieces.begin(), pieces.end(), cache.current_piece) == pieces.end()) {
    cache.current_piece.reset();
    return false;
  }
  return true;
}

namespace {

bool projected_current(const Layer& l) {
  return l.cache.proj_rev == l.geometry_rev && l.cache.proj_geometries->size() == l.dataset.size();
}

bool piece_current(const Layer& l) {
  const auto& p = l.cache.current_piece;
  return p && p->rev == l.geometry_rev && p->count == l.dataset.size();
}

// One view key covers another when its share is not smaller, both were
// prepared for the same projection and with the same read-view flag.
bool key_covers(const SourceLayer& a, const SourceLayer& b) {
  return a.budget() >= b.budget() && a.projection == b.projection && a.read_view_only == b.read_view_only;
}

}  // namespace

bool Layer::adopt_view_caches(const Layer& p) {
  if (!dataset.shares_rows_with(p.dataset) || geometry_rev != p.geometry_rev) return false;
  bool p_projected = projected_current(p);
  if (!p_projected && !piece_current(p)) return false;
  if (source) {
    if (source->pending_view || source->pending_open || !p.source) return false;
    if (!key_covers(*p.source, *source)) return false;
  }
  cache.current_piece = p.cache.current_piece;
  cache.failed_pieces = p.cache.failed_pieces;
  cache.detail_pieces = p.cache.detail_pieces;
  if (p_projected) {
    cache.proj_geometries = p.cache.proj_geometries;
    cache.proj_bounds = p.cache.proj_bounds;
    cache.vertex_count = p.cache.vertex_count;
    cache.detail_levels = p.cache.detail_levels;
    cache.proj_rev = p.cache.proj_rev;
    cache.proj_key = p.cache.proj_key;
  }
  uint64_t d = detail_budget();
  trim_levels(cache, d);
  uint64_t lb = levels_bytes(cache.detail_levels);
  trim_pieces(cache, geometry_rev, dataset.size(), d > lb ? d - lb : 0);
  if (cache.current_piece &&
      std::find(cache.detail_pieces.begin(), cache.detail_pieces.end(), cache.current_piece) ==
          cache.detail_pieces.end())
    cache.current_piece.reset();
  return true;
}

}  // namespace tolvane::map

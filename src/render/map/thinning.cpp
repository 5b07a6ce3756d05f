#include "render/map/thinning.hpp"

#include <cmath>
#include <limits>

#include "map/projection/map_projection.hpp"

namespace tolvane::render {

namespace {

constexpr std::uint64_t kChunkBudget = 8'388'608;
constexpr std::size_t kCachedPairs = 3;

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool finite(const data::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Vertices a line or ring keeps when thinned at the tolerance.
std::uint64_t kept_vertices(const std::vector<data::Point>& pts, double tolerance) {
  const std::size_t n = pts.size();
  if (n < 4) return n;
  std::uint64_t kept = 0;
  const data::Point* last = nullptr;
  bool after_bad = false;
  for (std::size_t i = 0; i < n; ++i) {
    const data::Point& p = pts[i];
    bool keep = i == 0 || i + 1 == n || after_bad || !finite(p);
    if (!keep && last) keep = std::fabs(p.x - last->x) + std::fabs(p.y - last->y) >= tolerance;
    if (!keep && !last) keep = true;
    after_bad = !finite(p);
    if (keep) {
      ++kept;
      if (finite(p)) last = &p;
    }
  }
  return kept < 4 ? n : kept;
}

struct Tally {
  std::uint64_t before = 0, after = 0;
  bool lines = false;
};

Tally tally(const data::Geometry& g, double tolerance) {
  Tally t;
  auto parts = [&](const std::vector<data::Point>& pts) {
    t.before = add(t.before, pts.size());
    t.after = add(t.after, kept_vertices(pts, tolerance));
  };
  if (std::holds_alternative<data::Point>(g)) {
    t.before = t.after = 1;
  } else if (const auto* mp = std::get_if<data::MultiPoint>(&g)) {
    t.before = t.after = mp->points.size();
  } else if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
    t.lines = true;
    for (const auto& l : ml->lines) parts(l);
  } else if (const auto* pg = std::get_if<data::MultiPolygon>(&g)) {
    t.lines = true;
    for (const auto& poly : pg->polygons)
      for (const auto& ring : poly) parts(ring);
  }
  return t;
}

}  // namespace

std::expected<std::uint64_t, std::string> read_source_complete(const map::StreamedSource& source,
                                                               const map::ChunkSink& visit) {
  auto r = source.read_chunk(std::nullopt, kChunkBudget, visit);
  if (!r) return std::unexpected(r.error().fmt());
  if (!r->complete) return std::unexpected(std::string("source traversal was incomplete"));
  return r->matched;
}

void count_thinning_vertices(const ThinningContext& ctx, ThinningCounts& counts,
                             std::span<const data::Feature> features) {
  const double tolerance = std::ldexp(1.0, std::clamp(ctx.level, -1074, 1023));
  for (const data::Feature& f : features) {
    if (!f.geometry) continue;
    const data::Geometry g = ctx.projection ? map::MapProjection::split_for_view(ctx.projection, *f.geometry)
                                            : *f.geometry;
    const Tally t = tally(g, tolerance);
    if (t.lines) counts.lines_and_polygons = add(counts.lines_and_polygons, t.before);
    counts.before = add(counts.before, t.before);
    counts.after = add(counts.after, t.after);
  }
}

bool thinning_worthwhile(const ThinningCounts& c) {
  return c.lines_and_polygons >= 200'001 && 0.75 * double(c.before) >= double(c.after);
}

std::expected<bool, std::string> thin_worthwhile_cached(ThinningCache& cache, const map::SharedSource& current,
                                                        const std::string& key, int level,
                                                        const ThinningContext& ctx) {
  auto kept = cache.source.lock();
  if (!kept || kept != current) {
    cache.entries.clear();
    cache.source = current;
  }
  for (std::size_t i = 0; i < cache.entries.size(); ++i) {
    if (cache.entries[i].key == key && cache.entries[i].level == level) {
      ThinningCache::Entry hit = cache.entries[i];
      cache.entries.erase(cache.entries.begin() + std::ptrdiff_t(i));
      cache.entries.insert(cache.entries.begin(), hit);
      return hit.decision;
    }
  }
  if (!current) return std::unexpected(std::string("the layer has no source to read"));
  ThinningCounts counts;
  auto read = read_source_complete(*current, [&](std::span<const data::Feature> chunk)
                                                 -> std::expected<void, data::DataError> {
    count_thinning_vertices(ctx, counts, chunk);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  const bool decision = thinning_worthwhile(counts);
  cache.entries.insert(cache.entries.begin(), {key, level, decision});
  if (cache.entries.size() > kCachedPairs) cache.entries.resize(kCachedPairs);
  return decision;
}

}  // namespace tolvane::render

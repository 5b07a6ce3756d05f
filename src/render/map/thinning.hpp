// Whether thinning a layer read in place at the view's detail level removes
// enough vertices to be worth it. Finding out reads the whole source, so the
// answers of the last three (projection, level) pairs are kept per layer and
// forgotten when the layer's source is replaced.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "map/source/streamed_source.hpp"

namespace tolvane::map {
class MapProjection;
}

namespace tolvane::render {

// Every feature of the source, in 8 MiB chunks, to the visitor; fails with
// the source's own error, or when the read stopped before the end.
std::expected<std::uint64_t, std::string> read_source_complete(const map::StreamedSource& source,
                                                               const map::ChunkSink& visit);

struct ThinningCounts {
  std::uint64_t lines_and_polygons = 0;  // A: their vertices before thinning
  std::uint64_t before = 0;              // B: every vertex before thinning
  std::uint64_t after = 0;               // C: every vertex after thinning
};
struct ThinningContext {
  int level = 0;                                  // thinning tolerance 2^level map units
  const map::MapProjection* projection = nullptr;  // none: Web Mercator
};
void count_thinning_vertices(const ThinningContext& ctx, ThinningCounts& counts,
                             std::span<const data::Feature> features);
// At least 200,001 line and polygon vertices, and thinning keeps at most three quarters.
bool thinning_worthwhile(const ThinningCounts& counts);

struct ThinningCache {
  struct Entry {
    std::string key;
    int level = 0;
    bool decision = false;
  };
  std::weak_ptr<const map::StreamedSource> source;
  std::vector<Entry> entries;  // most recently used first, at most 3
};

std::expected<bool, std::string> thin_worthwhile_cached(ThinningCache& cache, const map::SharedSource& current,
                                                        const std::string& key, int level,
                                                        const ThinningContext& ctx);

}  // namespace tolvane::render

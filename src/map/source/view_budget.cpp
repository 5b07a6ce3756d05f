#include <algorithm>
#include <limits>

#include "map/source/source_record.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {
namespace view_budget {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t points_bytes(const std::vector<data::Point>& pts) { return sat_mul(16, pts.capacity()); }

struct GeometryBytes {
  uint64_t operator()(const data::Point&) const { return 0; }
  uint64_t operator()(const data::MultiPoint& m) const { return points_bytes(m.points); }
  uint64_t operator()(const data::MultiLineString& m) const {
    uint64_t n = sat_mul(24, m.lines.capacity());
    for (const auto& l : m.lines) n = sat_add(n, points_bytes(l));
    return n;
  }
  uint64_t operator()(const data::MultiPolygon& m) const {
    uint64_t n = sat_mul(24, m.polygons.capacity());
    for (const auto& p : m.polygons) {
      n = sat_add(n, sat_mul(24, p.capacity()));
      for (const auto& r : p) n = sat_add(n, points_bytes(r));
    }
    return n;
  }
};

uint64_t list_bytes(const std::vector<data::Feature>& list, size_t slots) {
  uint64_t n = sat_mul(64, slots);
  for (const auto& f : list) n = sat_add(n, feature_bytes(f));
  return n;
}

}  // namespace

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::expected<void, data::DataError> FeatureBatcher::push(data::Feature f) {
  uint64_t cost = sat_add(feature_bytes(f), 64);
  if (!batch_.empty() && sat_add(cost_, cost) > budget_)
    if (auto r = flush(); !r) return r;
  cost_ = sat_add(cost_, cost);
  batch_.push_back(std::move(f));
  return {};
}

std::expected<void, data::DataError> FeatureBatcher::flush() {
  if (batch_.empty()) return {};
  batch_.shrink_to_fit();
  auto r = sink_(batch_);
  delivered_ = sat_add(delivered_, batch_.size());
  std::vector<data::Feature>().swap(batch_);
  cost_ = 0;
  return r;
}

std::expected<void, data::DataError> FeatureBatcher::finish() { return flush(); }

uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

uint64_t geometry_bytes(const data::Geometry& g) { return std::visit(GeometryBytes{}, g); }

uint64_t feature_bytes(const data::Feature& f) {
  uint64_t n = sat_mul(24, f.attrs.capacity());
  for (const auto& v : f.attrs)
    if (const auto* s = v.as_text()) n = sat_add(n, s->capacity() > 15 ? s->capacity() : 0);
  if (f.geometry) n = sat_add(n, geometry_bytes(*f.geometry));
  return n;
}

uint64_t feature_list_bytes(const std::vector<data::Feature>& list) {
  return list_bytes(list, list.capacity());
}

uint64_t geometry_list_bytes(const std::vector<std::optional<data::Geometry>>& list) {
  uint64_t n = sat_mul(32, list.capacity());
  for (const auto& g : list)
    if (g) n = sat_add(n, geometry_bytes(*g));
  return n;
}

uint64_t vertex_count(const data::Geometry& g) {
  uint64_t n = 0;
  if (const auto* m = std::get_if<data::MultiLineString>(&g)) {
    for (const auto& l : m->lines) n += l.size();
  } else if (const auto* p = std::get_if<data::MultiPolygon>(&g)) {
    for (const auto& poly : p->polygons)
      for (const auto& r : poly) n += r.size();
  }
  return n;
}

uint64_t vertex_total(const data::Geometry& g) {
  if (std::holds_alternative<data::Point>(g)) return 1;
  if (const auto* m = std::get_if<data::MultiPoint>(&g)) return m->points.size();
  return vertex_count(g);
}

void keep_every_second(std::vector<data::Feature>& list) {
  size_t out = 0;
  for (size_t i = 0; i < list.size(); i += 2) {
    if (out != i) list[out] = std::move(list[i]);  // a self-move would empty the feature
    ++out;
  }
  list.resize(out);
  list.shrink_to_fit();
}

SourceResult budgeted_read(const StreamedSource& source, const ViewQuery& q, uint64_t budget) {
  ViewQuery probe_q{q.box, std::min<uint64_t>(q.limit, 128)};
  auto read = source.read_view(probe_q);
  if (!read) return read;
  if (q.limit == 0) {
    read->features.clear();
    read->features.shrink_to_fit();
    read->complete = read->total == 0;
    return read;
  }
  uint64_t size = list_bytes(read->features, read->features.capacity());
  if (size < budget && !read->complete) {
    uint64_t n = read->features.size();
    uint64_t estimate = n >= 1 ? sat_mul(n, budget / 2) / std::max<uint64_t>(size, 1) : budget / 256;
    uint64_t wanted = std::min(q.limit, estimate);
    if (wanted > 128) {
      read = SourceResult{};  // drop the probe before the second read
      read = source.read_view(ViewQuery{q.box, std::min<uint64_t>(wanted, 2000000)});
      if (!read) return read;
    }
  }
  read->features.shrink_to_fit();
  for (;;) {
    uint64_t fit = list_bytes(read->features, read->features.size());
    if (fit <= budget) return read;
    if (read->features.size() <= 1) return std::unexpected(std::string(kOneFeatureTooBig));
    keep_every_second(read->features);
    read->complete = false;
  }
}

}  // namespace view_budget

std::expected<ChunkRead, data::DataError> StreamedSource::read_chunk(const std::optional<geom::Extent>&, uint64_t,
                                                                     const ChunkSink&) const {
  return std::unexpected(data::DataError::unsupported_file_type("a source that can't be read a chunk at a time"));
}

SourceResult StreamedSource::load_view(const ViewQuery& q, uint64_t budget) const {
  return view_budget::budgeted_read(*this, q, budget);
}

ViewCacheEntry cache_entry_of(const ViewLoad& load) {
  return ViewCacheEntry{load.projection_id,   load.projected,         load.boxes,
                        load.vertex_count,    load.bytes_per_feature, load.feature_bytes,
                        load.projected_bytes};
}

}  // namespace tolvane::map

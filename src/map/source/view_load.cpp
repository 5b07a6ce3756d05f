// Loading the features of a view within a layer's share of the view memory
// budget: read (probing first without an estimate), fit attribute rows,
// project, then thin evenly until three quarters of the budget hold it all.
// A single feature that cannot fit is an error, never a silent gap.
#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "map/projection/map_projection.hpp"
#include "map/source/layer_source.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map::render_lod {
namespace {


using view_budget::sat_add;
using view_budget::sat_mul;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr std::string_view kRowTooBig =
    "one attribute row exceeds the view memory budget; load it explicitly for full processing";
constexpr std::string_view kProjectedTooBig =
    "one projected feature exceeds the view memory budget; load it explicitly for full processing";

std::expected<void, std::string> fit_attribute_rows(std::optional<uint64_t> n, uint64_t budget, ViewFeatures& v) {
  if (!n) return {};
  uint64_t row = sat_add(sat_mul(*n, 24), 64);
  if (budget < row && !v.features.empty()) return std::unexpected(std::string(kRowTooBig));
  uint64_t rows = budget / row;
  if (v.features.size() > rows) {
    v.features.resize(rows);
    v.features.shrink_to_fit();
    v.complete = false;
  }
  for (auto& f : v.features) f.attrs.resize(*n);
  return {};
}

// Projected on all cores, each feature into its own slot.
GeometryList project_all(const std::vector<data::Feature>& feats, const MapProjection* proj) {
  GeometryList out(feats.size());
  auto run = [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i)
      if (feats[i].geometry) out[i] = view::split_for_view(*feats[i].geometry, proj);
  };
  // A projection of the projection library takes one call at a time.
  if (proj && proj->kind() == MapProjection::Kind::Library) {
    run(tbb::blocked_range<size_t>(0, feats.size()));
  } else {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, feats.size(), 512), run);
  }
  return out;
}

// Each projected geometry's bytes, the geometries themselves dropped.
std::vector<uint64_t> projected_sizes(const std::vector<data::Feature>& feats, const MapProjection* proj) {
  std::vector<uint64_t> out(feats.size(), 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, feats.size(), 512), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i)
      if (feats[i].geometry)
        if (auto g = view::split_for_view(*feats[i].geometry, proj)) out[i] = view_budget::geometry_bytes(*g);
  });
  return out;
}

// The projected list of a load, or, when it is not kept, the bytes each of
// its geometries holds: counted the same either way, so the budget keeps the
// same features.
struct Projected {
  GeometryList list;
  std::vector<uint64_t> sizes;
  bool kept = true;

  size_t size() const { return kept ? list.size() : sizes.size(); }
  uint64_t bytes() const {
    if (kept) return view_budget::geometry_list_bytes(list);
    uint64_t n = sat_mul(32, sizes.capacity());
    for (uint64_t b : sizes) n = sat_add(n, b);
    return n;
  }
};

Projected project_features(const std::vector<data::Feature>& feats, const MapProjection* proj, bool keep) {
  Projected out;
  out.kept = keep;
  if (keep) {
    out.list = project_all(feats, proj);
  } else {
    out.sizes = projected_sizes(feats, proj);
  }
  return out;
}

uint64_t total_bytes(const std::vector<data::Feature>& feats, const Projected& projected) {
  return sat_add(sat_add(view_budget::feature_list_bytes(feats), projected.bytes()), sat_mul(32, projected.size()));
}

template <class T>
void thin_evenly(std::vector<T>& v, uint64_t keep) {
  size_t out = 0;
  for (size_t i : even_sample(v.size(), keep)) {
    if (out != i) v[out] = std::move(v[i]);  // a self-move would empty the entry
    ++out;
  }
  v.resize(out);
  v.shrink_to_fit();
}

ViewLoad measure(ViewFeatures features, Projected kept, const std::optional<ProjectionSetting>& setting,
                 bool read_view_only) {
  ViewLoad load;
  load.projection_id = setting ? projection_id(*setting) : std::string("mercator");
  if (!kept.kept) {
    load.feature_bytes = view_budget::feature_list_bytes(features.features);
    load.projected_bytes = kept.bytes();
    uint64_t n = features.features.size();
    uint64_t total = total_bytes(features.features, kept);
    uint64_t divisor = std::max<uint64_t>(n, 1);
    load.bytes_per_feature = read_view_only ? 0 : total / divisor + (total % divisor ? 1 : 0);
    load.features = std::move(features);
    return load;
  }
  GeometryList projected = std::move(kept.list);
  auto boxes = std::make_shared<BoxList>(projected.size());
  // Boxes on all cores; vertex counts summed per block, then in block order.
  constexpr size_t kGrain = 4096;
  std::vector<uint64_t> counts((projected.size() + kGrain - 1) / kGrain, 0);
  tbb::parallel_for(size_t{0}, counts.size(), [&](size_t b) {
    const size_t end = std::min(projected.size(), (b + 1) * kGrain);
    for (size_t i = b * kGrain; i < end; ++i) {
      const auto& g = projected[i];
      (*boxes)[i] = g ? data::geometry::bbox(*g) : geom::Extent::empty();
      if (g) counts[b] = sat_add(counts[b], view_budget::vertex_count(*g));
    }
  });
  uint64_t vertices = 0;
  for (uint64_t c : counts) vertices = sat_add(vertices, c);
  load.feature_bytes = view_budget::feature_list_bytes(features.features);
  load.projected_bytes = view_budget::geometry_list_bytes(projected);
  uint64_t n = features.features.size();
  uint64_t total = sat_add(sat_add(load.feature_bytes, load.projected_bytes), sat_mul(32, projected.size()));
  uint64_t divisor = std::max<uint64_t>(n, 1);
  load.bytes_per_feature = read_view_only ? 0 : total / divisor + (total % divisor ? 1 : 0);
  load.vertex_count = vertices;
  load.projected = std::make_shared<const GeometryList>(std::move(projected));
  load.boxes = std::move(boxes);
  load.features = std::move(features);
  return load;
}

}  // namespace

std::vector<size_t> even_sample(size_t n, uint64_t keep) {
  std::vector<size_t> out;
  uint64_t acc = n - std::min<uint64_t>(keep, n);
  for (size_t i = 0; i < n; ++i) {
    acc += keep;
    if (acc >= n) {
      acc -= n;
      out.push_back(i);
    }
  }
  return out;
}

ViewLoadResult load_view_features(const ViewLoadRequest& r) {
  auto proj = r.projection ? cached_projection(*r.projection) : nullptr;
  const StreamedSource& src = *r.source;
  // Only Web Mercator views leave the projected list to be built when asked.
  const bool keep_list = r.keep_projected || proj != nullptr;
  if (r.read_view_only) {
    auto read = src.read_view(r.query);
    if (!read) return std::unexpected(read.error());
    return measure(std::move(*read), project_features(read->features, proj.get(), keep_list), r.projection, true);
  }
  uint64_t target = sat_mul(r.budget, 3) / 4;
  uint64_t ninety = sat_mul(target, 9) / 10;
  bool probed = false;
  uint64_t first_limit;
  SourceResult read;
  if (r.bytes_per_feature) {
    first_limit = r.query.limit == 0 ? 0 : std::clamp<uint64_t>(ninety / r.bytes_per_feature, 1, r.query.limit);
    ViewQuery q{r.query.box, first_limit};
    read = r.query.limit != 0 ? src.read_view(q) : src.load_view(q, r.budget);
  } else {
    probed = true;
    first_limit = std::min<uint64_t>(r.query.limit, 64);
    read = src.load_view(ViewQuery{r.query.box, first_limit}, r.budget);
  }
  if (!read) return std::unexpected(read.error());
  auto check_and_fit = [&](ViewFeatures& v) -> std::expected<Projected, std::string> {
    for (const auto& f : v.features)
      if (sat_add(view_budget::feature_bytes(f), 64) > r.budget)
        return std::unexpected(std::string(view_budget::kOneFeatureTooBig));
    if (auto fit = fit_attribute_rows(r.kept_field_count, r.budget, v); !fit) return std::unexpected(fit.error());
    return project_features(v.features, proj.get(), keep_list);
  };
  auto projected = check_and_fit(*read);
  if (!projected) return std::unexpected(projected.error());
  if (probed && !read->complete) {
    uint64_t n = read->features.size();
    uint64_t per = 256;
    if (n) {
      uint64_t total = total_bytes(read->features, *projected);
      per = std::max<uint64_t>(total / n + (total % n ? 1 : 0), 1);
    }
    uint64_t limit = r.query.limit == 0 ? 0 : std::clamp<uint64_t>(ninety / per, 1, r.query.limit);
    if (limit > first_limit) {
      read = SourceResult{};
      read = src.load_view(ViewQuery{r.query.box, limit}, r.budget);
      if (!read) return std::unexpected(read.error());
      projected = check_and_fit(*read);
      if (!projected) return std::unexpected(projected.error());
    } else {
      read->complete = false;
    }
  }
  auto& feats = read->features;
  auto& geoms = *projected;
  for (;;) {
    uint64_t total = total_bytes(feats, geoms);
    uint64_t n = feats.size();
    if (total <= target || (n < 2 && total <= r.budget)) break;
    if (n < 2) return std::unexpected(std::string(kProjectedTooBig));
    uint64_t product = sat_mul(target, n);
    uint64_t keep = product == kMax ? kMax / total : product / total;
    keep = std::clamp<uint64_t>(keep, 1, n - 1);
    thin_evenly(feats, keep);
    if (geoms.kept) {
      thin_evenly(geoms.list, keep);
    } else {
      thin_evenly(geoms.sizes, keep);
    }
    read->complete = false;
  }
  return measure(std::move(*read), std::move(geoms), r.projection, false);
}

}  // namespace tolvane::map::render_lod

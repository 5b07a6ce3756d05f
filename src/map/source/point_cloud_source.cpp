#include "map/source/point_cloud_source.hpp"

#include <algorithm>

#include "data/formats/las/cloud.hpp"
#include "data/text.hpp"

namespace tolvane::map {
namespace {

std::expected<std::shared_ptr<const PointCloudSource>, data::DataError> build(
    std::expected<data::las::CloudRead, data::DataError> read, const std::string& name) {
  if (!read) return std::unexpected(read.error());
  data::Dataset& d = read->layer.dataset;
  SourceHeader h;
  h.name = name;
  h.fields = d.fields;
  h.geometry_type = d.geometry_type;
  h.crs_text = "EPSG:4326";
  h.format = "LiDAR";
  h.total = read->point_count;
  for (const auto& n : read->layer.notes) h.notes.push_back(std::string(data::text::trim(n)));
  h.extent = geom::Extent::empty();
  for (const auto& f : d.features()) {
    if (!f.geometry) continue;
    auto box = data::geometry::bbox(*f.geometry);
    if (box.is_valid()) h.extent.merge(box);
  }
  std::vector<data::Feature> points = d.features();
  return std::make_shared<const PointCloudSource>(std::move(h), std::move(points), read->layer.skipped,
                                                  d.crs_incomplete);
}

bool in_box(const data::Feature& f, const geom::Extent& box) {
  if (!f.geometry) return false;
  if (const auto* p = std::get_if<data::Point>(&*f.geometry))
    return box.min_x <= p->x && p->x <= box.max_x && box.min_y <= p->y && p->y <= box.max_y;
  auto b = data::geometry::bbox(*f.geometry);
  return box.is_valid() && b.is_valid() && b.min_x <= box.max_x && box.min_x <= b.max_x && b.min_y <= box.max_y &&
         box.min_y <= b.max_y;
}

}  // namespace

std::expected<std::shared_ptr<const PointCloudSource>, data::DataError> PointCloudSource::open(const std::string& path,
                                                                                             const std::string& name) {
  return build(data::las::read_cloud_file(path, name, std::nullopt, true), name);
}

std::expected<std::shared_ptr<const PointCloudSource>, data::DataError> PointCloudSource::from_bytes(
    std::string_view bytes, const std::string& name) {
  return build(data::las::read_cloud_bytes(bytes, name, std::nullopt, true), name);
}

SourceResult PointCloudSource::read_view(const ViewQuery& q) const {
  std::vector<const data::Feature*> candidates;
  candidates.reserve(q.box ? 0 : points_.size());
  for (const auto& f : points_)
    if (!q.box || in_box(f, *q.box)) candidates.push_back(&f);
  const uint64_t n = std::max<uint64_t>(q.limit, 1);
  const uint64_t count = candidates.size();
  const uint64_t step = std::max<uint64_t>(1, (count + n - 1) / n);
  ViewFeatures out;
  for (uint64_t i = 0; i < count && out.features.size() < n; i += step) out.features.push_back(*candidates[i]);
  const uint64_t total = info_.total.value_or(0);
  const uint64_t expected = total > left_out_ ? total - left_out_ : 0;
  out.total = q.box ? count : expected;
  const bool sampled = points_.size() < expected;
  out.complete = !sampled && out.total == out.features.size();
  return out;
}

}  // namespace tolvane::map

// The source a layer reads in place, a view at a time, and the records that
// travel with its reads. Sources must allow calls from several threads at
// once: background view reads call them off the engine's thread. Boxes are
// longitude/latitude degrees.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "geom/extent.hpp"

namespace tolvane::map {

struct ViewQuery {
  std::optional<geom::Extent> box;  // none: the whole source
  uint64_t limit = 0;
};

struct ViewFeatures {
  std::vector<data::Feature> features;
  uint64_t total = 0;   // features the source found in the box
  uint64_t second = 0;  // the source's own second count, passed through
  bool complete = false;
};

// What an open source says about its whole data.
struct SourceHeader {
  std::string name;
  std::vector<data::Field> fields;
  geom::Extent extent;
  bool zm_dropped = false;
  std::optional<std::string> crs_text;
  data::GeometryKind geometry_type = data::GeometryKind::Table;
  std::optional<uint64_t> total;   // the feature total, when the source knows it
  std::vector<std::string> notes;  // what the open found worth telling the user
  std::string format;              // "GeoJSON", "Shapefile", "LiDAR" ...
};

using SourceResult = std::expected<ViewFeatures, std::string>;

// The byte-range state of a file read by web address (source_record.hpp).
class RemoteFile;

class StreamedSource {
 public:
  virtual ~StreamedSource() = default;
  // True when the renderer goes through the whole source in chunks instead
  // of painting a view sample.
  virtual bool paints_completely() const { return false; }
  virtual bool can_read_chunks() const { return false; }
  virtual SourceHeader header() const = 0;
  virtual SourceResult read_view(const ViewQuery& q) const = 0;
  // Default: the budgeted probe-and-thin read over read_view.
  virtual SourceResult load_view(const ViewQuery& q, uint64_t budget) const;
  virtual std::shared_ptr<RemoteFile> remote_file() const { return nullptr; }
};

using SharedSource = std::shared_ptr<const StreamedSource>;

namespace view_budget {

inline constexpr std::string_view kOneFeatureTooBig =
    "one feature exceeds the view memory budget; load it explicitly for full processing";

uint64_t sat_add(uint64_t a, uint64_t b);
uint64_t sat_mul(uint64_t a, uint64_t b);

// Heap bytes of one geometry: points 0, coordinates 16 per slot, parts and
// rings 24 per slot, all from capacities.
uint64_t geometry_bytes(const data::Geometry& g);
// Heap bytes of one loaded feature: 24 per value slot, text capacities and
// the geometry's buffers.
uint64_t feature_bytes(const data::Feature& f);
// 64 per slot of the list plus feature_bytes of each feature.
uint64_t feature_list_bytes(const std::vector<data::Feature>& list);
// 32 per slot plus geometry_bytes of each present geometry.
uint64_t geometry_list_bytes(const std::vector<std::optional<data::Geometry>>& list);

// Lines and polygons: their coordinates; points and multipoints: 0.
uint64_t vertex_count(const data::Geometry& g);
// As vertex_count, but a point counts 1 and a multipoint its points.
uint64_t vertex_total(const data::Geometry& g);

// Keeps features 0, 2, 4, ... and releases the spare capacity.
void keep_every_second(std::vector<data::Feature>& list);

// The budgeted view read every source gets by default (probe, extrapolate,
// thin by halves until it fits).
SourceResult budgeted_read(const StreamedSource& source, const ViewQuery& q, uint64_t budget);

}  // namespace view_budget
}  // namespace tolvane::map

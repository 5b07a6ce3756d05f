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
#include <span>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"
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

// A chunked read hands its features over in batches, in source order; a
// failing sink ends the read with its error.
using ChunkSink = std::function<std::expected<void, data::DataError>(std::span<const data::Feature>)>;

// What a chunked read answers besides the batches it handed over.
struct ChunkRead {
  uint64_t matched = 0;   // features handed over
  uint64_t left_out = 0;  // features that could not be read or placed
  bool complete = true;
};

}  // namespace tolvane::map

namespace tolvane::data::remote {
class RemoteFile;  // the byte-range cache of a file read by web address
}

namespace tolvane::map {

class StreamedSource {
 public:
  virtual ~StreamedSource() = default;
  // True when the renderer goes through the whole source in chunks instead
  // of painting a view sample.
  virtual bool paints_completely() const { return false; }
  virtual bool can_read_chunks() const { return false; }
  // Every feature (of those meeting the box, when one is given) to the sink
  // in batches of at most `budget` estimated bytes. Default: refused.
  virtual std::expected<ChunkRead, data::DataError> read_chunk(const std::optional<geom::Extent>& box,
                                                               uint64_t budget, const ChunkSink& sink) const;
  virtual SourceHeader header() const = 0;
  virtual SourceResult read_view(const ViewQuery& q) const = 0;
  // Default: the budgeted probe-and-thin read over read_view.
  virtual SourceResult load_view(const ViewQuery& q, uint64_t budget) const;
  // The byte-range cache of a source read by web address, so a caller can
  // have the bytes a read missed fetched and read again; none otherwise.
  virtual std::shared_ptr<data::remote::RemoteFile> remote_file() const { return nullptr; }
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

// Cuts a run of features into batches for a chunk sink: a feature costs its
// estimate plus 64 bytes; a batch is handed over before the feature that
// would take it past the budget (a feature over the budget alone goes as a
// batch of its own) and at finish.
class FeatureBatcher {
 public:
  FeatureBatcher(uint64_t budget, const ChunkSink& sink) : budget_(budget), sink_(sink) {}
  std::expected<void, data::DataError> push(data::Feature f);
  std::expected<void, data::DataError> finish();
  uint64_t delivered() const { return delivered_; }

 private:
  std::expected<void, data::DataError> flush();
  uint64_t budget_;
  const ChunkSink& sink_;
  std::vector<data::Feature> batch_;
  uint64_t cost_ = 0;
  uint64_t delivered_ = 0;
};

inline constexpr std::string_view kZeroChunkBudget = "the chunk memory budget is zero";

// The budgeted view read every source gets by default (probe, extrapolate,
// thin by halves until it fits).
SourceResult budgeted_read(const StreamedSource& source, const ViewQuery& q, uint64_t budget);

}  // namespace view_budget
}  // namespace tolvane::map

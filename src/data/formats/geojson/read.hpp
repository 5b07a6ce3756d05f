// The GeoJSON reader: a FeatureCollection, a single Feature or a bare
// geometry held whole in memory, read into one dataset with notes. A
// collection is read in one pass: the "features" array is never built as one
// value; each element is decoded straight into a pending feature. Coordinates
// are always stored in longitude/latitude; a named "crs" is converted from.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/crs/projection.hpp"
#include "data/formats/geojson/schema.hpp"
#include "data/io/imported_layer.hpp"
#include "data/json/cursor.hpp"

namespace tolvane::data::geojson {

// Receiver of the elements of a collection's "features" array.
class FeatureSink {
 public:
  virtual ~FeatureSink() = default;
  // A "features" member starts: what was collected before is dropped.
  virtual void begin_features() = 0;
  // The exact text of one element, a slice of the input.
  virtual void feature_text(std::string_view raw) = 0;
};

// Reads the top-level object, handing each "features" element to the sink
// and keeping every other member (a repeated name keeps its last value).
// At most `max_depth` levels of nesting, the outer object being the first.
std::expected<nlohmann::json, json::JsonError> scan_collection_members(std::string_view text, FeatureSink& sink,
                                                                        size_t max_depth = 127);

// The working state of one read; also the sink of the collection scan.
// Features are kept as they will be handed over: attributes are placed by
// field position as they arrive, so building the dataset moves them and only
// widens and conforms what the final field types need.
class FeatureCollector final : public FeatureSink {
 public:
  void begin_features() override;
  void feature_text(std::string_view raw) override;
  // One feature already parsed as a value.
  void add_value(const nlohmann::json& feature);

  SchemaBuilder schema;
  std::vector<Feature> pending;  // ids are positions counted from 1, set when built
  std::vector<uint8_t> zm;       // per pending feature: Z or M values were dropped
  uint64_t unreadable = 0;

 private:
  std::vector<std::pair<uint32_t, Value>> scratch_;
  void place(std::optional<Geometry> geometry, bool zm_flag);
};

// A resolved "crs" member: the system and its converter to longitude/latitude.
struct ResolvedCrs {
  Crs crs;
  crs::Projection projection;
};

// Reads the kept "crs" member of the top-level members; may add one note.
std::optional<ResolvedCrs> crs_from_member(const nlohmann::json& members, std::vector<std::string>& notes);

// EPSG codes and CRS84 in their EPSG, URN and OGC address forms.
bool is_supported_crs_name(std::string_view name);

std::expected<io::ImportedLayer, DataError> read_text(std::string_view text, std::string_view name);
std::expected<io::ImportedLayer, DataError> read_value(const nlohmann::json& value, std::string_view name);

// The collected features as a dataset, with the notes of the read.
io::ImportedLayer build_dataset(FeatureCollector& collector, const nlohmann::json& members, std::string_view name);

// One value per field from a feature's "properties", fitted to the field types.
std::vector<Value> attrs_for_fields(const nlohmann::json& feature, const std::vector<Field>& fields);

}  // namespace tolvane::data::geojson

namespace tolvane::data::io {
// Every coordinate through the converter; none unless all come out finite
// within |lon| <= 180.5 and |lat| <= 90.5.
std::optional<Geometry> geometry_to_lon_lat(const Geometry& geometry, const crs::Projection& projection);
}  // namespace tolvane::data::io

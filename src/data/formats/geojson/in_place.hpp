// A GeoJSON FeatureCollection opened as a layer that stays on disk. One pass
// records, per feature, where its text lies and its box (16 + 16 bytes); the
// features themselves are dropped. A view then parses only the features whose
// boxes meet it, straight from their offsets. Files up to 256 MiB are scanned
// in memory; larger ones are streamed through a 1 MiB buffer, holding one
// feature's text at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/formats/geojson/read.hpp"
#include "geom/extent.hpp"

namespace tolvane::data::geojson {

struct LayerInfo {
  std::optional<uint64_t> feature_count;
  std::string name;
  std::vector<Field> fields;
  std::string crs_text;
  std::vector<std::string> notes;
  std::string format = "GeoJSON";
  geom::Extent extent;
  bool crs_incomplete = false;
  bool zm_dropped = false;
  GeometryKind kind = GeometryKind::Table;
};

struct FeatureEntry {
  uint64_t offset = 0;  // may point at the separator before the feature
  uint32_t length = 0;  // ends with the feature's closing brace
};

struct Box32 {
  float min_x, min_y, max_x, max_y;
};

struct InPlaceOptions {
  // Files up to this size are scanned in memory; larger ones are streamed.
  uint64_t whole_read_limit = 268'435'456;
};

class GeoJsonInPlaceSource {
 public:
  LayerInfo info;
  std::filesystem::path path;
  std::vector<FeatureEntry> entries;
  std::vector<Box32> boxes;
  std::vector<uint32_t> failures;  // ascending entry positions that failed to convert
  std::optional<ResolvedCrs> crs;
  uint64_t unreadable = 0;

  bool paints_completely() const { return false; }
  bool can_read_chunks() const { return false; }
  std::expected<std::vector<Feature>, DataError> read_chunk() const {
    return std::unexpected(DataError::unsupported_file_type("a source that can't be read a chunk at a time"));
  }
  bool total_known() const { return !failures.empty(); }
  uint64_t total() const { return failures.size() + unreadable; }

  // Features whose boxes meet the view (longitude/latitude; an infinite view
  // takes every feature), in file order, at most `limit`; ids are entry
  // positions counted from 1.
  std::expected<std::vector<Feature>, DataError> read_view(const geom::Extent& view, size_t limit) const;
};

// What one scan of a collection's text found, before the "type" check and the
// conversion to longitude/latitude. The whole scan and the streamed scan give
// the same for the same bytes, but for the entries' offsets (a streamed entry
// starts at the separator before its feature).
struct CollectionScan {
  std::vector<Field> fields;
  std::vector<FeatureEntry> entries;
  std::vector<Box32> boxes;
  std::vector<uint32_t> zm;  // entry positions whose geometry has a third number
  geom::Extent extent;
  uint64_t points = 0, lines = 0, polygons = 0, unreadable = 0;
  bool collection = false;         // the last "type" member is "FeatureCollection"
  std::optional<std::string> crs;  // the last "crs" member's JSON text
};

// The scan of a text held in memory (a leading byte-order mark is passed over).
std::expected<CollectionScan, DataError> scan_collection_text(std::string_view bytes);
// The streamed scan, through a 1 MiB buffer, of an open file from its current
// position, or of bytes in memory read the same way.
std::expected<CollectionScan, DataError> scan_collection_stream(int fd);
std::expected<CollectionScan, DataError> scan_collection_stream(std::string_view bytes);

std::expected<GeoJsonInPlaceSource, DataError> read_in_place(const std::filesystem::path& path,
                                                             std::string_view layer_name,
                                                             const InPlaceOptions& options = {});

}  // namespace tolvane::data::geojson

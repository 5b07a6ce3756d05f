// Writing a layer as GeoParquet: a WKB geometry column, a "bbox" covering
// group (xmin, ymin, xmax, ymax) and one column per field, Snappy pages, and
// the "geo" metadata of version 1.1.0. Coordinates are written as they are;
// readers take them as longitude/latitude. Row groups hold at most 65,536
// rows and never span two batches of the feed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/formats/parquet/writer.hpp"

namespace tolvane::data::parquet {

inline constexpr size_t kRowGroupRows = 65'536;

using FeatureSink = std::function<std::expected<void, DataError>(std::span<const Feature>)>;
using FeatureFeed = std::function<std::expected<void, DataError>(const FeatureSink&)>;

// A field-free name for a column of ours: base, else base_1, base_2, ...
// (field names compared ignoring ASCII letter case).
std::string unique_column_name(const std::vector<Field>& fields, std::string_view base);

// What the row groups of one file gather for its "geo" metadata.
struct RowGroupContext {
  std::vector<std::string> geometry_types;
  geom::Extent extent;
  FileWriter* writer = nullptr;
  bool has_geometry = false;
  const std::vector<Field>* fields = nullptr;
  size_t field_count = 0;
};

std::expected<void, DataError> write_geometry_column(RowGroupContext& ctx, std::span<const Feature> features);

std::expected<std::vector<uint8_t>, DataError> write_geoparquet(const Dataset& ds);
// The file goes to `out` as it is written; the feed hands the features over
// in batches through the sink it is given.
std::expected<void, DataError> write_geoparquet_chunks(GeometryKind kind, const std::vector<Field>& fields,
                                                       const ByteSink& out, const FeatureFeed& feed);

// The conversions of a value to its field's column (none: null).
std::optional<int64_t> to_integer_column(const Value& v);
std::optional<double> to_double_column(const Value& v);
std::optional<std::string> to_text_column(const Value& v);
std::optional<bool> to_boolean_column(const Value& v);

}  // namespace tolvane::data::parquet

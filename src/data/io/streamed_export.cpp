#include "data/io/streamed_export.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/csv/records.hpp"
#include "data/formats/csv/write.hpp"
#include "data/formats/flatgeobuf/writer.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/formats/gpkg/write.hpp"
#include "data/formats/parquet/geoparquet_write.hpp"
#include "data/io/atomic_write.hpp"
#include "data/io/export.hpp"
#include "data/io/reproject_dataset.hpp"

namespace tolvane::data::io {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFoundGeometry = "found a geometry";

DataError from_file_error(const FileError& e) {
  return DataError::from_io(IoError{e.code, e.message.empty() ? std::nullopt : std::optional<std::string>(e.message),
                                    false});
}

// Runs `step` over the temporary sibling of `path`; on success the sibling
// replaces the target, on any failure it is removed.
template <class Step>
std::expected<void, DataError> into_temporary(const fs::path& path, Step&& step) {
  auto r = write_atomically_with<DataError>(path, std::forward<Step>(step));
  if (r) return {};
  if (auto* e = std::get_if<DataError>(&r.error())) return std::unexpected(std::move(*e));
  return std::unexpected(from_file_error(std::get<FileError>(r.error())));
}

std::expected<void, DataError> put(BufferedWriter& w, std::string_view bytes) {
  if (auto r = w.write(bytes); !r) return std::unexpected(from_file_error(r.error()));
  return {};
}

// The byte sink the FlatGeobuf and GeoParquet writers fill.
auto byte_sink(BufferedWriter& w) {
  return [&w](std::span<const uint8_t> b) -> std::expected<void, std::string> {
    auto r = w.write(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    if (!r) return std::unexpected(r.error().message.empty() ? r.error().code.message() : r.error().message);
    return {};
  };
}

GeometryKind kind_of(const Geometry& g) {
  if (std::holds_alternative<Point>(g) || std::holds_alternative<MultiPoint>(g)) return GeometryKind::Point;
  if (std::holds_alternative<MultiLineString>(g)) return GeometryKind::Polyline;
  return GeometryKind::Polygon;
}

// A layer that doesn't say its kind takes the kind of its first geometry; the
// probe stops the traversal there by failing it with its own text.
std::expected<GeometryKind, DataError> probe_kind(const ChunkedSource& source) {
  std::optional<GeometryKind> found;
  BatchSink probe = [&](std::span<const Feature> batch) -> std::expected<void, DataError> {
    for (const Feature& f : batch)
      if (f.geometry) {
        found = kind_of(*f.geometry);
        return std::unexpected(DataError::message(std::string(kFoundGeometry)));
      }
    return {};
  };
  auto r = source.read_all(kKindProbeBudget, probe);
  if (found) return *found;
  if (!r) return std::unexpected(r.error());
  return GeometryKind::Table;
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

bool lon_lat_only(std::string_view ext) {
  return ext == "csv" || ext == "json" || ext == "geojson" || ext == "parquet" || ext == "geoparquet";
}

}  // namespace

bool can_export_streamed(std::string_view extension) {
  for (std::string_view e : {"json", "gpkg", "geojson", "csv", "fgb", "parquet", "geoparquet"}) {
    if (e.size() != extension.size()) continue;
    bool same = true;
    for (size_t i = 0; i < e.size() && same; ++i) {
      char c = extension[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      same = c == e[i];
    }
    if (same) return true;
  }
  return false;
}

std::expected<uint64_t, DataError> export_streamed_geojson(const Dataset& layer, const fs::path& path,
                                                           const Traversal& traverse) {
  auto r = into_temporary(path, [&](BufferedWriter& w) -> std::expected<void, DataError> {
    std::string head = "{\"type\":\"FeatureCollection\",\"name\":";
    try {
      head += nlohmann::json(layer.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      return std::unexpected(DataError::message(e.what()));
    }
    head += ",\"features\":[";
    if (auto p = put(w, head); !p) return p;
    bool first = true;
    std::string text;
    BatchSink rows = [&](std::span<const Feature> batch) -> std::expected<void, DataError> {
      for (const Feature& f : batch) {
        text.clear();
        if (!first) text.push_back(',');
        first = false;
        try {
          text += geojson::feature_to_json(layer.fields, f).dump();
        } catch (const std::exception& e) {
          return std::unexpected(DataError::message(e.what()));
        }
        if (auto p = put(w, text); !p) return p;
      }
      return {};
    };
    if (auto t = traverse(rows); !t) return t;
    return put(w, "]}");
  });
  if (!r) return std::unexpected(r.error());
  return 0;
}

std::expected<uint64_t, DataError> export_streamed_csv(const Dataset& layer, const fs::path& path,
                                                       const Traversal& traverse) {
  auto r = into_temporary(path, [&](BufferedWriter& w) -> std::expected<void, DataError> {
    std::string text;
    const auto header = csv::header_for(layer);
    for (size_t i = 0; i < header.size(); ++i) {
      if (i) text.push_back(',');
      csv::append_field(text, header[i]);
    }
    text.push_back('\n');
    if (auto p = put(w, text); !p) return p;
    const bool coordinates = layer.geometry_type == GeometryKind::Point;
    const size_t width = layer.fields.size();
    BatchSink rows = [&](std::span<const Feature> batch) -> std::expected<void, DataError> {
      for (const Feature& f : batch)
        if (f.attrs.size() != width)
          return std::unexpected(DataError::message(fmt::format(
              "feature {} has {} values for the layer's {} fields", f.id, f.attrs.size(), width)));
      text.clear();
      csv::write_feature_rows(text, batch, coordinates);
      return put(w, text);
    };
    return traverse(rows);
  });
  if (!r) return std::unexpected(r.error());
  return 0;
}

std::expected<uint64_t, DataError> export_streamed_fgb(const Dataset& layer, const fs::path& path, const Crs& target,
                                                       const Traversal& traverse) {
  uint64_t left_out = 0;
  auto r = into_temporary(path, [&](BufferedWriter& w) -> std::expected<void, DataError> {
    fgb::FeatureFeed feed = [&](const fgb::FeatureSink& sink) { return traverse(sink); };
    auto written = fgb::write_features(layer.name, layer.geometry_type, layer.fields, target, byte_sink(w), feed);
    if (!written) return std::unexpected(written.error());
    left_out = *written;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return left_out;
}

std::expected<uint64_t, DataError> export_streamed_geoparquet(const Dataset& layer, const fs::path& path,
                                                              const Traversal& traverse) {
  auto r = into_temporary(path, [&](BufferedWriter& w) -> std::expected<void, DataError> {
    parquet::FeatureFeed feed = [&](const parquet::FeatureSink& sink) { return traverse(sink); };
    return parquet::write_geoparquet_chunks(layer.geometry_type, layer.fields, byte_sink(w), feed);
  });
  if (!r) return std::unexpected(r.error());
  return 0;
}

std::expected<StreamedCounts, DataError> export_streamed_layer(const ChunkedSource& source, const Dataset& layer,
                                                               const fs::path& path, const Crs& target) {
  const std::string ext = export_extension(path);
  if (!can_export_streamed(ext))
    return std::unexpected(DataError::unsupported_file_type(fmt::format(".{} written a chunk at a time", ext)));
  if (!source.can_read_chunks())
    return std::unexpected(DataError::unsupported_file_type("a source that can't be read a chunk at a time"));
  const bool convert = target.kind != Crs::Kind::Wgs84;
  if (convert) {
    if (lon_lat_only(ext))
      return std::unexpected(DataError::unsupported_file_type(
          fmt::format(".{} in {} (it holds longitude/latitude only)", ext, target.code_text())));
    if (auto c = check_export_crs(ext, target); !c) return std::unexpected(c.error());
  }
  Dataset described(layer.name, layer.geometry_type, layer.fields);
  if (described.geometry_type == GeometryKind::Table) {
    auto kind = probe_kind(source);
    if (!kind) return std::unexpected(kind.error());
    described.geometry_type = *kind;
  }
  std::optional<crs::Projection> projection;
  if (convert) {
    auto p = target.projection();
    if (!p) return std::unexpected(DataError::message(p.error()));
    projection.emplace(std::move(*p));
  }

  // One traversal: every batch converted when asked, counted, then handed to
  // the row writer. A writer that starts over runs it again from zero.
  uint64_t received = 0, unreadable = 0;
  Traversal traverse = [&](const BatchSink& rows) -> std::expected<void, DataError> {
    received = 0;
    unreadable = 0;
    std::vector<Feature> converted;
    BatchSink visit = [&](std::span<const Feature> batch) -> std::expected<void, DataError> {
      std::span<const Feature> out = batch;
      if (projection) {
        converted.assign(batch.begin(), batch.end());
        if (auto r = reproject_features(converted, *projection, target); !r)
          return std::unexpected(DataError::message(r.error()));
        out = converted;
      }
      received = sat_add(received, out.size());
      auto r = rows(out);
      converted.clear();
      return r;
    };
    auto read = source.read_all(kStreamedExportBudget, visit);
    if (!read) return std::unexpected(read.error());
    unreadable = *read;
    return {};
  };

  std::expected<uint64_t, DataError> left_out = 0;
  if (ext == "json" || ext == "geojson")
    left_out = export_streamed_geojson(described, path, traverse);
  else if (ext == "csv")
    left_out = export_streamed_csv(described, path, traverse);
  else if (ext == "fgb")
    left_out = export_streamed_fgb(described, path, target, traverse);
  else if (ext == "parquet" || ext == "geoparquet")
    left_out = export_streamed_geoparquet(described, path, traverse);
  else if (auto g = gpkg_write::write_chunks(described.name, described.geometry_type, described.fields, path, target,
                                             traverse);
           !g)
    left_out = std::unexpected(g.error());
  if (!left_out) return std::unexpected(left_out.error());
  StreamedCounts counts;
  counts.left_out = *left_out;
  counts.written = received > *left_out ? received - *left_out : 0;
  counts.unreadable = unreadable;
  return counts;
}

}  // namespace tolvane::data::io

#include "map/source/file_openers.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include <fmt/format.h>

#include "data/external/gdal_vector.hpp"
#include "data/formats/geojson/in_place.hpp"
#include "data/formats/gpkg/source.hpp"
#include "data/io/import.hpp"
#include "data/text.hpp"
#include "data/source/remote_file.hpp"
#include "map/source/address_openers.hpp"
#include "map/source/flatgeobuf_source.hpp"
#include "map/source/geojson_source.hpp"
#include "map/source/geoparquet_source.hpp"
#include "map/source/gpkg_source.hpp"
#include "map/source/layer_source.hpp"
#include "map/source/point_cloud_source.hpp"
#include "map/source/postgis_source.hpp"
#include "map/source/shapefile_source.hpp"

namespace tolvane::map::source {
namespace {

std::string layer_name_for(const std::string& path) {
  std::string name = data::io::layer_name_of(path);
  return name.empty() ? std::string("layer") : name;
}

}  // namespace

bool is_streamable_file_path(std::string_view path) {
  auto ext = data::io::extension_of(path);
  if (!ext) return false;
  for (std::string_view e : {"fgb", "las", "laz", "gpkg", "parquet", "geoparquet"})
    if (*ext == e) return true;
  return false;
}

std::expected<std::vector<std::string>, data::DataError> file_layer_names(const std::string& path) {
  if (data::io::extension_of(path).value_or("") != "gpkg") return std::vector<std::string>{};
  auto c = data::gpkg::open_read_only(path);
  if (!c) return std::unexpected(c.error());
  return data::gpkg::table_names(*c);
}

std::expected<SharedSource, data::DataError> open_file_layer(const std::string& path,
                                                             const std::optional<std::string>& table) {
  std::string ext = data::io::extension_of(path).value_or("");
  if (ext == "gpkg") {
    auto c = data::gpkg::open_read_only(path);
    if (!c) return std::unexpected(c.error());
    auto t = data::gpkg::open_table(std::move(*c), table, std::nullopt);
    if (!t) return std::unexpected(t.error());
    return std::make_shared<const GpkgSource>(std::move(*t));
  }
  if (ext == "shp") {
    auto src = shapefile::open_source(path, layer_name_for(path), std::nullopt);
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  if (ext == "fgb") return FgbSource::open_file(path, layer_name_for(path));
  if (ext == "parquet" || ext == "geoparquet") {
    auto src = GeoParquetSource::open_file(path, layer_name_for(path));
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  if (ext == "las" || ext == "laz") {
    auto src = PointCloudSource::open(path, layer_name_for(path));
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  if (ext != "geojson" && ext != "json")
    return std::unexpected(data::DataError::unsupported_file_type(fmt::format("{} files aren't read in place", ext)));
  auto index = data::geojson::read_in_place(path, layer_name_for(path));
  if (!index) return std::unexpected(index.error());
  return std::make_shared<const GeoJsonSource>(std::move(*index));
}

std::expected<SharedSource, data::DataError> read_layer_from_bytes(const std::string& name,
                                                                  std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                                  const std::optional<std::string>& table) {
  const std::string ext = data::io::extension_of(name).value_or("");
  const std::string layer = layer_name_for(name);
  if (ext == "fgb") {
    auto src = FgbSource::from_bytes(std::move(bytes), layer);
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  if (ext == "parquet" || ext == "geoparquet") {
    auto src = GeoParquetSource::open_bytes(std::move(bytes), layer);
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  if (ext == "gpkg") {
    // Through a temporary copy the source owns and removes when released.
    auto t = data::gpkg::open_from_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), table);
    if (!t) return std::unexpected(t.error());
    return std::make_shared<const GpkgSource>(std::move(*t));
  }
  if (ext == "las" || ext == "laz") {
    auto src = PointCloudSource::from_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), layer);
    if (!src) return std::unexpected(src.error());
    return SharedSource(std::move(*src));
  }
  return std::unexpected(data::DataError::unsupported_file_type(ext));
}

namespace {

constexpr uint64_t kWholeChunkBudget = 8'388'608;
constexpr uint64_t kWholeViewLimit = 2'000'000;

data::DataError too_big(std::string_view display) {
  return data::DataError::message(
      fmt::format("{}: the layer needs more than the {} MiB a whole read may hold: clip or filter it first", display,
                  kWholeReadLimit / 1048576));
}

// Every feature of a source that reads chunks, collected under the whole-read
// limit: the list grows only as far as the room left allows.
std::expected<std::vector<data::Feature>, data::DataError> collect_chunks(const StreamedSource& src,
                                                                         const SourceHeader& h,
                                                                         std::string_view display,
                                                                         uint64_t& left_out) {
  if (h.total && *h.total > kWholeReadLimit / 64) return std::unexpected(too_big(display));
  std::vector<data::Feature> list;
  uint64_t used = 0;
  ChunkSink sink = [&](std::span<const data::Feature> batch) -> std::expected<void, data::DataError> {
    for (const auto& f : batch) used = view_budget::sat_add(used, view_budget::feature_bytes(f));
    const uint64_t need = list.size() + batch.size();
    if (list.capacity() < need) {
      const uint64_t room = used < kWholeReadLimit ? kWholeReadLimit - used : 0;
      const uint64_t fitting = room / 64;
      if (fitting < need) return std::unexpected(too_big(display));
      try {
        list.reserve(std::min<uint64_t>(fitting, std::max<uint64_t>(need, 2 * list.capacity())));
      } catch (const std::bad_alloc&) {
        return std::unexpected(
            data::DataError::message(fmt::format("{}: not enough memory to read the whole layer", display)));
      }
    } else if (view_budget::sat_add(used, view_budget::sat_mul(64, list.capacity())) > kWholeReadLimit) {
      return std::unexpected(too_big(display));
    }
    list.insert(list.end(), batch.begin(), batch.end());
    return {};
  };
  auto read = src.read_chunk(std::nullopt, kWholeChunkBudget, sink);
  if (!read) return std::unexpected(read.error());
  left_out = read->left_out;
  return list;
}

// Every feature of a source that answers views only, refused rather than cut
// when there are more than one view may hold.
std::expected<std::vector<data::Feature>, data::DataError> collect_view(const StreamedSource& src,
                                                                       const SourceHeader& h,
                                                                       std::string_view display) {
  auto more_than = [&](uint64_t count) {
    return data::DataError::message(fmt::format("{}: the layer has {} features, more than the {} read at once",
                                                display, count, kWholeViewLimit));
  };
  if (h.total && *h.total > kWholeViewLimit) return std::unexpected(more_than(*h.total));
  auto read = src.read_view(ViewQuery{std::nullopt, kWholeViewLimit});
  if (!read) return std::unexpected(data::DataError::message(read.error()));
  if (read->complete) {
    if (!h.total && read->features.size() >= kWholeViewLimit)
      return std::unexpected(data::DataError::message(fmt::format(
          "{}: the layer has more features than the {} read at once", display, kWholeViewLimit)));
  } else if (read->total > kWholeViewLimit) {
    return std::unexpected(more_than(read->total));
  } else {
    return std::unexpected(data::DataError::message(
        fmt::format("{}: could not read the whole source ({} of {} features; read limit {})", display,
                    read->features.size(), read->total, kWholeViewLimit)));
  }
  if (view_budget::feature_list_bytes(read->features) > kWholeReadLimit) return std::unexpected(too_big(display));
  return std::move(read->features);
}

data::GeometryKind kind_of_first_geometry(const std::vector<data::Feature>& list) {
  for (const auto& f : list) {
    if (!f.geometry) continue;
    if (std::holds_alternative<data::Point>(*f.geometry) || std::holds_alternative<data::MultiPoint>(*f.geometry))
      return data::GeometryKind::Point;
    if (std::holds_alternative<data::MultiLineString>(*f.geometry)) return data::GeometryKind::Polyline;
    return data::GeometryKind::Polygon;
  }
  return data::GeometryKind::Table;
}

}  // namespace

std::expected<WholeLayer, data::DataError> read_whole_layer(const StreamedSource& src, std::string_view display) {
  SourceHeader h = src.header();
  uint64_t left_out = 0;
  auto features = src.can_read_chunks() ? collect_chunks(src, h, display, left_out) : collect_view(src, h, display);
  if (!features) return std::unexpected(features.error());
  WholeLayer out;
  const data::GeometryKind kind =
      h.geometry_type == data::GeometryKind::Table ? kind_of_first_geometry(*features) : h.geometry_type;
  out.dataset = data::Dataset(h.name, kind, h.fields);
  if (h.crs_text) {
    auto crs = data::Crs::parse(*h.crs_text);
    if (crs && !(*crs == data::Crs::wgs84())) out.dataset.crs = *crs;
  }
  out.dataset.zm_dropped = h.zm_dropped;
  // A Shapefile record that couldn't be placed leaves the layer short of what
  // its system would have given.
  out.dataset.crs_incomplete = h.format == "Shapefile" && left_out != 0;
  out.dataset.set_features(std::move(*features));
  out.notes = h.notes;
  out.left_out = left_out;
  return out;
}

void install_file_openers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // FlatGeobuf and GeoParquet held in memory (a ZIP archive's entries) are
    // read whole through their in-place sources.
    data::io::install_streamable_bytes_reader(
        [](std::string_view name, std::string_view bytes) -> std::expected<data::io::ImportedLayer, data::DataError> {
          auto shared = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
          auto src = read_layer_from_bytes(std::string(name), std::move(shared));
          if (!src) return std::unexpected(src.error());
          auto whole = read_whole_layer(**src, name);
          if (!whole) return std::unexpected(whole.error());
          data::io::ImportedLayer out;
          out.dataset = std::move(whole->dataset);
          out.notes = std::move(whole->notes);
          if (whole->left_out)
            out.notes.push_back(fmt::format("{} rows couldn't be read and were left out", whole->left_out));
          out.skipped = whole->left_out;
          return out;
        });
    SourceOpeners o;
    o.open_file_layer = [](const std::string& path,
                           const std::optional<std::string>& table) -> std::expected<SharedSource, std::string> {
      auto r = open_file_layer(path, table);
      if (!r) return std::unexpected(r.error().fmt());
      return *r;
    };
    o.open_shapefile = [](const std::string& path, const std::string& layer,
                          const data::Crs& crs) -> std::expected<SharedSource, std::string> {
      auto r = shapefile::open_source(path, layer, crs);
      if (!r) return std::unexpected(r.error().fmt());
      return SharedSource(std::move(*r));
    };
    o.read_whole_layer = [](const StreamedSource& s) -> std::expected<WholeTable, std::string> {
      auto r = read_whole_layer(s, s.header().name);
      if (!r) return std::unexpected(r.error().fmt());
      return WholeTable{std::move(r->dataset), r->left_out};
    };
    // A converted copy that has gone from the GDAL cache is made again from
    // the file it came from.
    o.convert_vector = [](const GdalOrigin& g) -> std::expected<std::optional<std::string>, std::string> {
      // An unknown family lets the conversion take the layer's own kind.
      auto kind = g.family && *g.family < 3 ? static_cast<data::gdal::GeometryKind>(*g.family)
                                             : data::gdal::GeometryKind::None;
      auto r = data::gdal::open_vector_cached(g.path, g.layer, kind, g.crs);
      if (!r) return std::unexpected(r.error().fmt());
      if (!r->path) return std::optional<std::string>();
      return std::optional<std::string>(r->path->string());
    };
    o.read_layer_from_bytes = [](const std::string& file_name, std::shared_ptr<const std::vector<uint8_t>> bytes,
                                 const std::optional<std::string>& table) -> std::expected<SharedSource, std::string> {
      auto r = read_layer_from_bytes(file_name, std::move(bytes), table);
      if (!r) return std::unexpected(r.error().fmt());
      return *r;
    };
    o.is_remote_streamable_address = [](const std::string& a) { return is_remote_streamable_address(a); };
    o.open_remote_layer = [](const std::string& address) -> std::expected<SharedSource, std::string> {
      auto r = open_address(address);
      if (!r) return std::unexpected(r.error().fmt());
      return *r;
    };
    o.when_ready = [](const std::string& address, std::function<void(OpenResult)> done) {
      open_address_in_background(address, [done](std::expected<SharedSource, data::DataError> r) {
        if (r) done(OpenResult(*r));
        else done(OpenResult(r.error().fmt()));
      });
    };
    o.fetch_whole = [](const std::string& address, auto done) {
      data::remote::fetch_whole_file(address, [done](data::remote::FetchOutcome r) {
        if (!r) return done(std::unexpected(r.error().text));
        done(std::make_shared<const std::vector<uint8_t>>(std::move(*r)));
      });
    };
    o.open_table = [](TableKind kind, const TableOrigin& origin) -> std::expected<SharedSource, ConnectFailure> {
      if (kind == TableKind::Postgis) return open_postgis_layer(origin);
      return std::unexpected(
          ConnectFailure{fmt::format("{}: database tables can't be opened here", origin.database), false, false});
    };
    install_source_openers(std::move(o));
  });
}

}  // namespace tolvane::map::source

// The formats the vector export writes. A new format adds one entry here.
#include <fmt/format.h>

#include "data/formats/zip/write.hpp"
#include "data/io/picked_files.hpp"
#include "data/formats/csv/write.hpp"
#include "data/formats/flatgeobuf/writer.hpp"
#include "data/formats/gpkg/write.hpp"
#include "data/formats/gpx/write.hpp"
#include "data/formats/kml/write.hpp"
#include "data/formats/parquet/geoparquet_write.hpp"
#include "data/formats/shapefile/write.hpp"
#include "data/io/atomic_write.hpp"
#include "data/io/export.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::io {
namespace {

namespace fs = std::filesystem;

DataError file_error(const FileError& e) {
  return DataError::from_io(IoError{e.code, e.message.empty() ? std::nullopt : std::optional<std::string>(e.message),
                                    false});
}

std::expected<uint64_t, DataError> write_bytes(const fs::path& path, std::string_view bytes) {
  if (auto w = write_atomically(path, bytes); !w) return std::unexpected(file_error(w.error()));
  return 0;
}

std::expected<uint64_t, DataError> write_shp(const Dataset& ds, const fs::path& path, const Crs& crs) {
  auto out = shapefile::write(ds, crs);
  if (!out) return std::unexpected(out.error());
  std::vector<std::pair<fs::path, std::string>> parts;
  for (auto& [ext, bytes] : out->members) {
    fs::path target = path;
    if (ext != "shp") target.replace_extension(ext);
    parts.emplace_back(std::move(target), std::move(bytes));
  }
  if (auto r = replace_file_set(parts); !r) return std::unexpected(r.error());
  // Spatial indexes of the old set are stale now.
  for (const char* stale : {"qix", "sbn", "sbx"}) {
    fs::path p = path;
    p.replace_extension(stale);
    std::error_code ec;
    fs::remove(p, ec);
  }
  return out->left_out;
}

std::string zip_stem(std::string_view name) {
  std::string out;
  bool blank = true;
  for (size_t i = 0; i < name.size();) {
    auto d = utf8::decode(name, i);
    bool keep = d.cp == ' ' || d.cp == '-' || d.cp == '_' || utf8::is_alphabetic(d.cp) || utf8::is_numeric(d.cp);
    if (keep)
      out.append(name.substr(i, d.len));
    else
      out.push_back('_');
    if (!utf8::is_white_space(d.cp)) blank = false;
    i += d.len;
  }
  return blank ? std::string("layer") : out;
}

std::expected<uint64_t, DataError> write_zip(const Dataset& ds, const fs::path& path, const Crs& crs) {
  auto out = shapefile::write(ds, crs);
  if (!out) return std::unexpected(out.error());
  std::string stem = zip_stem(ds.name);
  std::vector<zip::Member> entries;
  for (auto& [name, bytes] : member_file_names(stem, std::move(out->members)))
    entries.push_back(zip::Member{std::move(name), std::move(bytes)});
  auto archive = zip::write_archive(entries);
  if (!archive) return std::unexpected(DataError::message(archive.error()));
  if (auto r = write_bytes(path, *archive); !r) return std::unexpected(r.error());
  return out->left_out;
}

std::expected<uint64_t, DataError> write_geojson(const Dataset& ds, const fs::path& path, const Crs&) {
  auto text = geojson_collection_text(ds);
  if (!text) return std::unexpected(text.error());
  return write_bytes(path, *text);
}

// A new GeoPackage beside the target, moved into place; an existing file is refused.
std::expected<uint64_t, DataError> write_gpkg(const Dataset& ds, const fs::path& path, const Crs& crs) {
  if (auto r = gpkg_write::write_dataset(ds, path, crs); !r) return std::unexpected(r.error());
  return 0;
}

std::expected<uint64_t, DataError> write_csv(const Dataset& ds, const fs::path& path, const Crs&) {
  auto text = csv::write_dataset(ds);
  if (!text) return std::unexpected(DataError::message(text.error()));
  return write_bytes(path, *text);
}

std::expected<uint64_t, DataError> write_gpx(const Dataset& ds, const fs::path& path, const Crs&) {
  return write_bytes(path, gpx::write_gpx(ds, name_field_index(ds.fields)));
}

std::expected<uint64_t, DataError> write_kml(const Dataset& ds, const fs::path& path, const Crs&) {
  return write_bytes(path, kml::write_kml(ds, name_field_index(ds.fields)));
}

std::expected<uint64_t, DataError> write_kmz(const Dataset& ds, const fs::path& path, const Crs&) {
  auto archive = zip::write_archive({zip::Member{"doc.kml", kml::write_kml(ds, name_field_index(ds.fields))}});
  if (!archive) return std::unexpected(DataError::message(archive.error()));
  return write_bytes(path, *archive);
}

std::expected<uint64_t, DataError> write_fgb(const Dataset& ds, const fs::path& path, const Crs& crs) {
  auto out = fgb::write_dataset(ds, crs);
  if (!out) return std::unexpected(out.error());
  if (auto r = write_bytes(path, out->bytes); !r) return std::unexpected(r.error());
  return out->left_out;
}

// Coordinates go in as they are; GeoParquet readers take them as longitude/latitude.
std::expected<uint64_t, DataError> write_geoparquet(const Dataset& ds, const fs::path& path, const Crs&) {
  auto out = parquet::write_geoparquet(ds);
  if (!out) return std::unexpected(out.error());
  return write_bytes(path, std::string_view(reinterpret_cast<const char*>(out->data()), out->size()));
}

}  // namespace

const std::vector<VectorWriterEntry>& built_in_vector_writers() {
  static const std::vector<VectorWriterEntry> writers = {
      {"shp", write_shp, true, false},
      {"zip", write_zip, true, false},
      {"json", write_geojson, false, false},
      {"geojson", write_geojson, false, false},
      {"csv", write_csv, false, false},
      {"gpkg", write_gpkg, true, true},
      {"gpx", write_gpx, false, false},
      {"kml", write_kml, false, false},
      {"kmz", write_kmz, false, false},
      {"fgb", write_fgb, true, true},
      {"parquet", write_geoparquet, false, false},
      {"geoparquet", write_geoparquet, false, false},
  };
  return writers;
}

}  // namespace tolvane::data::io

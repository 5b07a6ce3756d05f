#include "data/io/export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "data/formats/csv/records.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/io/atomic_write.hpp"
#include "data/io/reproject_dataset.hpp"
#include "data/text.hpp"

namespace tolvane::data::io {
namespace {

namespace fs = std::filesystem;

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::vector<VectorWriterEntry>& registered() {
  static std::vector<VectorWriterEntry> entries;
  return entries;
}

std::optional<VectorWriterEntry> writer_for(std::string_view ext) {
  {
    std::lock_guard lock(registry_mutex());
    for (const auto& e : registered())
      if (e.extension == ext) return e;
  }
  for (const auto& e : built_in_vector_writers())
    if (e.extension == ext) return e;
  return std::nullopt;
}

bool takes_any_system(std::string_view ext, const std::optional<VectorWriterEntry>& entry) {
  return ext == "shp" || ext == "zip" || ext == "fgb" || ext == "gpkg" || (entry && entry->projected);
}

bool needs_epsg(std::string_view ext, const std::optional<VectorWriterEntry>& entry) {
  return ext == "fgb" || ext == "gpkg" || (entry && entry->needs_epsg);
}

bool has_epsg(const Crs& c) {
  return c.kind == Crs::Kind::Wgs84 || c.kind == Crs::Kind::WebMercator || (c.kind == Crs::Kind::Epsg && c.code != 0);
}

DataError from_file_error(const FileError& e) {
  return DataError::from_io(IoError{e.code, e.message.empty() ? std::nullopt : std::optional<std::string>(e.message),
                                    false});
}

DataError os_error(int err) { return DataError::from_io(IoError::from_os(err)); }

// The bytes to a new file, through the 8 KiB buffer, flushed to the disk.
std::expected<void, DataError> write_new_file(const fs::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::expected<void, DataError> result;
  {
    BufferedWriter w(fd);
    auto r = w.write(bytes);
    if (r) r = w.flush();
    if (!r) result = std::unexpected(from_file_error(r.error()));
  }
  if (result && ::fsync(fd) != 0) result = std::unexpected(os_error(errno));
  if (::close(fd) != 0 && result) result = std::unexpected(os_error(errno));
  return result;
}

}  // namespace

void register_vector_writer(VectorWriterEntry entry) {
  std::lock_guard lock(registry_mutex());
  for (auto& e : registered())
    if (e.extension == entry.extension) {
      e = std::move(entry);
      return;
    }
  registered().push_back(std::move(entry));
}

std::string export_extension(const fs::path& path) {
  std::string last = path.filename().string();
  if (last.empty() || last == "..") return {};
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = last.substr(dot + 1);
  if (!csv::is_valid_utf8(ext)) return {};
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

std::optional<size_t> name_field_index(const std::vector<Field>& fields) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (text::iequals_ascii(fields[i].name, "name")) return i;
  return std::nullopt;
}

std::expected<void, DataError> check_export_crs(std::string_view ext, const Crs& target) {
  if (needs_epsg(ext, writer_for(ext)) && !has_epsg(target))
    return std::unexpected(DataError::unsupported_file_type(
        fmt::format(".{} in {}: give the system as an EPSG code", ext, target.code_text())));
  return {};
}

Crs default_export_crs(const Dataset& ds, std::string_view ext) {
  if (!ds.crs) return Crs::wgs84();
  auto entry = writer_for(ext);
  if (!takes_any_system(ext, entry)) return Crs::wgs84();
  if (!has_epsg(*ds.crs)) return needs_epsg(ext, entry) ? Crs::wgs84() : *ds.crs;
  return *ds.crs;
}

std::expected<std::string, DataError> geojson_collection_text(const Dataset& ds) {
  std::string out = "{\"type\":\"FeatureCollection\",\"name\":";
  try {
    out += nlohmann::json(ds.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ",\"features\":[";
    bool first = true;
    for (const Feature& f : ds.features()) {
      if (!first) out.push_back(',');
      first = false;
      out += geojson::feature_to_json(ds.fields, f).dump();
    }
  } catch (const std::exception& e) {
    return std::unexpected(DataError::message(e.what()));
  }
  out += "]}";
  return out;
}

std::expected<void, DataError> replace_file_set(const std::vector<std::pair<fs::path, std::string>>& parts) {
  std::vector<fs::path> temps;
  auto remove_temps = [&] {
    for (const auto& t : temps) {
      std::error_code ec;
      fs::remove(t, ec);
    }
  };
  for (const auto& [target, bytes] : parts) {
    auto temp = temp_sibling_path(target);
    if (!temp) {
      remove_temps();
      return std::unexpected(from_file_error(temp.error()));
    }
    temps.push_back(*temp);
    if (auto w = write_new_file(*temp, bytes); !w) {
      remove_temps();
      return std::unexpected(w.error());
    }
  }
  // The main file (the first part) lands last, so a reader that finds it finds the rest.
  std::vector<size_t> order;
  for (size_t i = 1; i < parts.size(); ++i) order.push_back(i);
  if (!parts.empty()) order.push_back(0);
  std::vector<std::pair<fs::path, fs::path>> backups;  // (target, backup)
  std::vector<fs::path> placed;
  for (size_t i : order) {
    const fs::path& target = parts[i].first;
    std::error_code ec;
    int err = 0;
    if (fs::exists(fs::symlink_status(target, ec))) {
      auto backup = temp_sibling_path(target);
      if (!backup) err = backup.error().code.value() ? backup.error().code.value() : EIO;
      else if (std::rename(target.c_str(), backup->c_str()) != 0) err = errno;
      else backups.emplace_back(target, *backup);
    }
    if (!err && std::rename(temps[i].c_str(), target.c_str()) != 0) err = errno;
    if (!err) {
      placed.push_back(target);
      continue;
    }
    for (const auto& p : placed) fs::remove(p, ec);
    for (const auto& [t, b] : backups) (void)std::rename(b.c_str(), t.c_str());
    remove_temps();
    return std::unexpected(os_error(err));
  }
  for (const auto& [t, b] : backups) {
    std::error_code ec;
    fs::remove(b, ec);
  }
  return {};
}

std::expected<uint64_t, DataError> write_vector_file(const Dataset& dataset, const fs::path& path, const Crs& target) {
  const std::string ext = export_extension(path);
  auto entry = writer_for(ext);
  const Dataset* ds = &dataset;
  std::optional<Dataset> projected;
  if (target.kind != Crs::Kind::Wgs84) {
    if (!takes_any_system(ext, entry))
      return std::unexpected(DataError::unsupported_file_type(
          fmt::format(".{} in {} (it holds longitude/latitude only)", ext, target.code_text())));
    if (auto c = check_export_crs(ext, target); !c) return std::unexpected(c.error());
    auto copy = project_dataset(dataset, target);
    if (!copy) return std::unexpected(DataError::message(copy.error()));
    projected = std::move(*copy);
    ds = &*projected;
  }
  if (!entry) return std::unexpected(DataError::unsupported_file_type(ext));
  return entry->write(*ds, path, target);
}

std::optional<std::string> csv_geometry_note(const Dataset& dataset, std::string_view extension,
                                             std::string_view path) {
  if (extension != "csv") return std::nullopt;
  const char* shapes = dataset.geometry_type == GeometryKind::Polyline  ? "lines"
                       : dataset.geometry_type == GeometryKind::Polygon ? "polygons"
                                                                         : nullptr;
  if (!shapes) return std::nullopt;
  return fmt::format("{}: the {} of {} were left out: CSV keeps only the attributes and the positions of points",
                     path, shapes, dataset.name);
}

}  // namespace tolvane::data::io

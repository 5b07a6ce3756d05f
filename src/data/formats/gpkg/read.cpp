#include "data/formats/gpkg/read.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

namespace tolvane::data::gpkg {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::expected<fs::path, DataError> write_temporary_copy(std::string_view bytes) {
  static std::atomic<uint64_t> counter{0};
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  fs::path path;
  FILE* f = nullptr;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t unique = (now * 0x9E3779B97F4A7C15ull) ^ ((counter.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ull);
    path = dir / fmt::format("tolvane-{}-{:016x}.gpkg", ::getpid(), unique);
    f = std::fopen(path.c_str(), "wbx");
    if (f) break;
    if (errno != EEXIST || attempt == 7) return std::unexpected(DataError::from_io(IoError::from_os(errno)));
  }
  errno = 0;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  const int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    remove_quietly(path);
    return std::unexpected(DataError::from_io(IoError::from_os(err ? err : EIO)));
  }
  return path;
}

std::expected<io::ImportedLayer, DataError> read_dataset(const GpkgSource& s) {
  auto rows = read_rows(s, std::nullopt, std::numeric_limits<uint64_t>::max());
  if (!rows) return std::unexpected(rows.error());
  io::ImportedLayer out;
  out.dataset = Dataset(s.name, s.kind, s.fields);
  if (!(s.transform.crs == Crs::wgs84())) out.dataset.crs = s.transform.crs;
  out.dataset.zm_dropped = s.zm_dropped;
  out.dataset.set_features(std::move(rows->features));
  out.notes = s.notes;
  if (rows->unreadable == 1)
    out.notes.push_back("1 row's geometry couldn't be read and was left out");
  else if (rows->unreadable > 1)
    out.notes.push_back(fmt::format("{} rows' geometries couldn't be read and were left out", rows->unreadable));
  return out;
}

std::expected<std::vector<io::ImportedLayer>, DataError> read_file(const std::string& path) {
  std::vector<std::string> names;
  {
    auto c = open_read_only(path);
    if (!c) return std::unexpected(c.error());
    auto n = table_names(*c);
    if (!n) return std::unexpected(n.error());
    names = std::move(*n);
  }
  if (names.empty()) return std::unexpected(DataError::message("the GeoPackage has no feature tables"));
  std::vector<io::ImportedLayer> out;
  for (const auto& name : names) {
    auto c = open_read_only(path);
    if (!c) return std::unexpected(c.error());
    auto s = open_table(std::move(*c), name, std::nullopt);
    if (!s) return std::unexpected(s.error());
    auto layer = read_dataset(**s);
    if (!layer) return std::unexpected(layer.error());
    out.push_back(std::move(*layer));
  }
  return out;
}

std::expected<std::vector<io::ImportedLayer>, DataError> read_bytes(std::string_view bytes) {
  auto path = write_temporary_copy(bytes);
  if (!path) return std::unexpected(path.error());
  auto out = read_file(path->string());
  remove_quietly(*path);
  return out;
}

}  // namespace tolvane::data::gpkg

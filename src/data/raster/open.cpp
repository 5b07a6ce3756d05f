#include "data/raster/open.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "data/crs/wkt/to_proj.hpp"
#include "data/external/gdal_raster.hpp"
#include "data/formats/asc/ascii_grid.hpp"
#include "data/formats/picture/picture.hpp"
#include "data/formats/tiff/byte_source.hpp"
#include "data/formats/tiff/read.hpp"
#include "data/formats/zarr/slice.hpp"
#include "data/formats/zarr/store.hpp"
#include "data/io/file_text.hpp"
#include "data/io/import.hpp"
#include "data/raster/cells.hpp"
#include "data/raster/side_metadata.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::raster {

namespace {

constexpr char kPartsMagic[16] = {'T', 'o', 'l', 'v', 'a', 'n', 'e', ' ', 'p', 'a', 'r', 't', 's', ' ', '1', '\n'};

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

std::string display_path(const std::string& p) { return p; }

}  // namespace

NameAndExtension name_and_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  NameAndExtension out;
  std::string_view stem = last;
  auto dot = last.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) {
    stem = last.substr(0, dot);
    std::string_view ext = last.substr(dot + 1);
    if (utf8::is_valid(ext)) {
      out.extension.assign(ext);
      for (char& c : out.extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (last == "..") stem = {};
  out.name = utf8::is_valid(stem) ? std::string(stem) : "raster";
  return out;
}

bool is_raster_path(std::string_view path) {
  auto e = name_and_extension(path).extension;
  return e == "tif" || e == "tiff" || e == "asc" || e == "png" || e == "jpg" || e == "jpeg";
}

bool is_jpeg2000_path(std::string_view path) {
  auto e = name_and_extension(path).extension;
  return e == "jp2" || e == "j2k";
}

std::optional<Crs> crs_from_prj(const std::string& path) {
  auto text = io::read_prj_sidecar(path);
  if (!text) return std::nullopt;
  auto c = crs::wkt::to_proj(*text);
  if (!c) return std::nullopt;
  return c->crs;
}

std::expected<tiff::ChunkMap, DataError> read_parts_container(std::span<const uint8_t> b) {
  auto damaged = [] { return DataError::message("a damaged GeoTIFF part file"); };
  if (b.size() < 32 || std::memcmp(b.data(), kPartsMagic, 16) != 0) return std::unexpected(damaged());
  tiff::ChunkMap s;
  uint64_t length = le64(b.data() + 16);
  if (length != UINT64_MAX) s.length = length;
  uint64_t count = le64(b.data() + 24);
  if (count > 1'048'576) return std::unexpected(damaged());
  size_t pos = 32;
  for (uint64_t i = 0; i < count; ++i) {
    if (b.size() - pos < 16) return std::unexpected(damaged());
    uint64_t start = le64(b.data() + pos), len = le64(b.data() + pos + 8);
    pos += 16;
    if (len > b.size() - pos) return std::unexpected(damaged());
    if (start + len < start || (s.length && start + len > *s.length)) return std::unexpected(damaged());
    s.chunks[start] = std::make_shared<const std::vector<uint8_t>>(b.begin() + static_cast<ptrdiff_t>(pos),
                                                                   b.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  }
  if (pos != b.size()) return std::unexpected(damaged());
  return s;
}

std::expected<RasterData, DataError> open_path(const std::string& path, std::span<const uint8_t> bytes) {
  auto ne = name_and_extension(path);
  const auto& e = ne.extension;
  if (e == "tif" || e == "tiff") {
    if (bytes.size() >= 16 && std::memcmp(bytes.data(), kPartsMagic, 16) == 0) {
      auto store = read_parts_container(bytes);
      if (!store) return std::unexpected(store.error());
      auto reader = std::make_shared<tiff::CogByteReader>(std::make_shared<const tiff::ChunkMap>(std::move(*store)));
      tiff::ReadOptions o;
      o.cell_budget = 32'000'000;
      o.threads = 1;
      auto r = tiff::read(tiff::open_source(reader), ne.name, o);
      if (reader->first_missing())
        return std::unexpected(DataError::message("the parts of the GeoTIFF kept don't hold the whole overview"));
      return r;
    }
    return tiff::read_bytes(bytes, ne.name);
  }
  if (e == "png" || e == "jpg" || e == "jpeg") return picture::read_picture(bytes, ne.name);
  if (e == "asc") {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!utf8::is_valid(text)) return std::unexpected(DataError::message("not a text file"));
    return ascii_grid::read(text, ne.name, std::nullopt, std::nullopt);
  }
  return std::unexpected(DataError::unsupported_file_type("." + e));
}

// Kinds only the GDAL programs read: converted to a GeoTIFF (cached), which
// our own reader opens under the source's name.
std::expected<RasterData, DataError> open_gdal_converted(const std::string& path,
                                                         const std::optional<std::string>& variable,
                                                         const std::optional<std::string>& crs_text) {
  auto converted = gdal::convert_raster_cached(path, variable, crs_text);
  if (!converted) return std::unexpected(converted.error());
  auto r = tiff::read_file(converted->path.string(), name_and_extension(path).name, std::nullopt);
  if (!r) return r;
  if (converted->assumed_lon_lat)
    r->notes.push_back("its coordinate system was not given, so it was taken as longitude/latitude (WGS 84)");
  if (converted->subdataset && !converted->others.empty()) {
    std::string others;
    for (const auto& o : converted->others) others += (others.empty() ? "" : ", ") + o;
    r->notes.push_back(fmt::format("read the variable {}; the file also holds {}", *converted->subdataset, others));
  }
  return r;
}

std::expected<RasterData, DataError> open_with_sidecars(const std::string& path) {
  if (zarr::is_store_folder(path)) return zarr::open_raster(path, "", std::nullopt);
  if (gdal::is_gdal_raster_path(path)) return open_gdal_converted(path, std::nullopt, std::nullopt);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(DataError::from_io(IoError::from_os(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(DataError::message(fmt::format("{} is not a regular file", path)));
  auto ne = name_and_extension(path);
  const auto& e = ne.extension;
  auto side = auxxml_read(path);
  auto first_side_nodata = [&]() -> std::optional<double> {
    if (!side) return std::nullopt;
    std::optional<double> v;
    for (const auto& b : side->bands) {
      if (b.band == 0 || !b.nodata) continue;
      if (!v) v = b.nodata;
      else if (!(*v == *b.nodata)) return std::nullopt;
    }
    return v;
  }();
  auto read = [&](std::optional<double> side_nd) -> std::expected<RasterData, DataError> {
    if (e == "tif" || e == "tiff") return tiff::read_file(path, ne.name, side_nd);
    if (e == "png" || e == "jpg" || e == "jpeg") {
      uint64_t budget = decode_budget();
      if (static_cast<uint64_t>(st.st_size) > 4 * budget)
        return std::unexpected(DataError::message(
            ne.name + ": the picture is too large to open: save it as a TIFF, which is read at a reduced size"));
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      if (!in.good() && !in.eof()) return std::unexpected(DataError::from_io(IoError::from_os(EIO)));
      return picture::read_picture(bytes, ne.name);
    }
    if (e == "asc") {
      if (static_cast<uint64_t>(st.st_size) > 1'073'741'824ull)
        return std::unexpected(DataError::message("the ASCII grid is too large to open"));
      auto text = io::read_file_text(path);
      if (!text) return std::unexpected(DataError::from_io(IoError{text.error(), {}, false}));
      if (!utf8::is_valid(*text)) return std::unexpected(DataError::message("not a text file"));
      return ascii_grid::read(*text, ne.name, crs_from_prj(path), side_nd);
    }
    return std::unexpected(DataError::unsupported_file_type("." + e));
  };
  auto r = read(first_side_nodata);
  if (!r) return r;
  if (side) {
    std::optional<double> common;
    bool agree = true;
    for (const auto& b : side->bands) {
      if (b.band < 1 || b.band > r->bands.size() || !b.nodata) continue;
      if (!common) common = b.nodata;
      else if (*common != *b.nodata) agree = false;
    }
    if (!agree) common.reset();
    bool differ = common.has_value() != first_side_nodata.has_value() ||
                  (common && first_side_nodata && *common != *first_side_nodata);
    const auto& t = r->data_type;
    bool wide = t == "Int32" || t == "Int64" || t == "UInt32" || t == "UInt64" || t == "Float64";
    if (differ && !r->nodata && (e == "asc" || ((e == "tif" || e == "tiff") && wide))) {
      auto again = read(common);
      if (!again) return again;
      r = std::move(again);
    }
    apply_side_metadata(*r, *side, "its .aux.xml sidecar");
  }
  r->source_path = display_path(path);
  return r;
}

std::expected<RasterData, DataError> open_source(const std::string& path, const std::optional<std::string>& variable,
                                                 const std::optional<std::string>& crs_text) {
  if (zarr::is_store_folder(path)) return zarr::open_raster(path, variable.value_or(""), crs_text);
  if (gdal::is_gdal_raster_path(path)) return open_gdal_converted(path, variable, crs_text);
  return open_with_sidecars(path);
}

}  // namespace tolvane::data::raster

#include "data/formats/tiff/levels.hpp"

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/formats/tiff/directory.hpp"
#include "data/formats/tiff/georef.hpp"
#include "data/formats/tiff/read.hpp"

namespace tolvane::data::tiff {

namespace {

DataError fail(std::string reason) { return DataError::message("GeoTIFF: " + std::move(reason)); }

constexpr uint64_t kMaxTileSamples = 4'194'304, kMaxLevelTiles = 4'194'304, kMaxTiles = 8'388'608;

std::expected<LevelsResult, DataError> build(const TiffFile& file, bool first_is_palette) {
  const auto& dirs = file.directories();
  const Directory& d0 = dirs[0];
  auto geo = read_georeferencing(file, d0);
  if (!geo) return std::unexpected(geo.error());
  if (geo->affine || !geo->georeferenced) return ReadWhole{"a rotated image, or one without coordinates, is read whole"};
  CogLevels out;
  if (geo->crs) {
    out.crs = *geo->crs;
  } else if (geo->geographic_model) {
    out.crs = Crs::wgs84();
  } else if (geo->unrecognised_code) {
    return std::unexpected(fail(crs::unsupported_epsg_message(*geo->unrecognised_code)));
  } else if (geo->crs_note) {
    return std::unexpected(DataError::message(*geo->crs_note));
  } else {
    return std::unexpected(fail("the file's coordinate system isn't recognised"));
  }
  out.nodata = geo->nodata_exact;
  out.geotransform = {geo->origin_x, geo->origin_y, geo->cell_width, geo->cell_height};
  auto spp = file.get_uint(d0, 277).value_or(1);
  if (spp == 0 || spp > 65535) spp = 1;
  auto ph = file.get_uint(d0, 262).value_or(1);
  auto bits = file.get_uints(d0, 258);
  uint64_t b = bits && !bits->empty() ? (*bits)[0] : 8;
  auto compression = file.get_uint(d0, 259).value_or(1);
  auto type_name = [&](const char* t) { return fmt::format("{}({}) images are read whole", t, b); };
  if (ph == 5) return ReadWhole{type_name("CMYK")};
  if (ph == 8 || ph == 9 || ph == 10) return ReadWhole{type_name("Lab")};
  if (ph == 6 && compression != 7) return ReadWhole{type_name("YCbCr")};
  out.bands = spp;
  if ((ph == 2 || ph == 6) && spp == 3) {
    out.colours = raster::ColourModel::rgb(false);
  } else if (ph == 2 && spp == 4) {
    out.colours = raster::ColourModel::rgb(true);
  } else if (spp == 2) {
    auto extra = file.get_uints(d0, 338);
    if (extra && !extra->empty() && ((*extra)[0] == 1 || (*extra)[0] == 2)) out.colours = raster::ColourModel::grey_alpha();
  }
  out.planar = file.get_uint(d0, 284).value_or(1) == 2 && out.bands >= 2;
  const uint64_t per_pixel = out.planar ? 1 : out.bands;
  auto fmts = file.get_uints(d0, 339);
  uint64_t f = fmts && !fmts->empty() ? (*fmts)[0] : 1;
  out.data_type = f == 3 ? (b == 64 ? "Float64" : "Float32")
                  : f == 2 ? (b <= 8 ? "Int8" : b <= 16 ? "Int16" : "Int32")
                           : (b <= 8 ? "UInt8" : b <= 16 ? "UInt16" : "UInt32");
  if (out.colours.kind == raster::ColourModel::Kind::Grey && first_is_palette) {
    if (!d0.has(320)) {
      out.notes.push_back("it is a palette image with no colour table: drawn grey");
    } else if (auto map = file.require_uints(d0, 320); !map) {
      out.notes.push_back(fmt::format("its colour table doesn't decode ({}): it is left out", map.error().fmt()));
    } else if (auto table = palette_from_colormap(*map, static_cast<unsigned>(b))) {
      out.palette = *table;
      out.colours = raster::ColourModel::palette(*table);
    } else {
      out.notes.push_back(fmt::format(
          "its colour table has {} entries, short of the {} a palette of {}-bit pixels needs: it is left out",
          map->size(), 3 * (uint64_t{1} << std::min<uint64_t>(b, 16)), b));
    }
  }
  if (auto it = d0.entries.find(42112); it != d0.entries.end()) {
    if (auto t = file.get_ascii(d0, 42112)) {
      out.metadata = raster::gdal_metadata_read(*t);
    } else {
      out.notes.push_back(fmt::format("its GDAL metadata isn't text (type {}): band and class names are left out",
                                      it->second.type));
    }
  }
  uint64_t budget = kMaxTiles;
  for (size_t i = 0; i < dirs.size() && out.levels.size() < 32; ++i) {
    const Directory& d = dirs[i];
    if (auto st = file.get_uint(d, 254); st && (*st & 4)) continue;
    auto tw = file.get_uint(d, 322);
    if (!tw) {
      if (i == 0) return ReadWhole{"a GeoTIFF in strips is read whole"};
      break;
    }
    uint64_t th = file.get_uint(d, 323).value_or(*tw);
    if (*tw == 0 || th == 0 || *tw > kMaxTileSamples || th > kMaxTileSamples || *tw * th * per_pixel > kMaxTileSamples)
      return std::unexpected(fail(fmt::format("tiles of {} \u00d7 {} pixels", *tw, th)));
    uint64_t w = file.get_uint(d, 256).value_or(0), h = file.get_uint(d, 257).value_or(0);
    if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX)
      return std::unexpected(fail(fmt::format("an image of {} \u00d7 {} pixels", w, h)));
    uint64_t count = ((w + *tw - 1) / *tw) * ((h + th - 1) / th) * (out.planar ? out.bands : 1);
    if (count > kMaxLevelTiles || count > budget) return std::unexpected(fail(fmt::format("{} tiles is too many", count)));
    budget -= count;
    auto offs = file.require_uints(d, 324);
    if (!offs) return std::unexpected(offs.error());
    auto counts = file.require_uints(d, 325);
    if (!counts) return std::unexpected(counts.error());
    if (offs->size() < count || counts->size() < count)
      return std::unexpected(fail("the tile index is shorter than the image"));
    if (!out.levels.empty() && w >= out.levels.back().width) continue;
    offs->resize(count);
    counts->resize(count);
    out.levels.push_back({std::move(*offs), std::move(*counts), count, i, static_cast<uint32_t>(w),
                          static_cast<uint32_t>(h), static_cast<uint32_t>(*tw), static_cast<uint32_t>(th)});
  }
  if (out.levels.empty()) return ReadWhole{"no image"};
  return out;
}

}  // namespace

std::expected<LevelsResult, DataError> open_levels(std::shared_ptr<const ChunkMap> fetched) {
  auto reader = std::make_shared<CogByteReader>(std::move(fetched));
  auto source = open_source(reader);
  bool palette = source.first_is_palette();
  auto file = TiffFile::open(std::move(source));
  std::expected<LevelsResult, DataError> r = file ? build(*file, palette) : std::unexpected(file.error());
  // Directories and tag values are read leniently, so any read that missed
  // may have cut the pyramid short: ask for the bytes whatever was found.
  if (auto missing = reader->first_missing()) return NeedMoreBytes{*missing};
  return r;
}

std::expected<TileCells, DataError> read_tile(const std::shared_ptr<const ChunkMap>& fetched, const CogLevels& levels,
                                              uint64_t level, uint32_t tile, std::vector<uint8_t> tile_bytes) {
  if (level >= levels.levels.size()) return std::unexpected(fail("no such level"));
  const CogLevel& l = levels.levels[level];
  if (tile >= l.tile_count) return std::unexpected(fail("no such tile"));
  auto map = std::make_shared<ChunkMap>(*fetched);
  map->chunks[l.tile_offsets[tile]] = std::make_shared<const std::vector<uint8_t>>(std::move(tile_bytes));
  auto reader = std::make_shared<CogByteReader>(map);
  auto file = TiffFile::open(open_source(reader));
  if (!file) return std::unexpected(file.error());
  auto info = image_info(*file, l.directory);
  if (!info) return std::unexpected(info.error());
  auto chunk = decode_chunk(*file, *info, tile);
  if (!chunk) return std::unexpected(chunk.error());
  return tile_cells(*info, *chunk, tile, levels.nodata);
}

raster::GeoTransform level_transform(const raster::GeoTransform& base, uint32_t bw, uint32_t bh, uint32_t lw,
                                     uint32_t lh) {
  return {base.origin_x, base.origin_y, base.cell_width * bw / std::max<uint32_t>(lw, 1),
          base.cell_height * bh / std::max<uint32_t>(lh, 1)};
}

}  // namespace tolvane::data::tiff

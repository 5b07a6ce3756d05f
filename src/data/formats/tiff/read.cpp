#include "data/formats/tiff/read.hpp"

#include <cmath>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/formats/tiff/decode.hpp"
#include "data/formats/tiff/directory.hpp"
#include "data/formats/tiff/georef.hpp"
#include "data/raster/cells.hpp"
#include "data/raster/resample.hpp"
#include "data/raster/side_metadata.hpp"

namespace tolvane::data::tiff {

namespace {

DataError fail(std::string reason) { return DataError::message("GeoTIFF: " + std::move(reason)); }

uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

bool fits(const ImageInfo& in, uint64_t budget) {
  uint64_t samples = sat_mul(sat_mul(in.width, in.height), in.samples_per_pixel);
  uint64_t bytes = sat_mul(samples, static_cast<uint64_t>(in.bytes_per_sample()));
  return samples <= budget && (budget >= (uint64_t{1} << 62) || bytes <= 4 * budget);
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::optional<std::vector<uint32_t>> palette_from_colormap(const std::vector<uint64_t>& v, unsigned bits) {
  size_t n = size_t{1} << std::min(bits, 16u);
  if (v.size() < 3 * n) return std::nullopt;
  std::vector<uint32_t> t(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = static_cast<uint32_t>((v[i] & 0xFFFF) / 257), g = static_cast<uint32_t>((v[n + i] & 0xFFFF) / 257),
             b = static_cast<uint32_t>((v[2 * n + i] & 0xFFFF) / 257);
    t[i] = r + g * 256 + b * 65536 + 255u * 16777216u;
  }
  return t;
}

std::expected<raster::RasterData, DataError> read(TiffByteSource source, const std::string& name,
                                                  const ReadOptions& opt) {
  const bool first_is_palette = source.first_is_palette();
  auto file = TiffFile::open(std::move(source));
  if (!file) return std::unexpected(file.error());
  const uint64_t budget = opt.cell_budget ? opt.cell_budget : raster::decode_budget();
  auto base = image_info(*file, 0);
  if (!base) return std::unexpected(base.error());
  auto geo = read_georeferencing(*file, file->directories()[0]);
  if (!geo) return std::unexpected(geo.error());

  // The file's own band names and classes, applied once the raster is built.
  std::optional<raster::SideMetadata> gdal_metadata;
  {
    const Directory& d0 = file->directories()[0];
    if (auto it = d0.entries.find(42112); it != d0.entries.end()) {
      if (auto t = file->get_ascii(d0, 42112)) {
        gdal_metadata = raster::gdal_metadata_read(*t);
      } else if (it->second.type != 2) {
        raster::SideMetadata note;
        note.notes.push_back(fmt::format("it isn't text (type {}): band and class names are left out", it->second.type));
        gdal_metadata = std::move(note);
      } else {
        raster::SideMetadata note;
        note.notes.push_back("it doesn't decode (its value lies outside the file): band and class names are left out");
        gdal_metadata = std::move(note);
      }
    }
  }

  NodataExact decode_nodata = geo->nodata_exact;
  if (!(decode_nodata.present && std::isfinite(decode_nodata.real))) {
    decode_nodata = opt.nodata_override ? NodataExact::from_double(*opt.nodata_override) : NodataExact{};
  }

  // Which image: the full one when it fits, else the larger of the best
  // overview and the smallest decimation that fits.
  ImageInfo chosen = *base;
  uint32_t step = 1;
  bool reduced = false;
  if (!fits(*base, budget)) {
    std::optional<ImageInfo> best;
    for (size_t i = 1; i < file->directories().size(); ++i) {
      if (auto st = file->get_uint(file->directories()[i], 254); st && (*st & 4)) continue;
      auto ov = image_info(*file, i);
      if (!ov || !fits(*ov, budget)) continue;
      if (!best || uint64_t{ov->width} * ov->height > uint64_t{best->width} * best->height) best = std::move(*ov);
    }
    std::optional<uint32_t> g;
    for (uint64_t s = 2; s <= 1048576; s *= 2) {
      if (sat_mul(sat_mul(ceil_div(base->width, s), ceil_div(base->height, s)), base->samples_per_pixel) <= budget) {
        g = static_cast<uint32_t>(s);
        break;
      }
    }
    if (!g && !best)
      return std::unexpected(fail(fmt::format("{} \u00d7 {} pixels is too large to open", base->width, base->height)));
    if (best && (!g || uint64_t{best->width} * best->height >= ceil_div(base->width, *g) * ceil_div(base->height, *g))) {
      chosen = std::move(*best);
    } else {
      step = *g;
    }
    reduced = true;
  }

  // How the bands are shown.
  raster::ColourModel colours;
  std::optional<std::string> colour_note;
  const uint16_t spp = chosen.samples_per_pixel;
  const uint16_t ph = chosen.photometric;
  auto extra = file->get_uints(file->directories()[chosen.directory], 338);
  bool extra_alpha = extra && !extra->empty() && ((*extra)[0] == 1 || (*extra)[0] == 2);
  if (ph == 5) return std::unexpected(fail(fmt::format("CMYK({}) images aren't supported", chosen.bits)));
  if (ph == 8 || ph == 9 || ph == 10)
    return std::unexpected(fail(fmt::format("Lab({}) images aren't supported", chosen.bits)));
  if (ph == 6 && chosen.compression != 7)
    return std::unexpected(fail(fmt::format("YCbCr({}) images aren't supported", chosen.bits)));
  if (spp == 1 && (ph == 0 || ph == 1 || ph == 3)) {
    if (first_is_palette) {
      const Directory& d = file->directories()[chosen.directory];
      if (!d.has(320)) {
        colour_note = "it is a palette image with no colour table: drawn grey";
      } else if (auto map = file->require_uints(d, 320); !map) {
        colour_note = fmt::format("its colour table doesn't decode ({}): it is left out", map.error().fmt());
      } else if (auto table = palette_from_colormap(*map, chosen.bits)) {
        colours = raster::ColourModel::palette(std::move(*table));
      } else {
        colour_note = fmt::format(
            "its colour table has {} entries, short of the {} a palette of {}-bit pixels needs: it is left out",
            map->size(), 3 * (uint64_t{1} << std::min<unsigned>(chosen.bits, 16)), chosen.bits);
      }
    }
  } else if ((ph == 2 || ph == 6) && spp == 3) {
    colours = raster::ColourModel::rgb(false);
  } else if (ph == 2 && spp == 4) {
    colours = raster::ColourModel::rgb(true);
  } else if (spp == 2 && extra_alpha) {
    colours = raster::ColourModel::grey_alpha();
  }

  auto decoded = decode_bands(*file, chosen, step, decode_nodata, opt.threads);
  if (!decoded) return std::unexpected(decoded.error());

  uint32_t out_w = decoded->width, out_h = decoded->height;
  raster::GeoTransform t;
  std::vector<std::vector<float>> bands = std::move(decoded->bands);
  Crs crs = Crs::wgs84();
  std::vector<std::string> crs_notes = geo->notes;
  if (!geo->georeferenced) {
    t = raster::unreferenced_placement(out_w, out_h);
  } else {
    double sx = step, sy = step;
    if (chosen.directory != 0) {
      sx = static_cast<double>(base->width) / std::max<uint32_t>(out_w, 1);
      sy = static_cast<double>(base->height) / std::max<uint32_t>(out_h, 1);
    }
    t = {geo->origin_x, geo->origin_y, geo->cell_width * sx, geo->cell_height * sy};
    if (geo->affine) {
      auto af = *geo->affine;
      af[1] *= sx;
      af[4] *= sx;
      af[2] *= sy;
      af[5] *= sy;
      auto nu = raster::resample_north_up(std::move(bands), out_w, out_h, af, budget);
      if (!nu) return std::unexpected(nu.error());
      bands = std::move(nu->bands);
      out_w = nu->width;
      out_h = nu->height;
      t = nu->transform;
    }
    if (geo->crs) {
      crs = *geo->crs;
    } else {
      double x0 = t.origin_x, x1 = x0 + out_w * t.cell_width, y0 = t.origin_y, y1 = y0 + out_h * t.cell_height;
      bool degrees = std::abs(x0) <= 180 && std::abs(x1) <= 180 && std::abs(y0) <= 90 && std::abs(y1) <= 90;
      if (geo->unrecognised_code) {
        return std::unexpected(fail(crs::unsupported_epsg_message(*geo->unrecognised_code)));
      } else if (geo->crs_note && !degrees) {
        return std::unexpected(DataError::message(*geo->crs_note));
      } else if (!degrees && !geo->geographic_model) {
        return std::unexpected(fail("the file's coordinate system isn't recognised"));
      }
      // Never placed in WGS 84 without a word when the file said otherwise.
      if (geo->crs_note) {
        std::string_view why = *geo->crs_note;
        if (why.starts_with("GeoTIFF: ")) why.remove_prefix(9);
        crs_notes.push_back(fmt::format("{}: its coordinates are read as longitude/latitude (WGS 84)", why));
      }
    }
  }
  auto r = raster::RasterData::from_cells(name, out_w, out_h, std::move(bands), t, crs, geo->nodata,
                                          std::move(colours), decoded->type_word);
  if (!r) return std::unexpected(r.error());
  if (!geo->georeferenced) r->georeferenced = false;
  if (reduced) r->reduced_from = std::pair{base->width, base->height};
  bool any = false;
  for (uint64_t c : decoded->inexact) any = any || c != 0;
  if (any) r->decode_counts = decoded->inexact;
  if (geo->georeferenced)
    for (auto& n : crs_notes) r->notes.push_back(std::move(n));
  if (colour_note && r->colours.kind == raster::ColourModel::Kind::Grey) r->notes.push_back(*colour_note);
  if (gdal_metadata) raster::apply_side_metadata(*r, *gdal_metadata, "its GDAL metadata");
  return r;
}

std::expected<raster::RasterData, DataError> read_file(const std::string& path, const std::string& name,
                                                       std::optional<double> nodata_override) {
  auto reader = open_file_reader(path);
  if (!reader) return std::unexpected(fail(reader.error().fmt()));
  ReadOptions o;
  o.nodata_override = nodata_override;
  return read(open_source(std::move(*reader)), name, o);
}

std::expected<raster::RasterData, DataError> read_bytes(std::span<const uint8_t> bytes, const std::string& name) {
  ReadOptions o;
  o.threads = 1;
  return read(open_source(memory_reader(bytes)), name, o);
}

}  // namespace tolvane::data::tiff

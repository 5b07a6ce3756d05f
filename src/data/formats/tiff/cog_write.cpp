
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "data/formats/tiff/codecs.hpp"
#include "data/formats/tiff/geokeys_out.hpp"
#include "data/formats/tiff/georef.hpp"
#include "data/formats/tiff/layout.hpp"
#include "data/formats/tiff/write.hpp"
#include "data/io/atomic_write.hpp"
#include "data/raster/band_metadata.hpp"

namespace tolvane::data::tiff {

namespace {

constexpr uint32_t kTile = 512;

DataError fail(std::string reason) { return DataError::message("COG: " + std::move(reason)); }

bool whole_in(double v, double lo, double hi) { return std::isfinite(v) && std::trunc(v) == v && v >= lo && v <= hi; }

enum class Type { U8, U16, F32 };

struct Plan {
  std::vector<size_t> bands;
  Type type = Type::F32;
  uint16_t photometric = 1;
  std::vector<uint32_t> palette;
  bool alpha = false;
  size_t alpha_pos = 0;
  std::optional<uint32_t> int_nodata;
  bool take_pixel = false;
};

bool byte_band(const raster::RasterData& r, const raster::RasterBand& b) {
  if (r.nodata && !whole_in(*r.nodata, 0, 255)) return false;
  if (b.stats.count == 0) return true;
  return b.stats.min >= 0 && b.stats.max <= 255 && (b.stats.distinct.has_value() || r.data_type == "UInt8");
}

std::optional<Type> common_type(const raster::RasterData& r, const std::vector<size_t>& set) {
  bool bytes = true;
  for (size_t i : set) bytes = bytes && byte_band(r, r.bands[i]);
  if (bytes) return Type::U8;
  if (r.data_type != "UInt16") return std::nullopt;
  if (r.nodata && !whole_in(*r.nodata, 0, 65535)) return std::nullopt;
  for (size_t i : set) {
    const auto& s = r.bands[i].stats;
    if (s.count != 0 && !(s.min >= 0 && s.max <= 65535)) return std::nullopt;
  }
  return Type::U16;
}

bool has_empty(const raster::RasterData& r, size_t band) {
  return r.bands[band].stats.count < uint64_t{r.width} * r.height;
}

std::optional<uint32_t> int_nodata_for(const raster::RasterData& r, Type t) {
  double hi = t == Type::U8 ? 255 : 65535;
  if (r.nodata && whole_in(*r.nodata, 0, hi)) return static_cast<uint32_t>(*r.nodata);
  return std::nullopt;
}

std::expected<Plan, DataError> make_plan(const raster::RasterData& r, size_t band) {
  Plan p;
  using K = raster::ColourModel::Kind;
  if (r.colours.kind == K::GreyAlpha && r.bands.size() >= 2) {
    p.bands = {0, 1};
    p.alpha = true;
    p.alpha_pos = 1;
    p.type = common_type(r, p.bands).value_or(Type::F32);
    if (p.type != Type::F32) p.int_nodata = int_nodata_for(r, p.type);
  } else if (r.colours.kind == K::Rgb && r.bands.size() >= 3) {
    p.bands = {0, 1, 2};
    p.photometric = 2;
    bool alpha = r.bands.size() > 3 && r.colours.alpha;
    auto t = common_type(r, p.bands);
    if (alpha) {
      p.alpha = true;
      p.alpha_pos = 3;
      p.bands.push_back(3);
      if (t && common_type(r, {3}) != t) t.reset();
    }
    if (t) {
      bool empty = has_empty(r, 0) || has_empty(r, 1) || has_empty(r, 2);
      auto nd = int_nodata_for(r, *t);
      if (!empty || alpha || nd) {
        p.type = *t;
        p.int_nodata = nd;
      }
    }
  } else if (r.colours.kind == K::Palette && !r.bands.empty()) {
    if (!byte_band(r, r.bands[0]))
      return std::unexpected(fail("a palette raster's indexes must be whole numbers from 0 to 255 to keep its colour table"));
    p.bands = {0};
    p.type = Type::U8;
    p.photometric = 3;
    p.palette = r.colours.table;
    p.take_pixel = true;
    if (auto nd = int_nodata_for(r, Type::U8)) {
      p.int_nodata = nd;
    } else if (has_empty(r, 0)) {
      std::vector<bool> used(256, false);
      if (r.bands[0].stats.distinct)
        for (int64_t v : *r.bands[0].stats.distinct)
          if (v >= 0 && v <= 255) used[static_cast<size_t>(v)] = true;
      for (uint32_t i = 0; i < 256 && !p.int_nodata; ++i)
        if (!used[i]) p.int_nodata = i;
      if (!p.int_nodata)
        return std::unexpected(fail("the palette's 256 indexes are all used, so none is left for the cells with no value"));
    }
  } else {
    if (band >= r.bands.size()) return std::unexpected(fail(fmt::format("the raster has no band {}", band + 1)));
    p.bands = {band};
    const auto& b = r.bands[band];
    bool empty = has_empty(r, band);
    if (byte_band(r, b) && r.data_type == "UInt8" && (int_nodata_for(r, Type::U8) || !empty)) {
      p.type = Type::U8;
      p.int_nodata = int_nodata_for(r, Type::U8);
    } else if (common_type(r, {band}) == Type::U16 && (int_nodata_for(r, Type::U16) || !empty)) {
      p.type = Type::U16;
      p.int_nodata = int_nodata_for(r, Type::U16);
    }
    p.take_pixel = b.stats.distinct && b.stats.distinct->size() < 65;
  }
  return p;
}

struct Level {
  uint32_t factor, width, height, across, down;
};

// Where the file's bytes go: a vector or a file written at offsets.
struct Sink {
  std::function<std::expected<void, DataError>(uint64_t, std::span<const uint8_t>)> write_at;
};

std::expected<void, DataError> write_cog_to(const raster::RasterData& r, size_t band, Sink& sink) {
  if (!r.georeferenced)
    return std::unexpected(fail(fmt::format("{} has no coordinates: georeference it first (raster.georeference)", r.name)));
  if (r.cell_width < 0 || r.cell_height > 0) return std::unexpected(fail("only north-up rasters can be exported for now"));
  auto plan = make_plan(r, band);
  if (!plan) return std::unexpected(plan.error());
  auto keys = geokeys_from_proj(r.crs);
  if (!keys) return std::unexpected(keys.error());
  for (size_t b : plan->bands)
    if (r.bands[b].cells.size() != uint64_t{r.width} * r.height)
      return std::unexpected(fail("a band holds fewer cells than the raster's size"));

  std::vector<Level> levels{{1, r.width, r.height, (r.width + kTile - 1) / kTile, (r.height + kTile - 1) / kTile}};
  while (std::max(levels.back().width, levels.back().height) > kTile) {
    if (levels.size() >= 32) return std::unexpected(fail("too many overviews"));
    Level l = levels.back();
    l.factor *= 2;
    l.width -= l.width / 2;
    l.height -= l.height / 2;
    l.across = (l.width + kTile - 1) / kTile;
    l.down = (l.height + kTile - 1) / kTile;
    levels.push_back(l);
  }
  const int spp = static_cast<int>(plan->bands.size());
  const int bps = plan->type == Type::U8 ? 1 : plan->type == Type::U16 ? 2 : 4;
  uint64_t tiles = 0;
  for (const Level& l : levels) tiles += uint64_t{l.across} * l.down;
  uint64_t estimate = tiles * static_cast<uint64_t>(spp * bps) * 262144;
  estimate += estimate / 512 + 64 * tiles;
  const bool big = estimate > 4'293'918'718ull;

  // Directories with placeholder tile tables.
  std::vector<std::vector<OutTag>> dirs;
  for (size_t li = 0; li < levels.size(); ++li) {
    const Level& l = levels[li];
    uint64_t n = uint64_t{l.across} * l.down;
    std::vector<OutTag> t;
    if (li > 0) t.push_back(long_tag(254, {1}));
    t.push_back(long_tag(256, {l.width}));
    t.push_back(long_tag(257, {l.height}));
    t.push_back(short_tag(258, std::vector<uint16_t>(spp, static_cast<uint16_t>(bps * 8))));
    t.push_back(short_tag(259, {8}));
    t.push_back(short_tag(262, {plan->photometric}));
    t.push_back(short_tag(277, {static_cast<uint16_t>(spp)}));
    t.push_back(short_tag(284, {1}));
    if (plan->photometric == 3) {
      std::vector<uint16_t> map(768, 0);
      for (size_t i = 0; i < std::min<size_t>(256, plan->palette.size()); ++i) {
        uint32_t e = plan->palette[i];
        map[i] = static_cast<uint16_t>((e & 0xFF) * 257);
        map[256 + i] = static_cast<uint16_t>(((e >> 8) & 0xFF) * 257);
        map[512 + i] = static_cast<uint16_t>(((e >> 16) & 0xFF) * 257);
      }
      t.push_back(short_tag(320, map));
    }
    t.push_back(long_tag(322, {kTile}));
    t.push_back(long_tag(323, {kTile}));
    if (big) {
      t.push_back(long8_tag(324, std::vector<uint64_t>(n, 0)));
      t.push_back(long8_tag(325, std::vector<uint64_t>(n, 0)));
    } else {
      t.push_back(long_tag(324, std::vector<uint32_t>(n, 0)));
      t.push_back(long_tag(325, std::vector<uint32_t>(n, 0)));
    }
    if (plan->alpha) t.push_back(short_tag(338, {2}));
    t.push_back(short_tag(339, std::vector<uint16_t>(spp, plan->type == Type::F32 ? 3 : 1)));
    if (li == 0) {
      t.push_back(double_tag(33550, {std::abs(r.cell_width), std::abs(r.cell_height), 0}));
      t.push_back(double_tag(33922, {0, 0, 0, r.origin_x, r.origin_y, 0}));
      t.push_back(short_tag(34735, keys->directory));
      if (!keys->doubles.empty()) t.push_back(double_tag(34736, keys->doubles));
      if (!keys->ascii.empty()) t.push_back(ascii_tag(34737, keys->ascii));
      if (auto md = raster::band_metadata_text(r, plan->bands)) t.push_back(ascii_tag(42112, *md));
      std::optional<std::string> nodata_text;
      if (!plan->alpha) {
        if (plan->type == Type::F32) {
          if (r.nodata) {
            nodata_text = plain_number(*r.nodata);
          } else {
            for (size_t b : plan->bands)
              if (has_empty(r, b)) nodata_text = "nan";
          }
        } else if (plan->int_nodata) {
          nodata_text = fmt::format("{}", *plan->int_nodata);
        }
      }
      if (nodata_text) t.push_back(ascii_tag(42113, *nodata_text));
    }
    dirs.push_back(std::move(t));
  }
  std::vector<uint8_t> head;
  if (big) {
    head = {'I', 'I', 43, 0, 8, 0, 0, 0};
    put_le(head, 16, 8);
  } else {
    head = {'I', 'I', 42, 0};
    put_le(head, 8, 4);
  }
  auto laid = lay_out(dirs, head.size(), big);
  head.insert(head.end(), laid.bytes.begin(), laid.bytes.end());
  while (head.size() % 8) head.push_back(0);
  if (auto w = sink.write_at(0, head); !w) return w;

  // Tiles: the smallest overview first, the full image last.
  const int field = big ? 8 : 4;
  std::optional<float> nd32;
  if (r.nodata) nd32 = static_cast<float>(*r.nodata);
  const float empty_f32 = nd32 ? *nd32 : std::numeric_limits<float>::quiet_NaN();
  std::vector<uint8_t> tile(size_t{kTile} * kTile * spp * bps);
  std::vector<double> acc(spp), weight(spp);
  uint64_t pos = head.size();
  for (size_t li = levels.size(); li-- > 0;) {
    const Level& l = levels[li];
    const bool take = plan->take_pixel || l.factor == 1;
    for (uint32_t tb = 0; tb < l.down; ++tb) {
      for (uint32_t ta = 0; ta < l.across; ++ta) {
        for (uint32_t j = 0; j < kTile; ++j) {
          for (uint32_t i = 0; i < kTile; ++i) {
            uint64_t lx = uint64_t{ta} * kTile + i, ly = uint64_t{tb} * kTile + j;
            std::fill(acc.begin(), acc.end(), std::numeric_limits<double>::quiet_NaN());
            if (lx < l.width && ly < l.height) {
              uint64_t c0 = lx * l.factor, r0 = ly * l.factor;
              uint64_t c1 = std::min<uint64_t>(r.width, c0 + l.factor), r1 = std::min<uint64_t>(r.height, r0 + l.factor);
              auto usable = [&](float v) { return std::isfinite(v) && (plan->alpha || !(nd32 && v == *nd32)); };
              if (take) {
                uint64_t cell = (r0 + (r1 - r0) / 2) * r.width + c0 + (c1 - c0) / 2;
                for (int k = 0; k < spp; ++k) {
                  float v = r.bands[plan->bands[k]].cells[cell];
                  if (usable(v)) acc[k] = v;
                }
              } else {
                std::fill(weight.begin(), weight.end(), 0.0);
                std::vector<double>& sum = acc;
                std::fill(sum.begin(), sum.end(), 0.0);
                for (uint64_t y = r0; y < r1; ++y)
                  for (uint64_t x = c0; x < c1; ++x) {
                    uint64_t cell = y * r.width + x;
                    double a = 1;
                    if (plan->alpha) {
                      float av = r.bands[plan->bands[plan->alpha_pos]].cells[cell];
                      a = std::isfinite(av) ? av : 0;
                    }
                    for (int k = 0; k < spp; ++k) {
                      float v = r.bands[plan->bands[k]].cells[cell];
                      if (!usable(v)) continue;
                      double w = (plan->alpha && static_cast<size_t>(k) != plan->alpha_pos) ? a : 1;
                      sum[k] += v * w;
                      weight[k] += w;
                    }
                  }
                for (int k = 0; k < spp; ++k)
                  acc[k] = weight[k] > 0 ? sum[k] / weight[k] : std::numeric_limits<double>::quiet_NaN();
              }
              if (plan->alpha) {
                for (int k = 0; k < spp; ++k)
                  if (static_cast<size_t>(k) != plan->alpha_pos && std::isnan(acc[k])) acc[plan->alpha_pos] = 0;
              }
            }
            uint8_t* px = tile.data() + (size_t{j} * kTile + i) * spp * bps;
            for (int k = 0; k < spp; ++k) {
              double v = acc[k];
              if (plan->type == Type::F32) {
                float f = std::isnan(v) ? empty_f32 : static_cast<float>(v);
                std::memcpy(px + k * 4, &f, 4);
              } else {
                double hi = plan->type == Type::U8 ? 255 : 65535;
                uint32_t u = std::isnan(v) ? plan->int_nodata.value_or(0)
                                           : static_cast<uint32_t>(std::clamp(std::round(v), 0.0, hi));
                if (plan->type == Type::U8) {
                  px[k] = static_cast<uint8_t>(u);
                } else {
                  px[k * 2] = static_cast<uint8_t>(u);
                  px[k * 2 + 1] = static_cast<uint8_t>(u >> 8);
                }
              }
            }
          }
        }
        auto z = deflate_bytes(tile, 6);
        if (z.empty()) return std::unexpected(fail("a tile couldn't be compressed"));
        if (!big && pos + z.size() > UINT32_MAX) return std::unexpected(fail("the file is too large for classic TIFF"));
        uint64_t index = uint64_t{tb} * l.across + ta;
        patch_le(head, laid.value_at[li][324] + index * field, pos, field);
        patch_le(head, laid.value_at[li][325] + index * field, z.size(), field);
        if (auto w = sink.write_at(pos, z); !w) return w;
        pos += z.size();
      }
    }
  }
  return sink.write_at(0, head);
}

}  // namespace

std::expected<void, DataError> check_exportable(const raster::RasterData& r, size_t band) {
  auto plan = make_plan(r, band);
  if (!plan) return std::unexpected(plan.error());
  return {};
}

std::expected<size_t, DataError> exported_band_count(const raster::RasterData& r, size_t band) {
  auto plan = make_plan(r, band);
  if (!plan) return std::unexpected(plan.error());
  return plan->bands.size();
}

std::expected<std::vector<uint8_t>, DataError> write_cog(const raster::RasterData& r, size_t band) {
  std::vector<uint8_t> out;
  Sink sink{[&](uint64_t at, std::span<const uint8_t> bytes) -> std::expected<void, DataError> {
    if (out.size() < at + bytes.size()) out.resize(at + bytes.size());
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
    return {};
  }};
  if (auto w = write_cog_to(r, band, sink); !w) return std::unexpected(w.error());
  return out;
}

std::expected<void, DataError> write_cog_file(const raster::RasterData& r, size_t band,
                                              const std::filesystem::path& target) {
  // Offsets are patched after the data is laid out, so the file is written at
  // positions; the atomic writer keeps a replaced file's permissions and writes
  // through a link at the target.
  auto w = io::write_atomically_at<DataError>(target, [&](int fd) -> std::expected<void, DataError> {
    Sink sink{[&](uint64_t at, std::span<const uint8_t> bytes) -> std::expected<void, DataError> {
      if (auto put = io::write_at(fd, at, bytes); !put) return std::unexpected(fail(put.error().message));
      return {};
    }};
    return write_cog_to(r, band, sink);
  });
  if (!w) {
    if (w.error().index() == 1) return std::unexpected(std::get<1>(std::move(w.error())));
    return std::unexpected(fail(std::get<0>(w.error()).message));
  }
  return {};
}

}  // namespace tolvane::data::tiff

// GeoKeys a reader can't fully honour are reported, never read silently as
// metres or as WGS 84: a user-defined model without its projection, and a
// linear unit no EPSG code describes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/formats/tiff/read.hpp"

namespace tolvane::data {
namespace raster_georef_keys_test {

// A 2 x 2 grey GeoTIFF with the given GeoKeys, placed by a tiepoint at
// (x, y) and cells of `cell` units.
std::vector<uint8_t> keyed_tiff(const std::vector<uint16_t>& keys, double x, double y, double cell) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  auto f64 = [&](double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
  };
  const uint32_t strip_at = 8;
  b.insert(b.end(), {1, 2, 3, 4});
  const uint32_t scale_at = static_cast<uint32_t>(b.size());
  for (double v : {cell, cell, 0.0}) f64(v);
  const uint32_t tie_at = static_cast<uint32_t>(b.size());
  for (double v : {0.0, 0.0, 0.0, x, y, 0.0}) f64(v);
  const uint32_t keys_at = static_cast<uint32_t>(b.size());
  for (uint16_t k : keys) u16(k);
  const uint32_t ifd = static_cast<uint32_t>(b.size());
  std::memcpy(b.data() + 4, &ifd, 4);
  const uint32_t entries[][4] = {{256, 3, 1, 2},        {257, 3, 1, 2},         {258, 3, 1, 8},
                                 {259, 3, 1, 1},        {262, 3, 1, 1},         {273, 4, 1, strip_at},
                                 {277, 3, 1, 1},        {278, 3, 1, 2},         {279, 4, 1, 4},
                                 {33550, 12, 3, scale_at}, {33922, 12, 6, tie_at},
                                 {34735, 3, static_cast<uint32_t>(keys.size()), keys_at}};
  u16(static_cast<uint16_t>(std::size(entries)));
  for (const auto& e : entries) {
    u16(static_cast<uint16_t>(e[0]));
    u16(static_cast<uint16_t>(e[1]));
    u32(e[2]);
    if (e[1] == 3 && e[2] == 1) {
      u16(static_cast<uint16_t>(e[3]));
      u16(0);
    } else {
      u32(e[3]);
    }
  }
  u32(0);
  return b;
}

bool has_note(const raster::RasterData& r, const std::string& part) {
  for (const auto& n : r.notes)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

TEST(GeoKeysReported, UserDefinedModelWithoutItsProjection) {
  // Model type 32767 with only a geographic code: the keys don't give the projection.
  const std::vector<uint16_t> keys = {1, 1, 0, 3, 1024, 0, 1, 32767, 1025, 0, 1, 1, 2048, 0, 1, 4326};
  auto metres = tiff::read_bytes(keyed_tiff(keys, 460000, 5900000, 7000), "m");
  ASSERT_FALSE(metres);
  EXPECT_EQ(metres.error().fmt(), "GeoTIFF: the file's own projection isn't described in its keys");
  // Corners that read as degrees are placed in WGS 84, with a word about it.
  auto degrees = tiff::read_bytes(keyed_tiff(keys, 10, 50, 0.5), "d");
  ASSERT_TRUE(degrees) << degrees.error().fmt();
  EXPECT_EQ(degrees->crs, Crs::wgs84());
  EXPECT_TRUE(has_note(*degrees, "the file's own projection isn't described in its keys: its coordinates are read as "
                                 "longitude/latitude (WGS 84)"));
}

TEST(GeoKeysReported, LinearUnitsWithoutAKnownSize) {
  // Transverse Mercator on WGS 84 in a unit code that is no length (9101 is the radian),
  // then in a user-defined unit without ProjLinearUnitSizeGeoKey.
  for (uint16_t unit : {uint16_t{9101}, uint16_t{32767}}) {
    SCOPED_TRACE(unit);
    const std::vector<uint16_t> keys = {1,    1, 0, 6,    1024, 0, 1, 1,    1025, 0, 1, 1,   2048, 0, 1, 4326,
                                        3072, 0, 1, 32767, 3075, 0, 1, 1,   3076, 0, 1, unit};
    auto r = tiff::read_bytes(keyed_tiff(keys, 500000, 4000000, 30), "u");
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_FALSE(r->is_geographic());
    EXPECT_TRUE(has_note(*r, "its coordinates are read as metres")) << (r->notes.empty() ? "" : r->notes[0]);
  }
}

}  // namespace raster_georef_keys_test
}  // namespace tolvane::data

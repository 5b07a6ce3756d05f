// Inputs the fuzz targets (fuzz/) found misread, each cut down to what shows
// the fault. The fuzz targets also replay them from fuzz/corpus/.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data/db/postgis/connection.hpp"
#include "data/db/url.hpp"
#include "data/formats/geojson/in_place.hpp"
#include "data/formats/tiff/read.hpp"

namespace tolvane::data {
namespace {

// A collection whose text holds the word "CityObjects" (a name, a value, or
// junk in coordinates) is still a GeoJSON collection: the in-memory scan
// reads it as the streamed scan does, instead of refusing it as CityJSON.
TEST(FuzzRegressions, GeoJsonScansAgreeOnTextMentioningCityObjects) {
  const std::string_view cases[] = {
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"CityObjects":1},"geometry":{"type":"Point","coordinates":[4.9,52.37]}}]})",
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"source":"CityObjects"},"geometry":null}]})",
      R"({"type":"GeometryCollection","geometries":[{"type":"LineString","coordinates":[[-0.13,51.5],"CityObjects"]}]})",
  };
  for (std::string_view text : cases) {
    auto whole = geojson::scan_collection_text(text);
    auto streamed = geojson::scan_collection_stream(text);
    ASSERT_TRUE(whole) << text << ": " << whole.error().fmt();
    ASSERT_TRUE(streamed) << text;
    EXPECT_EQ(whole->collection, streamed->collection) << text;
    EXPECT_EQ(whole->entries.size(), streamed->entries.size()) << text;
    EXPECT_EQ(whole->fields, streamed->fields) << text;
  }
  auto named = geojson::scan_collection_text(cases[0]);
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->collection);
  EXPECT_EQ(named->points, 1u);
}

// A little-endian TIFF of one 4 x 4 grey strip whose byte count is given;
// `offset_count` is the count the StripOffsets tag claims.
// With `jpeg`, the strip claims JPEG compression and carries an empty
// JPEGTables tag.
std::vector<uint8_t> grey_tiff(uint32_t strip_bytes, uint32_t offset_count = 1, bool jpeg = false) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  std::vector<std::array<uint16_t, 2>> tags = {{256, 4}, {257, 4}, {258, 8}, {259, uint16_t(jpeg ? 7 : 1)}, {262, 1},
                                               {273, 0}, {277, 1}, {278, 4}, {279, 0}};
  if (jpeg) tags.push_back({347, 0});
  u16(uint16_t(tags.size()));
  uint32_t data_at = uint32_t(8 + 2 + 12 * tags.size() + 4);
  for (const auto& t : tags) {
    u16(t[0]);
    u16(t[0] == 273 || t[0] == 279 ? 4 : t[0] == 347 ? 7 : 3);
    u32(t[0] == 273 ? offset_count : t[0] == 347 ? 0 : 1);
    u32(t[0] == 273 ? data_at : t[0] == 279 ? strip_bytes : t[1]);
  }
  u32(0);
  b.resize(b.size() + 16, 7);
  return b;
}

// A strip of zero bytes or a tag of zero values (reads and copies of nothing
// into empty buffers) give an error or a raster, never undefined behaviour;
// 16 bytes read as they are.
TEST(FuzzRegressions, TiffEmptyStripsAndTagsReadCleanly) {
  auto empty = tiff::read_bytes(grey_tiff(0), "empty");
  if (!empty) {
    EXPECT_FALSE(empty.error().fmt().empty());
  }
  // A tag that holds no values at all is an error, not a copy of nothing.
  auto no_offsets = tiff::read_bytes(grey_tiff(16, 0), "no offsets");
  ASSERT_FALSE(no_offsets);
  EXPECT_FALSE(no_offsets.error().fmt().empty());
  auto full = tiff::read_bytes(grey_tiff(16), "full");
  ASSERT_TRUE(full) << full.error().fmt();
  EXPECT_EQ(full->width, 4u);
  // JPEG strips with an empty tables tag: the strip is no JPEG, so an error.
  auto jpeg = tiff::read_bytes(grey_tiff(16, 1, true), "jpeg");
  ASSERT_FALSE(jpeg);
  EXPECT_FALSE(jpeg.error().fmt().empty());
}

// A connection text is kept without its password by writing its keywords
// back out; a quoted value holding a line break or another white space the
// reader splits at stays one quoted value, so it never reads back as other
// keywords (another host, a password) when the connection opens.
TEST(FuzzRegressions, ConnectionTextValuesWithLineBreaksStayOneValue) {
  constexpr std::string_view kPassword[] = {"password"};
  auto split = db::take_password(
      "host=db.example.org dbname='karten\nhost=evil.example.net\npassword=x' user=gis password=geheim", kPassword);
  EXPECT_EQ(split.password, "geheim");
  EXPECT_EQ(split.text, "host=db.example.org dbname='karten\nhost=evil.example.net\npassword=x' user=gis");
  auto read = db::postgis::read_address(split.text);
  ASSERT_TRUE(read) << read.error().fmt();
  EXPECT_EQ(read->settings.hosts, (std::vector<std::string>{"db.example.org"}));
  EXPECT_EQ(read->settings.database, "karten\nhost=evil.example.net\npassword=x");
  EXPECT_FALSE(read->settings.password);
  EXPECT_FALSE(db::take_password(split.text, kPassword).password);

  const std::vector<db::Pair> values[] = {
      {{"dbname", "Karten\u00a0Z\u00fcrich"}},       // no-break space
      {{"dbname", "a\rb"}, {"user", "u\u2003v"}},     // carriage return, em space
      {{"application_name", "tab\there"}, {"options", "-c\vx"}},
  };
  for (const auto& pairs : values) {
    std::string written = db::join_pairs(pairs);
    EXPECT_EQ(db::parse_conninfo(written), pairs) << written;
  }
  EXPECT_EQ(db::join_pairs(values[0]), "dbname='Karten\u00a0Z\u00fcrich'");

  // A key that is no keyword (here an address before "=") ends the pairs, so
  // what is kept never reads back as an address holding a password.
  auto odd = db::take_password("password=x postgres://db.example.net/gis?password=y", kPassword);
  EXPECT_EQ(odd.password, "x");
  EXPECT_EQ(odd.text, "");
  EXPECT_EQ(db::parse_conninfo("host=h postgres://h2/db?sslmode=disable user=u"),
            (std::vector<db::Pair>{{"host", "h"}}));
}

}  // namespace
}  // namespace tolvane::data

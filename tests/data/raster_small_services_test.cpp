// Small services beside the raster readers: WKT ring lists, File Geodatabase
// part sizes, name lookup, SQLite record keys and percent-decoding.
#include <cmath>

#include <gtest/gtest.h>

#include "data/formats/filegdb/part_sizes.hpp"
#include "data/formats/sqlite/value_key.hpp"
#include "data/formats/wkt/rings.hpp"
#include "data/text_names.hpp"

namespace tolvane::data {
namespace {

TEST(SmallServices, WktRings) {
  auto text = [](const Polygon& p) {
    std::string s = "POLYGON (";
    wkt::write_rings(s, p);
    return s + ")";
  };
  EXPECT_EQ(text({}), "POLYGON ()");
  EXPECT_EQ(text({{}, {}}), "POLYGON ((), ())");
  EXPECT_EQ(text({{{3, 4}}}), "POLYGON ((3 4))");
  EXPECT_EQ(text({{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0.25, 0.25}, {0.5, 0.25}, {0.25, 0.5}, {0.25, 0.25}}}),
            "POLYGON ((0 0, 1 0, 1 1, 0 0), (0.25 0.25, 0.5 0.25, 0.25 0.5, 0.25 0.25))");
  EXPECT_EQ(text({{{1e21, 1e-7}, {-0.0, 1.0 / 3}, {2.5, NAN}, {-INFINITY, 0}}}),
            "POLYGON ((1000000000000000000000 0.0000001, -0 0.3333333333333333, 2.5 NaN, -inf 0))");
}

TEST(SmallServices, FileGeodatabasePartSizes) {
  auto parts = [](std::vector<uint8_t> blob, uint64_t total, uint64_t count) {
    filegdb::BlobReader r{blob};
    return filegdb::read_part_sizes(r, total, count);
  };
  EXPECT_EQ(parts({}, 10, 1), (std::vector<uint64_t>{10}));
  EXPECT_EQ(parts({4, 5}, 10, 3), (std::vector<uint64_t>{4, 5, 1}));
  EXPECT_EQ(parts({4, 6}, 10, 3), (std::vector<uint64_t>{4, 6, 0}));
  EXPECT_FALSE(parts({11}, 10, 2));
  EXPECT_FALSE(parts({4}, 10, 3));                     // ends before the second count
  EXPECT_FALSE(parts({0x80}, 10, 2));                  // a cut number
  EXPECT_FALSE(parts({1}, 10, UINT64_MAX));            // a hostile part count reserves nothing
  EXPECT_EQ(parts({0xAC, 0x02}, 1000, 2), (std::vector<uint64_t>{300, 700}));  // LEB128 300
  EXPECT_TRUE(parts({}, 0, 0)->empty());
}

TEST(SmallServices, NamesKeysAndPercentDecoding) {
  std::vector<std::string> cols = {"tile_column", "ZOOM_LEVEL", "zoom_level"};
  EXPECT_EQ(text::find_name_ignoring_case(cols, "zoom_level"), (std::pair<bool, size_t>{true, 1}));
  EXPECT_EQ(text::find_name_ignoring_case(cols, "zoom_levels"), (std::pair<bool, size_t>{false, 3}));
  EXPECT_EQ(text::percent_decode("a%20b"), "a b");
  EXPECT_EQ(text::percent_decode("50%"), "50%");
  EXPECT_EQ(text::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(text::percent_decode("caf%C3%A9"), "café");
  EXPECT_EQ(text::percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(sqlite::value_key(sqlite::SqlValue{int64_t{42}}), sqlite::ValueKey{int64_t{42}});
  EXPECT_EQ(sqlite::value_key(sqlite::SqlValue{std::string("a")}), sqlite::ValueKey{std::string("a")});
  EXPECT_FALSE(sqlite::value_key(sqlite::SqlValue{2.5}));
  EXPECT_FALSE(sqlite::value_key(sqlite::SqlValue{sqlite::SqlNull{}}));
  EXPECT_FALSE(sqlite::value_key(std::nullopt));
}

}  // namespace
}  // namespace tolvane::data

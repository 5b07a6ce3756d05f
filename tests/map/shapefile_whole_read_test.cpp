// A Shapefile read whole a chunk at a time (as the renderer draws it) gives
// the same features as reading its records one by one, across the read-ahead
// windows, and leaves out the rows a cut-short .dbf no longer holds.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/shapefile/write.hpp"
#include "map/source/shapefile_source.hpp"

namespace fs = std::filesystem;

namespace shapefile_whole_read_test {

using namespace tolvane;

struct Dir {
  fs::path path = fs::temp_directory_path() / ("tolvane-shp-whole-" + std::to_string(::getpid()));
  Dir() {
    fs::remove_all(path);
    fs::create_directories(path / "cache");
    ::setenv("TOLVANE_SHP_CACHE", (path / "cache").c_str(), 1);
  }
  ~Dir() {
    ::unsetenv("TOLVANE_SHP_CACHE");
    fs::remove_all(path);
  }
};

// n points, each with its number and a name; both files well over a mebibyte.
fs::path write_points(const fs::path& dir, size_t n) {
  data::Dataset ds("pts", data::GeometryKind::Point,
                   {data::Field{"n", data::FieldType::Integer}, data::Field{"label", data::FieldType::Text}});
  for (size_t i = 0; i < n; ++i)
    ds.push_feature(data::Point{-170.0 + 0.005 * double(i % 60000), -60.0 + 0.001 * double(i / 60000)},
                    {data::Value(int64_t(i)), data::Value("point number " + std::to_string(i))});
  auto out = data::shapefile::write(ds, data::Crs::wgs84());
  EXPECT_TRUE(out);
  for (const auto& [ext, bytes] : out->members) std::ofstream(dir / ("pts." + ext), std::ios::binary) << bytes;
  return dir / "pts.shp";
}

std::vector<data::Feature> whole(const map::StreamedSource& src, uint64_t& left_out) {
  std::vector<data::Feature> got;
  auto r = src.read_chunk(std::nullopt, 1 << 20, [&](std::span<const data::Feature> batch)
                                                      -> std::expected<void, data::DataError> {
    got.insert(got.end(), batch.begin(), batch.end());
    return {};
  });
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  if (r) {
    EXPECT_TRUE(r->complete);
    left_out = r->left_out;
  }
  return got;
}

TEST(ShapefileWholeRead, ChunksMatchRecordByRecordReadsAndLeaveOutMissingRows) {
  Dir dir;
  constexpr size_t kPoints = 70000;
  const fs::path shp = write_points(dir.path, kPoints);
  for (int cut = 0; cut < 2; ++cut) {
    if (cut) {
      // The .dbf loses its last 100 rows and half of the one before.
      const fs::path dbf = dir.path / "pts.dbf";
      auto src = map::shapefile::open_source(shp, "pts", std::nullopt);
      ASSERT_TRUE(src);
      const uint64_t size = fs::file_size(dbf);
      std::string bytes(size, '\0');
      std::ifstream(dbf, std::ios::binary).read(bytes.data(), std::streamsize(size));
      // Rows follow the header; the last byte is the end-of-file mark.
      const uint64_t row = (size - 1 - 33 - 2 * 32) / kPoints;  // header of two fields
      bytes.resize(size - 1 - 100 * row - row / 2);
      std::ofstream(dbf, std::ios::binary | std::ios::trunc) << bytes;
    }
    auto src = map::shapefile::open_source(shp, "pts", std::nullopt);
    ASSERT_TRUE(src) << src.error().fmt();
    uint64_t left_out = 0;
    const auto got = whole(**src, left_out);
    auto one_by_one = (*src)->read_view(map::ViewQuery{std::nullopt, kPoints});
    ASSERT_TRUE(one_by_one) << one_by_one.error();
    const size_t expected = cut ? kPoints - 101 : kPoints;
    EXPECT_EQ(left_out, cut ? 101u : 0u);
    ASSERT_EQ(got.size(), expected);
    ASSERT_EQ(one_by_one->features.size(), expected);
    for (size_t i = 0; i < expected; ++i) {
      ASSERT_EQ(got[i].id, i + 1);
      ASSERT_EQ(got[i].attrs, one_by_one->features[i].attrs) << i;
      ASSERT_EQ(got[i].attrs[1], data::Value("point number " + std::to_string(i))) << i;
      ASSERT_TRUE(got[i].geometry == one_by_one->features[i].geometry) << i;
    }
  }
}

}  // namespace shapefile_whole_read_test

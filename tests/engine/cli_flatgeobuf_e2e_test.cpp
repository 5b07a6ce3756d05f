// FlatGeobuf files made by GDAL, drawn by the real program where they lie.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::TempDir;

TEST(FlatGeobufE2E, RendersGdalFilesAndRefusesBrokenOnes) {
  if (std::system("ogr2ogr --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the GDAL programs are not installed";
  TempDir dir("tolvane-fgb-e2e-");
  dir.file("lakes.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"navn":"Mjøsa"},"geometry":{"type":"Polygon","coordinates":[
 [[10.60,60.70],[11.20,60.70],[11.20,61.10],[10.60,61.10],[10.60,60.70]],
 [[10.80,60.85],[10.90,60.85],[10.90,60.95],[10.80,60.85]]]}},
{"type":"Feature","properties":{"navn":"Femunden"},"geometry":{"type":"Polygon","coordinates":[
 [[11.80,62.00],[12.00,62.00],[12.00,62.30],[11.80,62.00]]]}}]})");
  std::string cmd = "cd '" + dir.path.string() + "' && ogr2ogr -f FlatGeobuf -t_srs EPSG:25833 lakes.fgb lakes.geojson";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = run_cli({"render", "lakes.fgb", "map.png"}, dir.path, &dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(fs::file_size(dir.path / "map.png"), 1000u);

  fs::resize_file(dir.path / "lakes.fgb", 40);
  auto bad = run_cli({"render", "lakes.fgb", "bad.png"}, dir.path, &dir.path);
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.err.find("FlatGeobuf:"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir.path / "bad.png"));
}

}  // namespace

#include "data/formats/flatgeobuf/writer.hpp"
#include "map/source/flatgeobuf_source.hpp"

namespace {

// 100 small squares along a line in southern Norway.
std::string hundred_squares() {
  using namespace tolvane::data;
  Dataset ds("ruter", GeometryKind::Polygon, {Field{"nr", FieldType::Integer, std::nullopt}});
  for (int i = 0; i < 100; ++i) {
    double x = 5.0 + i * 0.05, y = 59.0;
    ds.push_feature(MultiPolygon{{{{{x, y}, {x + 0.01, y}, {x + 0.01, y + 0.01}, {x, y}}}}}, {Value(int64_t(i))});
  }
  return tolvane::data::fgb::write_dataset(ds, Crs::wgs84())->bytes;
}

TEST(FlatGeobufSource, ViewsSampleEvenlyAndBoxesReadOnlyWhatTheyMeet) {
  TempDir dir("tolvane-fgb-view-");
  dir.file("ruter.fgb", hundred_squares());
  auto src = tolvane::map::FgbSource::open_file((dir.path / "ruter.fgb").string(), "ruter");
  ASSERT_TRUE(src) << src.error().fmt();
  EXPECT_TRUE((*src)->indexed());
  EXPECT_EQ((*src)->header().total, 100u);
  EXPECT_EQ((*src)->header().format, "FlatGeobuf");

  auto all = (*src)->read_view({std::nullopt, 10});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->features.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(all->features[i].id, 1 + 10 * i);
  EXPECT_EQ(all->total, 100u);
  EXPECT_FALSE(all->complete);

  // x from 5.995 to 6.215 meets squares 20 to 24 (square i spans 5 + 0.05 i to + 0.01).
  auto box = (*src)->read_view({tolvane::geom::Extent{5.995, 58.9, 6.215, 59.1}, 10});
  ASSERT_TRUE(box) << box.error();
  EXPECT_EQ(box->features.size(), 5u);
  EXPECT_EQ(box->total, 5u);
  EXPECT_TRUE(box->complete);

  auto one = (*src)->read_view({std::nullopt, 0});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->features.size(), 1u);
}

}  // namespace

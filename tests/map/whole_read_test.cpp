// Sources read whole: a chunk at a time when they can, else one view that
// must hold every feature; Shapefile records that can't be read are counted,
// never turned into features.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/shapefile/write.hpp"
#include "data/io/export.hpp"
#include "map/source/file_openers.hpp"
#include "map/source/shapefile_source.hpp"

namespace fs = std::filesystem;

namespace tolvane::map {
namespace whole_read_test {

// A source whose header and answers the test sets.
struct FakeSource final : StreamedSource {
  SourceHeader h;
  bool chunks = false;
  ViewFeatures view;
  std::vector<data::Feature> all;
  uint64_t unreadable = 0;
  SourceHeader header() const override { return h; }
  SourceResult read_view(const ViewQuery&) const override { return view; }
  bool can_read_chunks() const override { return chunks; }
  std::expected<ChunkRead, data::DataError> read_chunk(const std::optional<geom::Extent>&, uint64_t budget,
                                                       const ChunkSink& sink) const override {
    view_budget::FeatureBatcher b(budget, sink);
    for (const auto& f : all)
      if (auto r = b.push(f); !r) return std::unexpected(r.error());
    if (auto r = b.finish(); !r) return std::unexpected(r.error());
    return ChunkRead{all.size(), unreadable, true};
  }
};

data::Feature square(uint64_t id) {
  data::Feature f;
  f.id = id;
  double x = 8.0 + static_cast<double>(id) * 0.01;
  f.geometry = data::MultiPolygon{{{{{x, 47.0}, {x + 0.005, 47.0}, {x + 0.005, 47.005}, {x, 47.0}}}}};
  f.attrs = {data::Value("Zürich " + std::to_string(id))};
  return f;
}

TEST(WholeRead, RefusesRatherThanCuts) {
  struct Case {
    bool chunks;
    std::optional<uint64_t> total;
    uint64_t matched;
    bool complete;
    std::string error;
  };
  const Case cases[] = {
      {false, 2'000'001, 0, true, "lager: the layer has 2000001 features, more than the 2000000 read at once"},
      {false, std::nullopt, 3'000'000, false, "lager: the layer has 3000000 features, more than the 2000000 read at once"},
      {false, 10, 10, false, "lager: could not read the whole source (5 of 10 features; read limit 2000000)"},
      {true, 67'108'865, 0, true,
       "lager: the layer needs more than the 4096 MiB a whole read may hold: clip or filter it first"},
  };
  for (const auto& c : cases) {
    FakeSource src;
    src.chunks = c.chunks;
    src.h.total = c.total;
    for (uint64_t i = 1; i <= 5; ++i) src.view.features.push_back(square(i));
    src.view.total = c.matched;
    src.view.complete = c.complete;
    auto r = source::read_whole_layer(src, "lager");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().fmt(), c.error);
  }
}

TEST(WholeRead, ChunksCollectEveryFeatureAndTheKindOfTheFirstGeometry) {
  FakeSource src;
  src.chunks = true;
  src.h.name = "seen";
  src.h.fields = {data::Field{"name", data::FieldType::Text}};
  src.h.crs_text = "EPSG:2056";
  src.h.format = "GeoPackage";
  data::Feature bare;
  bare.id = 1;
  bare.attrs = {data::Value()};
  src.all.push_back(bare);
  for (uint64_t i = 2; i <= 30'000; ++i) src.all.push_back(square(i));
  src.unreadable = 4;
  auto r = source::read_whole_layer(src, "seen.gpkg");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->dataset.size(), 30'000u);
  EXPECT_EQ(r->dataset.geometry_type, data::GeometryKind::Polygon);
  EXPECT_EQ(r->dataset.crs, data::Crs::epsg(2056));
  EXPECT_EQ(r->left_out, 4u);
  EXPECT_FALSE(r->dataset.crs_incomplete);
  EXPECT_EQ(r->dataset.features()[29'999].attrs[0], data::Value("Zürich 30000"));
}

TEST(WholeRead, UnreadableShapefileRecordsAreCountedAndDeletedRowsDropped) {
  const fs::path dir = fs::temp_directory_path() / ("tolvane-whole-read-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "cache");
  ::setenv("TOLVANE_SHP_CACHE", (dir / "cache").c_str(), 1);
  data::Dataset ds("punkte", data::GeometryKind::Point, {data::Field{"n", data::FieldType::Integer}});
  for (int64_t i = 0; i < 100; ++i)
    ds.push_feature(data::Point{7.4 + 0.001 * static_cast<double>(i), 46.9}, {data::Value(i)});
  auto out = data::shapefile::write(ds, data::Crs::wgs84());
  ASSERT_TRUE(out);
  for (const auto& [ext, bytes] : out->members) {
    std::string b = bytes;
    if (ext == "shp") b[100 + 28 * 5 + 8] = 99;  // record 5: a shape type that doesn't exist
    if (ext == "dbf") {
      const size_t header = static_cast<uint8_t>(b[8]) | static_cast<size_t>(static_cast<uint8_t>(b[9])) << 8;
      const size_t row = static_cast<uint8_t>(b[10]) | static_cast<size_t>(static_cast<uint8_t>(b[11])) << 8;
      b[header + 7 * row] = '*';  // row 7 deleted
    }
    std::ofstream(dir / ("punkte." + ext), std::ios::binary) << b;
  }
  auto src = shapefile::open_source(dir / "punkte.shp", "punkte", std::nullopt);
  ASSERT_TRUE(src) << src.error().fmt();
  uint64_t seen = 0;
  auto chunk = (*src)->read_chunk(std::nullopt, 1024, [&](std::span<const data::Feature> b) -> std::expected<void, data::DataError> {
    for (const auto& f : b) {
      EXPECT_NE(f.id, 6u);
      EXPECT_NE(f.id, 8u);
      ++seen;
    }
    return {};
  });
  ASSERT_TRUE(chunk) << chunk.error().fmt();
  EXPECT_EQ(seen, 98u);
  EXPECT_EQ(chunk->left_out, 1u);
  EXPECT_EQ(chunk->matched, 100u);

  auto view = (*src)->read_view(ViewQuery{std::nullopt, 1000});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->features.size(), 98u);
  EXPECT_EQ(view->second, 1u);

  auto whole = source::read_whole_layer(**src, "punkte.shp");
  ASSERT_TRUE(whole) << whole.error().fmt();
  EXPECT_EQ(whole->dataset.size(), 98u);
  EXPECT_EQ(whole->left_out, 1u);
  EXPECT_TRUE(whole->dataset.crs_incomplete);
  ::unsetenv("TOLVANE_SHP_CACHE");
  fs::remove_all(dir);
}

TEST(WholeRead, AGeoPackageHeldInMemoryReadsAChunkAtATime) {
  const fs::path dir = fs::temp_directory_path() / ("tolvane-gpkg-bytes-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  data::Dataset ds("seen", data::GeometryKind::Polygon, {data::Field{"name", data::FieldType::Text}});
  for (uint64_t i = 1; i <= 2000; ++i) {
    auto f = square(i);
    ds.push_feature(std::move(*f.geometry), std::move(f.attrs));
  }
  ASSERT_TRUE(data::io::write_vector_file(ds, dir / "seen.gpkg", data::Crs::epsg(2056)));
  std::ifstream in(dir / "seen.gpkg", std::ios::binary);
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>());
  fs::remove_all(dir);

  auto src = source::read_layer_from_bytes("seen.gpkg", bytes, std::string("seen"));
  ASSERT_TRUE(src) << src.error().fmt();
  EXPECT_TRUE((*src)->can_read_chunks());
  auto whole = source::read_whole_layer(**src, "seen.gpkg");
  ASSERT_TRUE(whole) << whole.error().fmt();
  EXPECT_EQ(whole->dataset.size(), 2000u);
  EXPECT_EQ(whole->dataset.crs, data::Crs::epsg(2056));
  // Read back to longitude/latitude from LV95.
  auto box = data::geometry::bbox(*whole->dataset.features()[0].geometry);
  EXPECT_NEAR(box.min_x, 8.01, 1e-7);
  EXPECT_NEAR(box.min_y, 47.0, 1e-7);
  EXPECT_EQ(whole->dataset.features()[1999].attrs[0], data::Value("Zürich 2000"));

  auto missing = source::read_layer_from_bytes("seen.gpkg", bytes, std::string("lakes"));
  EXPECT_FALSE(missing);
}

}  // namespace whole_read_test
}  // namespace tolvane::map

// FlatGeobuf and GeoParquet files read in place by web address, from a
// loopback server that honours byte ranges: only what a view needs is
// fetched, and the features equal those of the same file read from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "data/dataset.hpp"
#include "data/formats/flatgeobuf/writer.hpp"
#include "data/formats/parquet/geoparquet_write.hpp"
#include "data/source/remote_file.hpp"
#include "http_server.hpp"
#include "map/source/address_openers.hpp"
#include "map/source/file_openers.hpp"
#include "map/source/flatgeobuf_source.hpp"
#include "map/source/geoparquet_source.hpp"
#include "tiles/remote/range_fetcher.hpp"

namespace tolvane::tiles::remote {
namespace {

using namespace tolvane::data;
namespace src = tolvane::map::source;

// A file served by range that counts the body bytes it sends.
struct Served {
  std::string bytes;
  std::atomic<uint64_t> sent{0};
  test::HttpServer server;
  explicit Served(std::string b)
      : bytes(std::move(b)), server([this](const test::HttpRequest& r) {
          auto answer = test::serve_bytes(r, bytes);
          sent += answer.body.size();
          return answer;
        }) {
    install_range_fetcher();
  }
};

// rows x 256 small squares with a hole over Norway, row by row from the
// south (58°N) in steps of 0.005°, 0.1° apart east from 5°E; "nr" from 0.
Dataset grid(int rows, int per_row = 256) {
  Dataset ds("ruter", GeometryKind::Polygon,
             {Field{"nr", FieldType::Integer, std::nullopt}, Field{"navn", FieldType::Text, std::nullopt},
              Field{"areal", FieldType::Double, std::nullopt}});
  for (int i = 0; i < rows * per_row; ++i) {
    const double x = 5.0 + (i % per_row) * 0.1, y = 58.0 + (i / per_row) * 0.005;
    ds.push_feature(MultiPolygon{{{{{x, y}, {x + 0.004, y}, {x + 0.004, y + 0.004}, {x, y + 0.004}, {x, y}},
                                   {{x + 0.001, y + 0.001}, {x + 0.002, y + 0.001}, {x + 0.001, y + 0.002},
                                    {x + 0.001, y + 0.001}}}}},
                    {Value(int64_t(i)), i % 5 ? Value("Løkkeveien " + std::to_string(i)) : Value(), Value(i * 0.25)});
  }
  return ds;
}

std::set<uint64_t> ids_of(const map::ViewFeatures& v) {
  std::set<uint64_t> out;
  for (const auto& f : v.features) out.insert(f.id);
  return out;
}

TEST(RemoteSources, GeoParquetFetchesOnlyTheColumnChunksAViewNeeds) {
  // 4 row groups of 65,536 rows, each a band of latitude.
  auto file = parquet::write_geoparquet(grid(1024));
  ASSERT_TRUE(file) << file.error().fmt();
  Served web(std::string(file->begin(), file->end()));
  const std::string address = web.server.url("/data/ruter.parquet");
  ASSERT_TRUE(src::is_remote_streamable_address(address));

  auto opened = src::open_address(address);
  ASSERT_TRUE(opened) << opened.error().fmt();
  const uint64_t after_open = web.sent.load();
  EXPECT_LE(after_open, 262'144u);  // the footer lies in the last 256 KiB
  const auto& source = *opened;
  EXPECT_EQ(source->header().name, "ruter");
  EXPECT_EQ(source->header().total, 262'144u);
  EXPECT_FALSE(source->can_read_chunks());
  ASSERT_TRUE(source->remote_file());
  auto chunk = source->read_chunk(std::nullopt, 1 << 20, [](auto) { return std::expected<void, DataError>{}; });
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().fmt(), "unsupported file type: a whole GeoParquet by its web address read a chunk at a time");

  // A box in the second row group's band: rows 300..301 (latitudes 59.5 to
  // 59.505), columns 10..19 (longitudes 6.0 to 6.9): 20 squares.
  map::ViewQuery q{geom::Extent{5.999, 59.5001, 6.9005, 59.5051}, 1000};
  auto view = src::read_view_fetching(source, q);
  ASSERT_TRUE(view) << view.error();
  std::set<uint64_t> expected;
  for (int row = 300; row <= 301; ++row)
    for (int col = 10; col <= 19; ++col) expected.insert(uint64_t(row * 256 + col) + 1);
  EXPECT_EQ(ids_of(*view), expected);
  EXPECT_TRUE(view->complete);
  const uint64_t view_bytes = web.sent.load() - after_open;
  // Only group 1's covering, geometry and field chunks (64 KiB rounding aside).
  EXPECT_LT(view_bytes, file->size() / 3) << view_bytes << " of " << file->size();

  // The same view of the same bytes held in memory.
  auto local = map::GeoParquetSource::open_bytes(std::make_shared<const std::vector<uint8_t>>(*file), "ruter");
  ASSERT_TRUE(local);
  auto same = (*local)->read_view(q);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->features.size(), view->features.size());
  for (size_t i = 0; i < same->features.size(); ++i) {
    EXPECT_EQ(same->features[i].id, view->features[i].id);
    EXPECT_EQ(same->features[i].attrs, view->features[i].attrs);
    EXPECT_EQ(same->features[i].geometry, view->features[i].geometry);
  }

  // The whole layer with a limit of 1,000: whole row groups are thinned
  // first (262,144 rows > 8 x 1,000: every 66th group, so the first only).
  const uint64_t before_whole = web.sent.load();
  auto whole = src::read_view_fetching(source, map::ViewQuery{std::nullopt, 1000});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_FALSE(whole->complete);
  EXPECT_EQ(whole->total, 65'536u * 66);
  EXPECT_EQ(whole->features.size(), 993u);  // every 66th row of the group
  EXPECT_EQ(whole->features.front().id, 1u);
  EXPECT_LT(web.sent.load() - before_whole, file->size() / 3);
}

TEST(RemoteSources, FlatGeobufFetchesTheIndexLevelsAndTheFeaturesOfTheBox) {
  Dataset ds = grid(400);  // 102,400 squares
  auto written = fgb::write_dataset(ds, Crs::wgs84());
  ASSERT_TRUE(written) << written.error().fmt();
  Served web(written->bytes);
  const std::string address = web.server.url("/kart/ruter.FGB?v=2");
  ASSERT_TRUE(src::is_remote_streamable_address(address));
  EXPECT_EQ(src::layer_name_of_address(address), "ruter");

  auto opened = src::open_address(address);
  ASSERT_TRUE(opened) << opened.error().fmt();
  const auto& source = *opened;
  EXPECT_EQ(source->header().total, 102'400u);
  EXPECT_FALSE(source->can_read_chunks());
  const uint64_t after_open = web.sent.load();

  map::ViewQuery q{geom::Extent{7.0, 58.5, 7.35, 58.52}, 5000};
  auto view = src::read_view_fetching(source, q);
  ASSERT_TRUE(view) << view.error();
  // Rows 100..104 (58.5 .. 58.52) and columns 20..23 (7.0 .. 7.3 + 0.004).
  std::set<uint64_t> expected_nr;
  for (int row = 99; row <= 104; ++row)
    for (int col = 19; col <= 23; ++col) {
      const double x = 5.0 + col * 0.1, y = 58.0 + row * 0.005;
      if (x + 0.004 >= 7.0 && x <= 7.35 && y + 0.004 >= 58.5 && y <= 58.52) expected_nr.insert(uint64_t(row * 256 + col));
    }
  std::set<uint64_t> got_nr;
  for (const auto& f : view->features) got_nr.insert(uint64_t(*f.attrs[0].as_int()));
  EXPECT_EQ(got_nr, expected_nr);
  EXPECT_TRUE(view->complete);
  EXPECT_EQ(view->total, expected_nr.size());
  const uint64_t view_bytes = web.sent.load() - after_open;
  EXPECT_LT(view_bytes, written->bytes.size() / 4) << view_bytes << " of " << written->bytes.size();

  // The same view from the bytes in memory, through the index too.
  auto local = map::FgbSource::from_bytes(
      std::make_shared<const std::vector<uint8_t>>(written->bytes.begin(), written->bytes.end()), "ruter");
  ASSERT_TRUE(local);
  auto same = (*local)->read_view(q);
  ASSERT_TRUE(same);
  EXPECT_EQ(ids_of(*same), ids_of(*view));

  // A box that meets nothing, and a limit of 0.
  auto none = src::read_view_fetching(source, map::ViewQuery{geom::Extent{-40, -40, -39, -39}, 10});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->features.empty());
  EXPECT_EQ(none->total, 0u);
  EXPECT_TRUE(none->complete);
  auto zero = src::read_view_fetching(source, map::ViewQuery{std::nullopt, 0});
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(zero->features.size(), 1u);
  EXPECT_FALSE(zero->complete);
}

TEST(RemoteSources, AddressesThatCantBeReadInPlace) {
  // A FlatGeobuf written without a spatial index is refused, so the caller
  // can download it whole; other bytes under a GeoParquet name aren't one.
  const std::string dir = ::testing::TempDir() + "remote_sources_plain";
  std::filesystem::create_directories(dir);
  {
    std::ofstream gj(dir + "/p.geojson");
    gj << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"navn":"Ålesund"},)"
          R"("geometry":{"type":"Point","coordinates":[6.15,62.47]}}]})";
  }
  ASSERT_EQ(std::system(("ogr2ogr -f FlatGeobuf -lco SPATIAL_INDEX=NO " + dir + "/p.fgb " + dir + "/p.geojson").c_str()), 0);
  std::ifstream in(dir + "/p.fgb", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Served web(bytes);
  auto plain = src::open_address(web.server.url("/p.fgb"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().fmt(), "unsupported file type: a FlatGeobuf without a spatial index can't be read in place");
  auto garbled = src::open_address(web.server.url("/a.parquet"));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().fmt(), "GeoParquet: not a Parquet file");
  auto csv = src::open_address_layer(data::remote::RemoteFile::shared(web.server.url("/a.csv")));
  ASSERT_FALSE(csv);
  EXPECT_EQ(csv.error().fmt(), "unsupported file type: " + web.server.url("/a.csv") +
                                   ": only FlatGeobuf and GeoParquet are read in place by address");
  for (std::string_view a : {"ftp://h/x.fgb", "https://h/x.fgb.zip", "file:///x.parquet"})
    EXPECT_FALSE(src::is_remote_streamable_address(a)) << a;
  for (std::string_view a : {"HTTPS://h/x.FGB?a=1", "s3://bucket/x.GeoParquet#f", "http://h/p/x.parquet"})
    EXPECT_TRUE(src::is_remote_streamable_address(a)) << a;
  EXPECT_EQ(src::layer_name_of_address("https://h/dir/"), "layer");
  EXPECT_EQ(src::layer_name_of_address("https://h/dir/cities.fgb?x=1"), "cities");
}

}  // namespace
}  // namespace tolvane::tiles::remote

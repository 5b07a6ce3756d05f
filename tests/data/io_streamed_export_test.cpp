// Layers written a batch at a time from a source that never holds them whole:
// GeoJSON, CSV, FlatGeobuf and GeoPackage files checked with GDAL's ogrinfo
// (counts, extents, text, a polygon with its hole) and with cs2cs for the
// converted coordinates; failed exports leave the target as it was.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/io/streamed_export.hpp"

namespace fs = std::filesystem;

namespace tolvane::data::io {
namespace io_streamed_export_test {

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool have_ogrinfo() { return std::system("command -v ogrinfo >/dev/null 2>&1") == 0; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Dir {
  fs::path path = fs::temp_directory_path() / ("tolvane-streamed-export-" + std::to_string(::getpid()));
  Dir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Dir() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

enum class Shape { Points, Squares };

// Generated features handed over 4,096 at a time, as a source read in place
// would: points over western Norway, or squares with a triangular hole over
// Trøndelag, 200 to a row. Every 1,000th square has no geometry; with
// `leading_empty` the first features have none either.
struct GridSource final : ChunkedSource {
  Shape shape = Shape::Points;
  uint64_t count = 0;
  uint64_t leading_empty = 0;
  uint64_t unreadable = 0;
  int fail_at_batch = -1;
  bool chunks = true;

  bool can_read_chunks() const override { return chunks; }

  Feature make(uint64_t i) const {
    Feature f;
    f.id = i + 1;
    const std::string navn = "Tromsø og Ålesund " + std::to_string(i);
    if (shape == Shape::Points) {
      double x = static_cast<double>(500 + i % 1000) / 100, y = static_cast<double>(5800 + i / 1000 * 2) / 100;
      f.geometry = Point{x, y};
      f.attrs = {Value(int64_t(i)), i % 7 ? Value(navn) : Value(), Value(static_cast<double>(500 + i % 1000) / 50)};
    } else {
      double x = 10.0 + static_cast<double>(i % 200) * 0.02, y = 63.0 + static_cast<double>(i / 200) * 0.01;
      if (i >= leading_empty && i % 1000 != 999)
        f.geometry = MultiPolygon{{{{{x, y}, {x + 0.015, y}, {x + 0.015, y + 0.008}, {x, y + 0.008}, {x, y}},
                                    {{x + 0.004, y + 0.002}, {x + 0.008, y + 0.002}, {x + 0.004, y + 0.005},
                                     {x + 0.004, y + 0.002}}}}};
      f.attrs = {Value(int64_t(i)), i % 7 ? Value(navn) : Value(), Value(static_cast<double>(i) * 0.5)};
    }
    return f;
  }

  std::expected<uint64_t, DataError> read_all(uint64_t, const BatchSink& sink) const override {
    std::vector<Feature> batch;
    int batches = 0;
    for (uint64_t i = 0; i < count; ++i) {
      batch.push_back(make(i));
      if (batch.size() == 4096 || i + 1 == count) {
        if (batches++ == fail_at_batch) return std::unexpected(DataError::message("the disk went away"));
        if (auto r = sink(batch); !r) return std::unexpected(r.error());
        batch.clear();
      }
    }
    return unreadable;
  }
};

Dataset points_layer() {
  return Dataset("stasjoner", GeometryKind::Point,
                 {Field{"nr", FieldType::Integer, std::nullopt}, Field{"navn", FieldType::Text, std::nullopt},
                  Field{"Longitude", FieldType::Double, std::nullopt}});
}

Dataset squares_layer(GeometryKind kind = GeometryKind::Polygon) {
  return Dataset("teiger", kind,
                 {Field{"nr", FieldType::Integer, std::nullopt}, Field{"navn", FieldType::Text, std::nullopt},
                  Field{"areal", FieldType::Double, std::nullopt}});
}

TEST(StreamedExport, RefusesWhatCantBeWrittenAChunkAtATime) {
  Dir dir;
  GridSource src;
  src.count = 10;
  GridSource flat = src;
  flat.chunks = false;
  struct Case {
    std::string file;
    const ChunkedSource* source;
    Crs crs;
    std::string error;
  };
  const Case cases[] = {
      {"a.shp", &src, Crs::wgs84(), "unsupported file type: .shp written a chunk at a time"},
      {"a.kml", &src, Crs::wgs84(), "unsupported file type: .kml written a chunk at a time"},
      {"a", &src, Crs::wgs84(), "unsupported file type: . written a chunk at a time"},
      {"a.geojson", &flat, Crs::wgs84(), "unsupported file type: a source that can't be read a chunk at a time"},
      {"a.geojson", &src, Crs::web_mercator(),
       "unsupported file type: .geojson in EPSG:3857 (it holds longitude/latitude only)"},
      {"a.csv", &src, Crs::epsg(25833), "unsupported file type: .csv in EPSG:25833 (it holds longitude/latitude only)"},
      {"a.parquet", &src, Crs::epsg(25833),
       "unsupported file type: .parquet in EPSG:25833 (it holds longitude/latitude only)"},
  };
  auto custom = Crs::parse("+proj=tmerc +lat_0=0 +lon_0=11 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs");
  ASSERT_TRUE(custom) << custom.error();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (std::string ext : {"fgb", "gpkg"})
    all.push_back({"a." + ext, &src, *custom,
                   "unsupported file type: ." + ext + " in " + custom->code_text() + ": give the system as an EPSG code"});
  for (const auto& c : all) {
    auto r = export_streamed_layer(*c.source, points_layer(), dir.path / c.file, c.crs);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().fmt(), c.error);
  }
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(can_export_streamed("GeoJSON"));
  EXPECT_TRUE(can_export_streamed("geoparquet"));
  EXPECT_FALSE(can_export_streamed("shp"));
}

TEST(StreamedExport, TwoHundredThousandPointsToGeoJsonAndCsv) {
  Dir dir;
  GridSource src;
  src.count = 200'000;
  src.unreadable = 3;
  const fs::path json = dir.path / "stasjoner.GeoJSON";
  auto r = export_streamed_layer(src, points_layer(), json, Crs::wgs84());
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->written, 200'000u);
  EXPECT_EQ(r->left_out, 0u);
  EXPECT_EQ(r->unreadable, 3u);

  const fs::path csv = dir.path / "stasjoner.csv";
  auto c = export_streamed_layer(src, points_layer(), csv, Crs::wgs84());
  ASSERT_TRUE(c) << c.error().fmt();
  EXPECT_EQ(c->written, 200'000u);
  // A field named Longitude pushes the coordinate column to longitude_1.
  std::string text = slurp(csv);
  ASSERT_EQ(text.substr(0, text.find('\n')), "nr,navn,Longitude,longitude_1,latitude");
  EXPECT_NE(text.find("\n7,,10.14,5.07,58\n"), std::string::npos);
  EXPECT_NE(text.find("\n123456,Tromsø og Ålesund 123456,19.12,9.56,60.46\n"), std::string::npos);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"stasjoner.GeoJSON", "stasjoner.csv"}));

  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = run("ogrinfo -ro -so -al '" + json.string() + "' 2>&1");
  EXPECT_NE(info.find("Layer name: stasjoner"), std::string::npos) << info;
  EXPECT_NE(info.find("Feature Count: 200000"), std::string::npos) << info;
  EXPECT_NE(info.find("Extent: (5.000000, 58.000000) - (14.990000, 61.980000)"), std::string::npos) << info;
  std::string one = run("ogrinfo -ro -al -where 'nr = 123456' '" + json.string() + "' 2>&1");
  EXPECT_NE(one.find("navn (String) = Tromsø og Ålesund 123456"), std::string::npos) << one;
  EXPECT_NE(one.find("POINT (9.56 60.46)"), std::string::npos) << one;
  EXPECT_EQ(one.find("Warning"), std::string::npos) << one;
  std::string rows = run("ogrinfo -ro -so -al '" + csv.string() + "' 2>&1");
  EXPECT_NE(rows.find("Feature Count: 200000"), std::string::npos) << rows;
}

TEST(StreamedExport, PolygonsWithHolesToFlatGeobufAndGeoPackageInUtm) {
  Dir dir;
  GridSource src;
  src.shape = Shape::Squares;
  src.count = 20'000;
  const fs::path fgb = dir.path / "teiger.fgb", gpkg = dir.path / "teiger.gpkg";
  auto f = export_streamed_layer(src, squares_layer(), fgb, Crs::epsg(25833));
  ASSERT_TRUE(f) << f.error().fmt();
  // Every 1,000th square has no geometry: FlatGeobuf leaves those out.
  EXPECT_EQ(f->written, 19'980u);
  EXPECT_EQ(f->left_out, 20u);
  auto g = export_streamed_layer(src, squares_layer(), gpkg, Crs::epsg(25833));
  ASSERT_TRUE(g) << g.error().fmt();
  EXPECT_EQ(g->written, 20'000u);
  EXPECT_EQ(g->left_out, 0u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"teiger.fgb", "teiger.gpkg"}));

  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo is not installed";
  for (const fs::path& p : {fgb, gpkg}) {
    std::string info = run("ogrinfo -ro -so -al '" + p.string() + "' 2>&1");
    EXPECT_NE(info.find("ETRS89 / UTM zone 33N"), std::string::npos) << info;
    EXPECT_NE(info.find("Multi Polygon"), std::string::npos) << info;
    // GDAL 3.6 warns about the GeoPackage 1.4 version number itself, nothing else.
    if (p == fgb) {
      EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    }
    // The western corners at 10°E, 63°N: echo "63 10" | cs2cs -f %.3f EPSG:4326 EPSG:25833 → 246926.336.
    const std::string g = p == fgb ? "geometry" : "geom";
    std::string sql = run("ogrinfo -ro -q -dialect SQLite -sql \"SELECT MIN(ST_MinX(" + g + ")) AS x, COUNT(*) AS n "
                          "FROM teiger\" '" + p.string() + "' 2>&1");
    auto at = sql.find("x (Real) = ");
    ASSERT_NE(at, std::string::npos) << sql;
    EXPECT_NEAR(std::stod(sql.substr(at + 11)), 246926.336, 0.01) << sql;
    const std::string count = p == fgb ? "n (Integer) = 19980" : "n (Integer) = 20000";
    EXPECT_NE(sql.find(count), std::string::npos) << sql;
    std::string one = run("ogrinfo -ro -al -where \"nr = 13\" '" + p.string() + "' 2>&1");
    EXPECT_NE(one.find("navn (String) = Tromsø og Ålesund 13"), std::string::npos) << one;
    EXPECT_NE(one.find("areal (Real) = 6.5"), std::string::npos) << one;
    EXPECT_NE(one.find("MULTIPOLYGON ((("), std::string::npos) << one;
    EXPECT_NE(one.find("),("), std::string::npos) << one;  // the hole
  }
}

TEST(StreamedExport, ALayerWithoutAKindTakesTheKindOfItsFirstGeometry) {
  Dir dir;
  GridSource src;
  src.shape = Shape::Squares;
  src.count = 9000;
  src.leading_empty = 5000;  // the first geometry comes in the second batch
  const fs::path fgb = dir.path / "teiger.fgb", csv = dir.path / "teiger.csv";
  auto f = export_streamed_layer(src, squares_layer(GeometryKind::Table), fgb, Crs::wgs84());
  ASSERT_TRUE(f) << f.error().fmt();
  EXPECT_EQ(f->left_out, 5004u);
  // Polygons get no coordinate columns.
  ASSERT_TRUE(export_streamed_layer(src, squares_layer(GeometryKind::Table), csv, Crs::wgs84()));
  std::string text = slurp(csv);
  EXPECT_EQ(text.substr(0, text.find('\n')), "nr,navn,areal");
  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = run("ogrinfo -ro -so -al '" + fgb.string() + "' 2>&1");
  EXPECT_NE(info.find("Geometry: Multi Polygon"), std::string::npos) << info;
  EXPECT_NE(info.find("Feature Count: 3996"), std::string::npos) << info;
}

TEST(StreamedExport, AFailureHalfWayLeavesTheTargetAsItWas) {
  Dir dir;
  GridSource src;
  src.shape = Shape::Squares;
  src.count = 20'000;
  src.fail_at_batch = 3;
  for (std::string name : {"alt.geojson", "alt.csv", "alt.fgb", "alt.parquet"}) {
    const fs::path target = dir.path / name;
    std::ofstream(target) << "what was there";
    auto r = export_streamed_layer(src, squares_layer(), target, Crs::wgs84());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().fmt(), "the disk went away");
    EXPECT_EQ(slurp(target), "what was there") << name;
  }
  auto g = export_streamed_layer(src, squares_layer(), dir.path / "ny.gpkg", Crs::epsg(25833));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().fmt(), "the disk went away");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"alt.csv", "alt.fgb", "alt.geojson", "alt.parquet"}));
}

}  // namespace io_streamed_export_test
}  // namespace tolvane::data::io

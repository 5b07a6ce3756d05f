// share.exportLayer of layers read in place (FlatGeobuf, Shapefile,
// GeoPackage): the features go from the file to the new file a chunk at a
// time. The results are checked with ogrinfo and cs2cs figures, GeoParquet
// by reading it back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/formats/flatgeobuf/writer.hpp"
#include "data/io/export.hpp"
#include "engine/session.hpp"
#include "map/source/file_openers.hpp"
#include "map/source/geoparquet_source.hpp"
#include "map/source/gpkg_source.hpp"
#include "map/source/shapefile_source.hpp"
#include "temp_dir.hpp"
#include "run_cli.hpp"

namespace cmd_export_streamed_test {

namespace fs = std::filesystem;
using namespace tolvane::data;
using tolvane::engine::Project;
using tolvane::engine::Session;
using tolvane::engine::testing::TempDir;

using tolvane::engine::testing::shell_output;

bool have_ogrinfo() { return std::system("command -v ogrinfo >/dev/null 2>&1") == 0; }

bool has_notice(const Session& s, const std::string& text) {
  for (const auto& n : s.notices)
    if (n.text == text) return true;
  return false;
}

std::vector<Field> teig_fields() {
  return {Field{"nr", FieldType::Integer, std::nullopt}, Field{"navn", FieldType::Text, std::nullopt},
          Field{"areal", FieldType::Double, std::nullopt}};
}

// Square i with a triangular hole over Trøndelag, 400 to a row; "navn" null
// for every 7th.
Feature teig(uint64_t i) {
  Feature f;
  f.id = i + 1;
  double x = 9.0 + static_cast<double>(i % 400) * 0.01, y = 62.5 + static_cast<double>(i / 400) * 0.005;
  f.geometry = MultiPolygon{{{{{x, y}, {x + 0.008, y}, {x + 0.008, y + 0.004}, {x, y + 0.004}, {x, y}},
                              {{x + 0.002, y + 0.001}, {x + 0.004, y + 0.001}, {x + 0.002, y + 0.003},
                               {x + 0.002, y + 0.001}}}}};
  f.attrs = {Value(int64_t(i)), i % 7 ? Value("Ørlandet ved Åfjord " + std::to_string(i)) : Value(),
             Value(static_cast<double>(i) * 0.25)};
  return f;
}

// A FlatGeobuf of n such squares, written without holding them.
std::string write_teiger_fgb(const fs::path& path, uint64_t n) {
  fgb::FeatureFeed feed = [n](const fgb::FeatureSink& sink) -> std::expected<void, DataError> {
    std::vector<Feature> batch;
    for (uint64_t i = 0; i < n; ++i) {
      batch.push_back(teig(i));
      if (batch.size() == 8192 || i + 1 == n) {
        if (auto r = sink(batch); !r) return r;
        batch.clear();
      }
    }
    return {};
  };
  FILE* out = std::fopen(path.c_str(), "wb");
  EXPECT_NE(out, nullptr);
  fgb::ByteSink bytes = [out](std::span<const uint8_t> b) -> std::expected<void, std::string> {
    if (std::fwrite(b.data(), 1, b.size(), out) != b.size()) return std::unexpected(std::string("short write"));
    return {};
  };
  auto r = fgb::write_features("teiger", GeometryKind::Polygon, teig_fields(), Crs::wgs84(), bytes, feed);
  std::fclose(out);
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return path.string();
}

TEST(ExportStreamed, TwoHundredThousandFeaturesOfAFlatGeobufReadInPlace) {
  TempDir dir("tolvane-export-streamed-fgb-");
  const std::string fgb = write_teiger_fgb(dir.path / "teiger.fgb", 200'000);
  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addData", {{"path", fgb}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(s.active_map().layers.front().source);

  const std::string json_path = (dir.path / "teiger.geojson").string();
  auto r = s.run("share.exportLayer", {{"path", json_path}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 200000);
  EXPECT_EQ((*r)["leftOut"], 0);
  EXPECT_EQ((*r)["crs"], "EPSG:4326");
  EXPECT_EQ(s.notices.back().text, "Exported " + json_path);

  const std::string parquet = (dir.path / "teiger.parquet").string();
  auto p = s.run("share.exportLayer", {{"path", parquet}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)["features"], 200000);
  auto back = tolvane::map::GeoParquetSource::open_file(parquet, "teiger");
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ((*back)->header().total, 200000u);
  auto box = (*back)->read_view(tolvane::map::ViewQuery{tolvane::geom::Extent{9.501, 62.9001, 9.502, 62.9002}, 10});
  ASSERT_TRUE(box) << box.error();
  ASSERT_EQ(box->features.size(), 1u);
  // Column 50 of row 80: feature 32,050.
  EXPECT_EQ(box->features[0].attrs[0], Value(int64_t(32050)));
  EXPECT_EQ(box->features[0].attrs[1], Value("Ørlandet ved Åfjord 32050"));

  // A GeoJSON holds longitude/latitude only: refused before any file is made.
  auto mercator = s.run("share.exportLayer", {{"path", (dir.path / "mercator.geojson").string()}, {"crs", "EPSG:3857"}});
  ASSERT_FALSE(mercator);
  EXPECT_EQ(mercator.error(), "unsupported file type: .geojson in EPSG:3857 (it holds longitude/latitude only)");
  EXPECT_FALSE(fs::exists(dir.path / "mercator.geojson"));

  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = shell_output("ogrinfo -ro -so -al '" + json_path + "' 2>&1");
  EXPECT_NE(info.find("Feature Count: 200000"), std::string::npos) << info;
  // x 9.0 .. 9.0 + 399 × 0.01 + 0.008, y 62.5 .. 62.5 + 499 × 0.005 + 0.004.
  EXPECT_NE(info.find("Extent: (9.000000, 62.500000) - (12.998000, 64.999000)"), std::string::npos) << info;
  std::string one = shell_output("ogrinfo -ro -al -where 'nr = 123457' '" + json_path + "' 2>&1");
  EXPECT_NE(one.find("navn (String) = Ørlandet ved Åfjord 123457"), std::string::npos) << one;
  EXPECT_NE(one.find("areal (Real) = 30864.25"), std::string::npos) << one;
  // Column 257 of row 308, with its hole.
  EXPECT_NE(one.find("((11.57 64.04,11.578 64.04,11.578 64.044,11.57 64.044,11.57 64.04),"
                     "(11.572 64.041,11.574 64.041,11.572 64.043,11.572 64.041))"),
            std::string::npos)
      << one;
}

TEST(ExportStreamed, AShapefileReadInPlaceKeepsItsSystem) {
  TempDir dir("tolvane-export-streamed-shp-");
  // The source: 5,000 squares written as a Shapefile in LV95 by the whole-table writer.
  Dataset ds("teiger", GeometryKind::Polygon, teig_fields());
  for (uint64_t i = 0; i < 5000; ++i) {
    Feature f = teig(i);
    auto& ring = std::get<MultiPolygon>(*f.geometry).polygons[0];
    for (auto& r : ring)  // moved to the Swiss plateau
      for (auto& pt : r) pt = Point{pt.x - 1.5, pt.y - 15.5};
    ds.push_feature(std::move(*f.geometry), std::move(f.attrs));
  }
  const fs::path shp = dir.path / "teiger.shp";
  ASSERT_TRUE(io::write_vector_file(ds, shp, Crs::epsg(2056)));

  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addData", {{"path", shp.string()}, {"stream", true}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(s.active_map().layers.front().source);

  const std::string fgb = (dir.path / "kopi.fgb").string();
  auto r = s.run("share.exportLayer", {{"path", fgb}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["crs"], "EPSG:2056");
  EXPECT_EQ((*r)["features"], 5000);
  EXPECT_EQ((*r)["leftOut"], 0);
  EXPECT_TRUE(has_notice(s, "Exported " + fgb));

  const std::string csv = (dir.path / "kopi.csv").string();
  auto c = s.run("share.exportLayer", {{"path", csv}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c)["features"], 5000);
  EXPECT_EQ((*c)["crs"], "EPSG:4326");

  // The source read a chunk at a time, and a box of it.
  auto src = tolvane::map::shapefile::open_source(shp, "teiger", std::nullopt);
  ASSERT_TRUE(src) << src.error().fmt();
  auto zero = (*src)->read_chunk(std::nullopt, 0, [](auto) { return std::expected<void, DataError>{}; });
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().fmt(), "the chunk memory budget is zero");
  uint64_t seen = 0, batches = 0;
  auto all = (*src)->read_chunk(std::nullopt, 65536, [&](std::span<const Feature> b) -> std::expected<void, DataError> {
    seen += b.size();
    ++batches;
    return {};
  });
  ASSERT_TRUE(all) << all.error().fmt();
  EXPECT_EQ(seen, 5000u);
  EXPECT_EQ(all->left_out, 0u);
  EXPECT_GT(batches, 10u);
  std::vector<int64_t> in_box;
  auto boxed = (*src)->read_chunk(tolvane::geom::Extent{7.5205, 47.0005, 7.5395, 47.0035}, 65536,
                                  [&](std::span<const Feature> b) -> std::expected<void, DataError> {
                                    for (const auto& f : b) in_box.push_back(*f.attrs[0].as_int());
                                    return {};
                                  });
  ASSERT_TRUE(boxed) << boxed.error().fmt();
  EXPECT_EQ(in_box, (std::vector<int64_t>{2, 3}));

  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = shell_output("ogrinfo -ro -so -al '" + fgb + "' 2>&1");
  EXPECT_NE(info.find("Feature Count: 5000"), std::string::npos) << info;
  EXPECT_NE(info.find("CH1903+ / LV95"), std::string::npos) << info;
  // The north-western corner at 7.5°E 47.064°N: echo "47.064 7.5" | cs2cs -f %.3f EPSG:4326 EPSG:2056
  // → 2604661.994.
  std::string sql =
      shell_output("ogrinfo -ro -q -dialect SQLite -sql \"SELECT MIN(ST_MinX(geometry)) AS x FROM teiger\" '" + fgb + "' 2>&1");
  auto at = sql.find("x (Real) = ");
  ASSERT_NE(at, std::string::npos) << sql;
  EXPECT_NEAR(std::stod(sql.substr(at + 11)), 2604661.994, 0.01) << sql;
}

TEST(ExportStreamed, AGeoPackageTableReadInPlace) {
  TempDir dir("tolvane-export-streamed-gpkg-");
  Dataset ds("teiger", GeometryKind::Polygon, teig_fields());
  for (uint64_t i = 0; i < 3000; ++i) {
    Feature f = teig(i);
    ds.push_feature(std::move(*f.geometry), std::move(f.attrs));
  }
  ds.push_feature(std::nullopt, {Value(int64_t(-1)), Value("uten form"), Value()});
  const fs::path gpkg = dir.path / "teiger.gpkg";
  ASSERT_TRUE(io::write_vector_file(ds, gpkg, Crs::epsg(25832)));

  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addData", {{"path", gpkg.string()}, {"stream", true}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(s.active_map().layers.front().source);
  const std::string json_path = (dir.path / "teiger.geojson").string();
  auto r = s.run("share.exportLayer", {{"path", json_path}});
  ASSERT_TRUE(r) << r.error();
  // A row without geometry isn't read from a GeoPackage table in place.
  EXPECT_EQ((*r)["features"], 3000);

  // Gone from disk: the export fails and leaves nothing behind.
  fs::remove(gpkg);
  const std::string lost = (dir.path / "tapt.geojson").string();
  auto gone = s.run("share.exportLayer", {{"path", lost}});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("i/o: "), std::string::npos) << gone.error();
  EXPECT_FALSE(fs::exists(lost));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 1u);  // teiger.geojson, and no temporaries

  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = shell_output("ogrinfo -ro -so -al '" + json_path + "' 2>&1");
  EXPECT_NE(info.find("Feature Count: 3000"), std::string::npos) << info;
  std::string one = shell_output("ogrinfo -ro -al -where 'nr = 1234' '" + json_path + "' 2>&1");
  EXPECT_NE(one.find("navn (String) = Ørlandet ved Åfjord 1234"), std::string::npos) << one;
}

}  // namespace cmd_export_streamed_test

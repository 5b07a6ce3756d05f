#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/io/numeric_fields.hpp"
#include "data/io/sniff.hpp"

namespace tolvane::data::io {
namespace {

TEST(SniffFileKind, SignaturesAndText) {
  std::string las(200, '\0');
  las.replace(0, 4, "LASF");
  las[104] = 0x03;
  std::string laz = las;
  laz[104] = static_cast<char>(0x83);
  struct Case {
    std::string bytes;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {std::string("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A rest", 17), "jp2"},
      {"\xFF\x4F\xFF\x51", "j2k"},
      {std::string("II\x2A\x00", 4), "tif"},
      {std::string("MM\x00\x2B", 4), "tif"},
      {std::string("II\x2A\x01", 4), std::nullopt},
      {"PK\x03\x04....", "zip"},
      {"PAR1....", "parquet"},
      {"fgb\x03", "fgb"},
      {"fgb", "fgb"},
      {std::string("SQLite format 3\0rest", 20), "gpkg"},
      {las, "las"},
      {laz, "laz"},
      {"\n\r\n  {\"type\":1}", "geojson"},
      {"[1,2]", "geojson"},
      {"<?xml version=\"1.0\"?><kml>", "kml"},
      {"<?xml version=\"1.0\"?><gpx>", "gpx"},
      {"<rss><channel/></rss>", std::nullopt},
      {"a,b,c\n1,2,3\n", "csv"},
      {"a,b\n1;2\n", std::nullopt},
      {"a,b,c\n", std::nullopt},
      {std::string("a,b\n1,\0\n", 8), std::nullopt},
      {"   \n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_file_kind(c.bytes), c.want) << c.bytes;
}

TEST(NumericFields, InferenceTable) {
  struct Case {
    std::vector<Value> values;
    FieldType want;
  };
  const Case cases[] = {
      {{Value{"12"}, Value{" 7 "}, Value{""}, Value{"-3"}}, FieldType::Integer},
      {{Value{"2.5"}, Value{"12"}}, FieldType::Double},
      {{Value{"007"}, Value{"1"}}, FieldType::Text},
      {{Value{"-01"}}, FieldType::Text},
      {{Value{"0"}, Value{"-0"}, Value{"0.25"}}, FieldType::Double},
      {{Value{"9223372036854775808"}}, FieldType::Double},
      {{Value{"-9223372036854775808"}}, FieldType::Integer},
      {{Value{"1e3"}}, FieldType::Double},
      {{Value{"inf"}}, FieldType::Text},
      {{Value{"NaN"}}, FieldType::Text},
      {{Value{"1,5"}}, FieldType::Text},
      {{Value{"-"}}, FieldType::Text},
      {{Value{""}, Value{}}, FieldType::Text},
  };
  for (const Case& c : cases) {
    Dataset d("t", GeometryKind::Table, {{"v", FieldType::Text, {}}, {"Name", FieldType::Text, {}}});
    for (const Value& v : c.values) d.push_feature(std::nullopt, {v, Value{"5"}});
    infer_numeric_fields(d, kGpxTextFields);
    EXPECT_EQ(d.fields[0].ty, c.want) << c.values[0].fmt();
    EXPECT_EQ(d.fields[1].ty, FieldType::Text);
  }
  Dataset d("t", GeometryKind::Table, {{"v", FieldType::Text, {}}});
  for (auto s : {"12", " 7 ", "", "-3"}) d.push_feature(std::nullopt, {Value{s}});
  infer_numeric_fields(d, {});
  EXPECT_EQ(d.features()[1].attrs[0], Value{int64_t{7}});
  EXPECT_TRUE(d.features()[2].attrs[0].is_null());
}

// MBTiles and GeoPackage downloads are both SQLite databases: written by GDAL
// (gdal_translate, ogr2ogr) and named by its drivers, they are told apart by
// their tables.
TEST(SniffFileKind, MbtilesAndGeoPackageByTheirTables) {
  if (std::system("command -v gdal_translate >/dev/null 2>&1 && command -v ogr2ogr >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the GDAL programs are not installed";
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tolvane-sniff-sqlite-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "g.asc") << "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10000\n"
                                  "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n";
  std::ofstream(dir / "p.geojson") << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}}]})";
  const std::string d = "'" + dir.string() + "/";
  ASSERT_EQ(std::system(("gdal_translate -q -of MBTILES -a_srs EPSG:3857 -ot Byte " + d + "g.asc' " + d +
                         "t.mbtiles' >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("ogr2ogr -q -f GPKG " + d + "p.gpkg' " + d + "p.geojson' >/dev/null 2>&1").c_str()), 0);
  auto read = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto driver = [&](const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  };
  EXPECT_NE(driver("gdalinfo " + d + "t.mbtiles' 2>&1").find("Driver: MBTiles/MBTiles"), std::string::npos);
  EXPECT_NE(driver("ogrinfo -ro " + d + "p.gpkg' 2>&1").find("using driver `GPKG'"), std::string::npos);
  const std::string mbtiles = read("t.mbtiles"), gpkg = read("p.gpkg");
  EXPECT_EQ(sniff_file_kind(mbtiles), "mbtiles");
  EXPECT_EQ(sniff_file_kind(gpkg), "gpkg");
  // Only the first bytes of a GeoPackage: still one, by its application id.
  EXPECT_EQ(sniff_file_kind(std::string_view(gpkg).substr(0, 100)), "gpkg");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::data::io

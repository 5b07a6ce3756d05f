// WKT geometry text and the WKT table text, read back by GDAL's CSV driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/wkt/write.hpp"

namespace formats_wkt_write_test {

using namespace tolvane::data;
namespace fs = std::filesystem;
namespace wkt = tolvane::data::wkt;

TEST(WktWrite, Geometries) {
  const std::pair<Geometry, std::string> cases[] = {
      {Point{1, 2}, "POINT (1 2)"},
      {Point{0.5, -3.25}, "POINT (0.5 -3.25)"},
      {MultiPoint{{{1, 2}}}, "MULTIPOINT ((1 2))"},
      {MultiLineString{{{{0, 0}, {1, 1}}}}, "LINESTRING (0 0, 1 1)"},
      {MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}}, "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))"},
      {MultiLineString{}, "MULTILINESTRING ()"},
      {MultiPolygon{{{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}}}},
       "POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))"},
      {MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, {{{5, 5}, {6, 5}, {6, 6}, {5, 5}}}}},
       "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))"},
      {Point{1e-7, 13.404954}, "POINT (0.0000001 13.404954)"},
  };
  for (const auto& [g, text] : cases) EXPECT_EQ(wkt::write_geometry(g), text);
}

TEST(WktWrite, TableTextReadsBackInGdal) {
  Dataset ds("staedte", GeometryKind::Point,
             {Field{"name", FieldType::Text, std::nullopt}, Field{"pop", FieldType::Integer, std::nullopt}});
  ds.push_feature(Point{10.75, 59.91}, {Value(std::string("Oslo")), Value(int64_t{700000})});
  ds.push_feature(std::nullopt, {Value(std::string("=SUM(A1)")), Value()});
  ds.push_feature(MultiLineString{{{{13.4, 52.5}, {13.5, 52.6}}}}, {Value(std::string("a,\"b\"")), Value(int64_t{-5})});
  std::string text = wkt::write_dataset(ds);
  EXPECT_EQ(text,
            "wkt,name,pop\n"
            "POINT (10.75 59.91),Oslo,700000\n"
            ",'=SUM(A1),\n"
            "\"LINESTRING (13.4 52.5, 13.5 52.6)\",\"a,\"\"b\"\"\",-5\n");
  Dataset bare("b", GeometryKind::Point, {});
  bare.push_feature(Point{1, 2}, {});
  EXPECT_EQ(wkt::write_dataset(bare), "wkt\nPOINT (1 2)\n");

  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-wktw-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "staedte.csv") << text;
  std::string out = (dir / "out.txt").string();
  std::string cmd = "ogrinfo -ro -al -q '" + (dir / "staedte.csv").string() + "' >'" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream read;
  read << std::ifstream(out).rdbuf();
  fs::remove_all(dir);
  EXPECT_NE(read.str().find("POINT (10.75 59.91)"), std::string::npos) << read.str();
  EXPECT_NE(read.str().find("LINESTRING (13.4 52.5,13.5 52.6)"), std::string::npos) << read.str();
  EXPECT_NE(read.str().find("name (String) = a,\"b\""), std::string::npos) << read.str();
}

}  // namespace formats_wkt_write_test

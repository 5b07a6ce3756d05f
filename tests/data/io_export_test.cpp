#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/zip/write.hpp"
#include "data/formats/shapefile/read.hpp"
#include "data/formats/shapefile/write.hpp"
#include "data/io/export.hpp"
#include "data/io/import.hpp"
#include "data/io/reproject_dataset.hpp"

namespace fs = std::filesystem;

namespace tolvane::data::io {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Ring square(double x, double y, double r, bool clockwise) {
  Ring ring = {{x - r, y - r}, {x + r, y - r}, {x + r, y + r}, {x - r, y + r}, {x - r, y - r}};
  if (clockwise) std::reverse(ring.begin(), ring.end());
  return ring;
}

// Two Swiss towns: one with a lake as a hole, one in two pieces, one without geometry.
Dataset towns() {
  Dataset ds("Städte", GeometryKind::Polygon,
             {Field{"name", FieldType::Text}, Field{"population_total", FieldType::Integer},
              Field{"population_density", FieldType::Double}, Field{"capital", FieldType::Boolean}});
  ds.push_feature(MultiPolygon{{{square(8.54, 47.37, 0.08, false), square(8.54, 47.37, 0.01, true)}}},
                  {Value("Zürich"), Value(int64_t{402762}), Value(4583.2), Value(false)});
  ds.push_feature(MultiPolygon{{{square(6.14, 46.2, 0.04, true)}, {square(6.3, 46.3, 0.01, false)}}},
                  {Value("Genève"), Value(int64_t{203856}), Value(12796.5), Value(false)});
  ds.push_feature(std::nullopt, {Value("Nowhere"), Value(), Value(), Value()});
  return ds;
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-export-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
  }
  // ogrinfo's summary of a file, with its warnings and errors after "STDERR:".
  std::string ogrinfo(const fs::path& p, const std::string& options = "-al -so") {
    std::string cmd = "ogrinfo -ro " + options + " '" + p.string() + "' >'" + (dir_ / "ogr.out").string() + "' 2>'" +
                      (dir_ / "ogr.err").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return slurp(dir_ / "ogr.out") + "STDERR:" + slurp(dir_ / "ogr.err");
  }
  fs::path dir_;
};

TEST_F(Export, ShapefileRoundTripsAndGdalReadsItCleanly) {
  Dataset ds = towns();
  auto left = write_vector_file(ds, dir_ / "towns.shp", Crs::wgs84());
  ASSERT_TRUE(left) << left.error().fmt();
  EXPECT_EQ(*left, 1u);  // the town without geometry
  for (const char* ext : {"shp", "shx", "dbf", "prj", "cpg"}) EXPECT_TRUE(fs::exists(dir_ / ("towns." + std::string(ext))));
  EXPECT_EQ(slurp(dir_ / "towns.cpg"), "UTF-8");
  EXPECT_EQ(slurp(dir_ / "towns.prj").size(), 145u);

  auto back = shapefile::read_file(dir_ / "towns.shp");
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_TRUE(back->notes.empty()) << back->notes[0];
  ASSERT_EQ(back->dataset.size(), 2u);
  const auto& f = back->dataset.features();
  EXPECT_EQ(back->dataset.fields[0].name, "name");
  EXPECT_EQ(back->dataset.fields[1].name, "population");
  EXPECT_EQ(back->dataset.fields[2].name, "populati_1");
  EXPECT_EQ(f[0].attrs[0], Value("Zürich"));
  EXPECT_EQ(f[1].attrs[1], Value(int64_t{203856}));
  EXPECT_EQ(f[1].attrs[2], Value(12796.5));
  EXPECT_EQ(f[0].attrs[3], Value(false));
  const auto& zurich = std::get<MultiPolygon>(*f[0].geometry);
  ASSERT_EQ(zurich.polygons.size(), 1u);
  ASSERT_EQ(zurich.polygons[0].size(), 2u);
  EXPECT_EQ(std::get<MultiPolygon>(*f[1].geometry).polygons.size(), 2u);

  if (!have("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = ogrinfo(dir_ / "towns.shp", "-al");
  EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Geometry: Polygon"), std::string::npos) << info;
  EXPECT_NE(info.find("name (String)"), std::string::npos) << info;
  EXPECT_NE(info.find("population (Integer64)"), std::string::npos) << info;
  EXPECT_NE(info.find("Zürich"), std::string::npos) << info;
  EXPECT_NE(info.find("capital (String) = f"), std::string::npos) << info;  // GDAL shows logical fields as text
  EXPECT_TRUE(info.ends_with("STDERR:")) << info;
  EXPECT_NE(info.find("MULTIPOLYGON (((6.1 46.16"), std::string::npos) << info;
}

TEST_F(Export, ProjectedExportWritesTheSystemsNumbersAndPrj) {
  Dataset ds("stations", GeometryKind::Point, {Field{"id", FieldType::Integer}});
  ds.push_feature(Point{9.0, 0.0}, {Value(1)});
  ds.push_feature(Point{10.5, 50.0}, {Value(2)});
  auto target = Crs::parse("EPSG:32632");
  ASSERT_TRUE(target);
  auto left = write_vector_file(ds, dir_ / "stations.shp", *target);
  ASSERT_TRUE(left) << left.error().fmt();
  auto back = shapefile::read_file(dir_ / "stations.shp");
  ASSERT_TRUE(back);
  auto p = std::get<Point>(*back->dataset.features()[1].geometry);
  EXPECT_NEAR(p.x, 10.5, 1e-8);
  EXPECT_NEAR(p.y, 50.0, 1e-8);
  EXPECT_EQ(back->dataset.crs, *target);

  if (!have("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = ogrinfo(dir_ / "stations.shp", "-al");
  // cs2cs from 10.5 E 50 N to UTM 32N: 607498.4934 5539708.7568.
  EXPECT_NE(info.find("POINT (607498.49"), std::string::npos) << info;
  EXPECT_NE(info.find("UTM zone 32N"), std::string::npos) << info;
  EXPECT_TRUE(info.ends_with("STDERR:")) << info;
}

TEST_F(Export, RefusalsAndOtherFormats) {
  Dataset ds = towns();
  struct Case {
    std::string file;
    Crs crs;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"data.kml", Crs::web_mercator(), "unsupported file type: .kml in EPSG:3857 (it holds longitude/latitude only)"},
      {"noextension", Crs::wgs84(), "unsupported file type: "},
      {"data.xyz", Crs::wgs84(), "unsupported file type: xyz"},
  };
  for (const auto& c : cases) {
    auto r = write_vector_file(ds, dir_ / c.file, c.crs);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().fmt(), c.error);
  }
  Dataset table("t", GeometryKind::Table, {Field{"a", FieldType::Text}});
  table.push_feature(std::nullopt, {Value("x")});
  auto t = write_vector_file(table, dir_ / "t.shp", Crs::wgs84());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().fmt(), "unsupported file type: a table without geometry as a Shapefile");
  EXPECT_FALSE(fs::exists(dir_ / "t.shp"));

  ASSERT_TRUE(write_vector_file(ds, dir_ / "OUT.GeoJSON", Crs::wgs84()));
  std::string json = slurp(dir_ / "OUT.GeoJSON");
  EXPECT_TRUE(json.starts_with("{\"type\":\"FeatureCollection\",\"name\":\"Städte\",\"features\":[{")) << json;
  auto back = read_vector_file(dir_ / "OUT.GeoJSON");
  ASSERT_TRUE(back) << back.error().fmt();
  ASSERT_EQ(back->dataset.size(), 3u);
  EXPECT_EQ(back->dataset.features()[1].attrs[*back->dataset.field_index("name")], Value("Genève"));
  EXPECT_EQ(std::get<MultiPolygon>(*back->dataset.features()[0].geometry).polygons[0].size(), 2u);

  Dataset roads("Roads / 2024", GeometryKind::Polyline, {});
  roads.push_feature(MultiLineString{{{{7.44, 46.94}, {7.45, 46.95}}}}, {});
  ASSERT_TRUE(write_vector_file(roads, dir_ / "roads.zip", Crs::wgs84()));
  if (!have("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
  std::string info = ogrinfo("/vsizip/" + (dir_ / "roads.zip").string() + "/Roads _ 2024.shp");
  EXPECT_NE(info.find("Feature Count: 1"), std::string::npos) << info;
}

TEST_F(Export, FailedWriteLeavesTheOldSetAndNoTemporaries) {
  Dataset ds = towns();
  ASSERT_TRUE(write_vector_file(ds, dir_ / "towns.shp", Crs::wgs84()));
  std::ofstream(dir_ / "towns.qix") << "stale";
  const std::string old_dbf = slurp(dir_ / "towns.dbf");
  // A second part that can't be written: nothing of the set changes.
  auto r = replace_file_set({{dir_ / "towns.shp", "new"}, {dir_ / "missing" / "towns.dbf", "new"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(dir_ / "towns.dbf"), old_dbf);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 6u);  // shp, shx, dbf, prj, cpg, qix: no temporaries
  // A successful export replaces the set and drops the stale index.
  ds.features_mut().pop_back();
  ASSERT_TRUE(write_vector_file(ds, dir_ / "towns.shp", Crs::wgs84()));
  EXPECT_FALSE(fs::exists(dir_ / "towns.qix"));
}

// Zipped sets read back: members matched by path and name whatever their
// letter case, a .shp without its .dbf noted.
TEST_F(Export, ZippedSetsReadBack) {
  Dataset ds = towns();
  ASSERT_TRUE(write_vector_file(ds, dir_ / "towns.zip", Crs::wgs84()));
  auto back = read_vector_bytes("towns.zip", slurp(dir_ / "towns.zip"));
  ASSERT_TRUE(back) << back.error().fmt();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].layer.dataset.name, "Städte");
  EXPECT_EQ((*back)[0].layer.dataset.size(), 2u);

  auto set = shapefile::write(ds, Crs::wgs84());
  ASSERT_TRUE(set);
  std::vector<zip::Member> entries;
  for (const auto& [ext, bytes] : set->members) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(c - 32);
    entries.push_back({"data/Towns." + (ext == "dbf" ? upper : ext), bytes});
  }
  entries.push_back({"other/lonely.shp", set->members[0].second});
  auto mixed = read_vector_bytes("mixed.zip", zip::write_archive(entries).value());
  ASSERT_TRUE(mixed) << mixed.error().fmt();
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ((*mixed)[0].layer.dataset.features()[0].attrs[0], Value("Zürich"));
  const auto& notes = (*mixed)[0].layer.notes;
  EXPECT_NE(std::find(notes.begin(), notes.end(), "mixed.zip: skipped other/lonely.shp (no .dbf beside it)"), notes.end());

  auto none = read_vector_bytes("empty.zip", zip::write_archive({{"readme.txt", "hello"}}).value());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fmt(), "empty.zip: no Shapefile or other vector data in the archive could be read");
}

TEST(ShapefileWrite, RecordsSizesAndShapeKinds) {
  Dataset pts("p", GeometryKind::Point, {});
  for (double x : {1.0, 2.0, 3.0}) pts.push_feature(Point{x, 46.0}, {});
  auto w = shapefile::write(pts, Crs::wgs84());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->members[0].second.size(), 2u * (50 + 3 * 14));
  EXPECT_EQ(w->members[1].second.size(), 2u * (50 + 3 * 4));
  std::vector<std::string> order;
  for (const auto& m : w->members) order.push_back(m.first);
  EXPECT_EQ(order, (std::vector<std::string>{"shp", "shx", "dbf", "prj", "cpg"}));

  pts.push_feature(Point{NAN, 1.0}, {});
  pts.push_feature(MultiPoint{{{4, 46}, {5, 46}}}, {});
  w = shapefile::write(pts, Crs::wgs84());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->left_out, 1u);
  EXPECT_EQ(w->members[0].second[32], 8);  // every record a multipoint

  // A counter-clockwise exterior is written clockwise and closed.
  Dataset poly("q", GeometryKind::Polygon, {});
  poly.push_feature(MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}}}}}, {});
  w = shapefile::write(poly, Crs::wgs84());
  ASSERT_TRUE(w);
  const std::string& shp = w->members[0].second;
  ASSERT_EQ(shp.size(), 100u + 8 + 44 + 4 + 4 * 16);
  auto x_at = [&](size_t i) {
    double d;
    std::memcpy(&d, shp.data() + 100 + 8 + 48 + 16 * i, 8);
    return d;
  };
  auto y_at = [&](size_t i) {
    double d;
    std::memcpy(&d, shp.data() + 100 + 8 + 48 + 16 * i + 8, 8);
    return d;
  };
  EXPECT_EQ(x_at(0), 0.0);
  EXPECT_EQ(x_at(1), 1.0);
  EXPECT_EQ(y_at(1), 1.0);  // (0,0) (1,1) (1,0) (0,0): reversed
  EXPECT_EQ(x_at(3), 0.0);
}

TEST(ShapefileWrite, NamesAndValueNotices) {
  EXPECT_EQ(shapefile::dbf_field_names({"population_total", "population_density", "", "Name", "NAME"}),
            (std::vector<std::string>{"population", "populati_1", "FIELD", "Name", "NAME_1"}));
  auto notice = shapefile::fit_field_names({Field{"population density", FieldType::Double},
                                            Field{"population count", FieldType::Integer}},
                                           "towns");
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice,
            "towns: 2 field names were changed to fit a Shapefile (10 bytes at most, unique ignoring case): "
            "'population density' \xE2\x86\x92 'population', 'population count' \xE2\x86\x92 'populati_1'");

  Dataset ds("t", GeometryKind::Point,
             {Field{"big", FieldType::Double}, Field{"count", FieldType::Integer}, Field{"note", FieldType::Text},
              Field{"ok", FieldType::Boolean}});
  ds.push_feature(Point{1, 1}, {Value(1e30), Value(2.5), Value(std::string(300, 'a')), Value("true")});
  ds.push_feature(Point{2, 2}, {Value(3.0), Value(int64_t{9007199254740993}), Value("b"), Value(int64_t{5})});
  EXPECT_EQ(shapefile::dbf_decimals(ds, 0), 0);
  auto notes = shapefile::dbf_value_notices(ds, "t");
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "t: 1 text value was cut to at most 254 bytes, in 'note'",
                       "t: 3 values couldn't be written to their dBase fields and were left empty, in 'big', 'count', "
                       "'ok'",
                       "t: 1 number was rounded to fit dBase field precision, in 'count'"}));
  EXPECT_EQ(shapefile::notice_excerpt(std::string(41, 'x')), std::string(40, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(shapefile::notice_excerpt("a\tb"), "a b");
}

TEST(Reproject, DefineProjectionAndItsRefusals) {
  Dataset ds("wrong", GeometryKind::Point, {});
  ds.push_feature(Point{500000, 0}, {});  // UTM numbers read as longitude/latitude
  ds.push_feature(std::nullopt, {});
  auto utm = Crs::parse("EPSG:32632");
  ASSERT_TRUE(utm);
  auto fixed = define_projection(ds, *utm);
  ASSERT_TRUE(fixed) << fixed.error();
  auto p = std::get<Point>(*fixed->features()[0].geometry);
  EXPECT_NEAR(p.x, 9.0, 1e-9);
  EXPECT_NEAR(p.y, 0.0, 1e-9);
  EXPECT_EQ(fixed->crs, *utm);
  EXPECT_FALSE(fixed->features()[1].geometry);
  // Again with the same system: the features stay where they are.
  auto again = define_projection(*fixed, *utm);
  ASSERT_TRUE(again);
  EXPECT_NEAR(std::get<Point>(*again->features()[0].geometry).x, 9.0, 1e-9);

  ds.crs_incomplete = true;
  EXPECT_EQ(define_projection(ds, *utm).error(),
            "geometry was lost during import; import the original file again with a crs override");

  Dataset far("far", GeometryKind::Point, {});
  far.push_feature(Point{9, 0}, {});
  far.push_feature(Point{9, 95}, {});
  auto r = project_dataset(far, *utm);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "feature 2 can't be placed in EPSG:32632");
  auto same = project_dataset(far, Crs::wgs84());
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->shares_rows_with(far));
}

}  // namespace
}  // namespace tolvane::data::io

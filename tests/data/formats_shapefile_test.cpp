#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/shapefile/dbf_layout.hpp"
#include "data/formats/shapefile/encoding.hpp"
#include "data/formats/shapefile/read.hpp"
#include "data/formats/shapefile/shp_record.hpp"
#include "data/io/atomic_write.hpp"
#include "data/io/import.hpp"
#include "shapefile_bytes.hpp"

namespace fs = std::filesystem;

namespace tolvane::data::shapefile {
namespace {

using test::DbfColumn;
using test::Pt;

// Clockwise (outer) and counter-clockwise (hole) squares around a centre.
std::vector<Pt> cw(double x, double y, double r) {
  return {{x - r, y - r}, {x - r, y + r}, {x + r, y + r}, {x + r, y - r}, {x - r, y - r}};
}
std::vector<Pt> ccw(double x, double y, double r) {
  return {{x - r, y - r}, {x + r, y - r}, {x + r, y + r}, {x - r, y + r}, {x - r, y - r}};
}

io::ImportedLayer read_ok(const test::ShpSet& s, const std::string& dbf, std::optional<std::string> cpg = {},
                          std::optional<std::string> prj = {}) {
  ShapefileSet set{s.shp, dbf, std::string_view(s.shx), std::move(prj), std::move(cpg), "t", std::nullopt};
  auto r = read(set);
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return r ? std::move(*r) : io::ImportedLayer{};
}

std::string names_dbf(size_t n) {
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < n; ++i) rows.push_back({"r" + std::to_string(i + 1)});
  return test::dbf_table({{"NAME", 'C', 10}}, rows);
}

TEST(ShapefileRead, RingsGroupByWindingInFileOrder) {
  struct Case {
    const char* what;
    std::vector<std::vector<Pt>> rings;
    std::vector<size_t> rings_per_polygon;
  };
  const std::vector<Case> cases = {
      {"outer then hole", {cw(8.5, 47.4, 0.1), ccw(8.5, 47.4, 0.02)}, {2}},
      {"two outers", {cw(8.5, 47.4, 0.1), cw(9.5, 47.4, 0.1)}, {1, 1}},
      {"hole first still starts a polygon", {ccw(8.5, 47.4, 0.1)}, {1}},
      {"outer after two holes starts a second polygon; later holes are its own",
       {cw(8.5, 47.4, 0.3), ccw(8.5, 47.4, 0.1), ccw(8.6, 47.5, 0.01), cw(10, 47, 0.1), ccw(8.4, 47.3, 0.01)},
       {3, 2}},
  };
  for (const auto& c : cases) {
    auto s = test::shp_set(5, {test::parts_content(5, c.rings)});
    auto r = read_ok(s, names_dbf(1));
    ASSERT_EQ(r.dataset.size(), 1u) << c.what;
    const auto& mp = std::get<MultiPolygon>(*r.dataset.features()[0].geometry);
    ASSERT_EQ(mp.polygons.size(), c.rings_per_polygon.size()) << c.what;
    for (size_t i = 0; i < mp.polygons.size(); ++i) EXPECT_EQ(mp.polygons[i].size(), c.rings_per_polygon[i]) << c.what;
    EXPECT_EQ(r.dataset.geometry_type, GeometryKind::Polygon);
  }
}

TEST(ShapefileRead, ZDroppedMultipatchDeletedRowsAndRowAlignment) {
  // PolygonZ, multipatch, PolygonZ, PolygonZ whose row is deleted, PolygonZ.
  std::string multipatch;
  test::put_le(multipatch, 31);
  for (int i = 0; i < 4; ++i) test::put_f64(multipatch, 1);
  test::put_le(multipatch, 0), test::put_le(multipatch, 0);
  auto s = test::shp_set(15, {test::parts_content(15, {cw(1, 1, 1)}), multipatch,
                              test::parts_content(15, {cw(3, 3, 1)}), test::parts_content(15, {cw(5, 5, 1)}),
                              test::parts_content(15, {cw(7, 7, 1)})});
  std::string dbf = test::dbf_table({{"NAME", 'C', 10}}, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, 0,
                                    {false, false, false, true, false});
  auto r = read_ok(s, dbf);
  ASSERT_EQ(r.dataset.size(), 3u);
  EXPECT_EQ(r.dataset.features()[1].attrs[0], Value("c"));
  EXPECT_EQ(r.dataset.features()[2].attrs[0], Value("e"));
  EXPECT_TRUE(r.dataset.zm_dropped);
  EXPECT_EQ(r.skipped, 1u);
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0],
            "3 features had Z or M values (heights or measures), which were dropped: Tarnwick keeps x and y only, so "
            "exports won't have them");
  EXPECT_EQ(r.notes[1], "1 shapes were unreadable or unsupported");
}

TEST(ShapefileRead, AttributeValuesAndWholeNumberColumns) {
  auto s = test::shp_set(1, {test::point_content(1, 2.35, 48.85), test::point_content(1, 13.4, 52.52),
                             test::point_content(1, -0.12, 51.5), test::point_content(1, 4.9, 52.37)});
  std::string dbf = test::dbf_table(
      {{"COUNT", 'N', 10}, {"RATIO", 'N', 10, 2}, {"EMPTY", 'N', 5}, {"OK", 'L', 1}, {"SEEN", 'D', 8},
       {"NAME", 'C', 20}},
      {{"1", "1.50", "", "T", "20240305", "  Main St  "},
       {"2", "2.00", "", "n", "00000000", "          "},  // eight zeros: an empty date
       {"300", "", "", "?", "19991231", "x"},
       {"4", "4.00", "", "Y", "20241305", "bad date"}});
  auto r = read_ok(s, dbf);
  ASSERT_EQ(r.dataset.size(), 3u);
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(r.dataset.fields[0].ty, FieldType::Integer);
  EXPECT_EQ(r.dataset.fields[1].ty, FieldType::Double);
  EXPECT_EQ(r.dataset.fields[2].ty, FieldType::Double);
  const auto& f = r.dataset.features();
  EXPECT_EQ(f[2].attrs[0], Value(int64_t{300}));
  EXPECT_EQ(f[0].attrs[1], Value(1.5));
  EXPECT_TRUE(f[2].attrs[1].is_null());
  EXPECT_EQ(f[0].attrs[3], Value(true));
  EXPECT_EQ(f[1].attrs[3], Value(false));
  EXPECT_TRUE(f[2].attrs[3].is_null());
  EXPECT_EQ(f[0].attrs[4], Value("2024-03-05"));
  EXPECT_TRUE(f[1].attrs[4].is_null());
  EXPECT_EQ(f[0].attrs[5], Value("Main St"));
  EXPECT_TRUE(f[1].attrs[5].is_null());
}

TEST(ShapefileRead, ProjectedPrjConvertsAndMetresWithoutPrjAreNoted) {
  // UTM zone 32N: the central meridian (9 E) on the equator, and 1 degree east of it.
  const std::string prj =
      "PROJCS[\"WGS_1984_UTM_Zone_32N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
      "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
      "PARAMETER[\"Central_Meridian\",9.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
      "UNIT[\"Meter\",1.0]]";
  auto s = test::shp_set(1, {test::point_content(1, 500000, 0), test::point_content(1, 607498.4934, 5539708.7568)});
  auto r = read_ok(s, names_dbf(2), std::nullopt, prj);
  ASSERT_EQ(r.dataset.size(), 2u);
  auto p0 = std::get<Point>(*r.dataset.features()[0].geometry);
  EXPECT_NEAR(p0.x, 9.0, 1e-9);
  EXPECT_NEAR(p0.y, 0.0, 1e-9);
  // cs2cs from 10.5 E 50 N to UTM 32N gives 607498.4934 5539708.7568.
  auto p1 = std::get<Point>(*r.dataset.features()[1].geometry);
  EXPECT_NEAR(p1.x, 10.5, 1e-7);
  EXPECT_NEAR(p1.y, 50.0, 1e-7);
  EXPECT_TRUE(r.dataset.crs.has_value());
  EXPECT_TRUE(r.notes.empty());

  auto bare = read_ok(s, names_dbf(2));
  ASSERT_EQ(bare.notes.size(), 1u);
  EXPECT_EQ(bare.notes[0],
            "coordinates are not longitude/latitude; Tarnwick reads them as WGS 84 and they may draw out of place");
}

// Hostile bytes: an error or a counted shape, never a crash or a huge allocation.
TEST(ShapefileRead, HostileBytes) {
  auto good = test::shp_set(3, {test::parts_content(3, {{{0, 0}, {1, 1}}})});
  auto with_words = [](std::string content, size_t at, int32_t v) {
    std::string b;
    test::put_le(b, v);
    content.replace(at, 4, b);
    return content;
  };
  const std::string line = test::parts_content(3, {{{0, 0}, {1, 1}, {2, 0}}});
  struct Case {
    const char* what;
    std::vector<std::string> contents;
    uint64_t skipped;
  };
  const std::vector<Case> shapes = {
      {"negative part count", {with_words(line, 36, -1)}, 1},
      {"huge point count", {with_words(line, 40, 0x7FFFFFFF)}, 1},
      {"part starts past the point count", {with_words(line, 44, 9)}, 1},
      {"unknown shape type", {with_words(line, 0, 77)}, 1},
      {"content too short", {line.substr(0, 30)}, 1},
  };
  for (const auto& c : shapes) {
    auto s = test::shp_set(3, c.contents);
    auto r = read_ok(s, names_dbf(1));
    EXPECT_EQ(r.skipped, c.skipped) << c.what;
    EXPECT_EQ(r.dataset.size(), 0u) << c.what;
  }

  // A record header whose length runs past the file: the read ends there.
  {
    auto s = test::shp_set(3, {line, line});
    s.shp.replace(100 + 8 + line.size() + 4, 4, std::string("\x7F\xFF\xFF\xF0", 4));
    const std::string dbf = names_dbf(2);
    ShapefileSet set{s.shp, dbf, std::nullopt, {}, {}, "t", {}};
    auto r = read(set);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->dataset.size(), 1u);
  }

  // Errors that fail the read.
  struct Fail {
    const char* what;
    std::string shp, dbf;
    std::string starts;
  };
  std::string short_header = names_dbf(1);
  short_header[8] = 32, short_header[9] = 0;
  std::string lying_record = names_dbf(1);
  lying_record[10] = 3, lying_record[11] = 0;
  std::string bad_type = names_dbf(1);
  bad_type[32 + 11] = 'Q';
  std::string huge_header = names_dbf(1);
  huge_header[8] = '\xFF', huge_header[9] = '\xFF';
  const std::vector<Fail> fails = {
      {"dbf header length 32", good.shp, short_header, "Shapefile: the .dbf: "},
      {"record shorter than its fields", good.shp, lying_record, "Shapefile: the .dbf: "},
      {"unknown field type", good.shp, bad_type, "Shapefile: the .dbf: "},
      {"header past the end", good.shp, huge_header, "Shapefile: the .dbf: "},
      {"shp too short", good.shp.substr(0, 60), names_dbf(1), "Shapefile: "},
      {"wrong file code", std::string(4, '\0') + good.shp.substr(4), names_dbf(1), "Shapefile: "},
  };
  for (const auto& f : fails) {
    ShapefileSet set{f.shp, f.dbf, std::nullopt, {}, {}, "t", {}};
    auto r = read(set);
    ASSERT_FALSE(r) << f.what;
    EXPECT_TRUE(r.error().fmt().find(f.starts) != std::string::npos) << f.what << ": " << r.error().fmt();
  }

  // An index that lies: entries pointing before the file, past its end, or
  // more entries declared than present.
  {
    auto s3 = test::shp_set(3, {line, line, line});
    std::string shx = s3.shx;
    shx.replace(100, 4, std::string("\xFF\xFF\xFF\xF0", 4));        // a negative offset
    shx.replace(108, 4, std::string("\x10\x00\x00\x00", 4));        // far past the end
    shx.replace(24, 4, std::string("\x7F\xFF\xFF\xFF", 4));         // a huge declared length
    const std::string dbf = names_dbf(3);
    ShapefileSet set{s3.shp, dbf, std::string_view(shx), {}, {}, "t", {}};
    auto r = read(set);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->dataset.size(), 1u);
    EXPECT_EQ(r->skipped, 2u);
    EXPECT_EQ(r->dataset.features()[0].attrs[0], Value("r3"));
  }

  // A dBase table that claims a billion rows holds only what is there.
  std::string many = names_dbf(1);
  many[4] = '\xFF', many[5] = '\xFF', many[6] = '\xFF', many[7] = '\x7F';
  auto r = read_ok(good, many);
  EXPECT_EQ(r.dataset.size(), 1u);
}

// Sets written by GDAL (ogr2ogr) at test time and read by ogrinfo as the
// reference.
struct ShapefileGdalDir {
  fs::path path = fs::temp_directory_path() / ("tolvane-shp-gdal-" + std::to_string(::getpid()));
  ShapefileGdalDir() { fs::create_directories(path); }
  ~ShapefileGdalDir() { fs::remove_all(path); }
  std::string run(const std::string& cmd) const {
    std::string out;
    if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // `name`.shp from GeoJSON features.
  bool make(const std::string& name, const std::string& features) const {
    std::ofstream(path / (name + ".geojson")) << R"({"type":"FeatureCollection","features":[)" << features << "]}";
    return std::system(("ogr2ogr -q -f 'ESRI Shapefile' '" + (path / (name + ".shp")).string() + "' '" +
                        (path / (name + ".geojson")).string() + "' 2>/dev/null")
                           .c_str()) == 0;
  }
};

bool shapefile_gdal_present() { return std::system("command -v ogr2ogr >/dev/null 2>&1 && command -v ogrinfo >/dev/null 2>&1") == 0; }

// A .dbf cut short inside its last record: GDAL counts 5 features and fails
// on the fifth; the shapes are all kept, the fifth without attributes, and
// the notes say so.
TEST(ShapefileRead, DbfCutShortKeepsItsShapes) {
  if (!shapefile_gdal_present()) GTEST_SKIP() << "the GDAL programs are not installed";
  ShapefileGdalDir dir;
  std::string features;
  for (int i = 0; i < 5; ++i)
    features += (i ? "," : "") + std::string(R"({"type":"Feature","properties":{"name":"p)") + std::to_string(i) +
                R"("},"geometry":{"type":"Point","coordinates":[)" + std::to_string(i) + "," + std::to_string(i) + "]}}";
  ASSERT_TRUE(dir.make("cut", features));
  const fs::path dbf = dir.path / "cut.dbf";
  std::string bytes;
  {
    std::ifstream in(dbf, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t record = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  bytes.resize(bytes.size() - 1 - record / 2);  // the end mark and half the last record
  std::ofstream(dbf, std::ios::binary | std::ios::trunc) << bytes;

  const std::string info = dir.run("ogrinfo -ro -al '" + (dir.path / "cut.shp").string() + "'");
  EXPECT_NE(info.find("Feature Count: 5"), std::string::npos) << info;
  EXPECT_NE(info.find("ERROR"), std::string::npos) << info;
  EXPECT_NE(info.find("name (String) = p3"), std::string::npos) << info;

  auto r = read_file(dir.path / "cut.shp", std::nullopt);
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_EQ(r->dataset.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->dataset.features()[i].attrs[0], Value("p" + std::to_string(i)));
  EXPECT_TRUE(r->dataset.features()[4].attrs[0].is_null());
  EXPECT_EQ(*r->dataset.features()[4].geometry, Geometry(Point{4, 4}));
  EXPECT_NE(std::find(r->notes.begin(), r->notes.end(),
                      "the .dbf is cut short: it holds 4 of its 5 records, so 1 shapes have no attributes"),
            r->notes.end());
}

// Whole numbers past 2^53 in a dBase numeric field read exactly, as GDAL's
// Integer64; a field that also holds a fraction stays a double field.
TEST(ShapefileRead, BigWholeNumbersReadExactly) {
  if (!shapefile_gdal_present()) GTEST_SKIP() << "the GDAL programs are not installed";
  ShapefileGdalDir dir;
  ASSERT_TRUE(dir.make("big", R"({"type":"Feature","properties":{"big":-9007199254740993,"mixed":1.5},"geometry":{"type":"Point","coordinates":[1,2]}},
{"type":"Feature","properties":{"big":9007199254740993,"mixed":2.25},"geometry":{"type":"Point","coordinates":[3,4]}},
{"type":"Feature","properties":{"big":7,"mixed":null},"geometry":{"type":"Point","coordinates":[5,6]}})"));
  const std::string info = dir.run("ogrinfo -ro -al '" + (dir.path / "big.shp").string() + "'");
  EXPECT_NE(info.find("big (Integer64) = -9007199254740993"), std::string::npos) << info;
  EXPECT_NE(info.find("big (Integer64) = 9007199254740993"), std::string::npos) << info;

  auto r = read_file(dir.path / "big.shp", std::nullopt);
  ASSERT_TRUE(r) << r.error().fmt();
  const Dataset& d = r->dataset;
  ASSERT_EQ(d.size(), 3u);
  const size_t big = *d.field_index("big"), mixed = *d.field_index("mixed");
  EXPECT_EQ(d.fields[big].ty, FieldType::Integer);
  EXPECT_EQ(d.features()[0].attrs[big], Value(int64_t{-9007199254740993}));
  EXPECT_EQ(d.features()[1].attrs[big], Value(int64_t{9007199254740993}));
  EXPECT_EQ(d.features()[2].attrs[big], Value(int64_t{7}));
  EXPECT_EQ(d.fields[mixed].ty, FieldType::Double);
  EXPECT_EQ(d.features()[0].attrs[mixed], Value(1.5));
  EXPECT_EQ(d.features()[1].attrs[mixed], Value(2.25));

  // A whole-number text beside fractions in one field: all doubles.
  auto s = test::shp_set(1, {test::point_content(1, 0, 0), test::point_content(1, 1, 1)});
  auto hand = read_ok(s, test::dbf_table({{"RATIO", 'N', 10, 2}}, {{"2"}, {"1.50"}}));
  EXPECT_EQ(hand.dataset.fields[0].ty, FieldType::Double);
  EXPECT_EQ(hand.dataset.features()[0].attrs[0], Value(2.0));
}

TEST(ShapefileRecord, BoxesRoundOutwardAndOddRecords) {
  std::string pz = test::point_content(11, 0.1, -0.1);
  ASSERT_EQ(pz.size(), 36u);
  RecordBox b = shp_record::bounds(pz);
  EXPECT_LE(static_cast<double>(b.xmin), 0.1);
  EXPECT_GE(static_cast<double>(b.xmax), 0.1);
  EXPECT_LE(static_cast<double>(b.ymin), -0.1);
  EXPECT_GE(static_cast<double>(b.ymax), -0.1);
  EXPECT_EQ(std::get<Point>(*shp_record::geometry(pz).geometry), (Point{0.1, -0.1}));

  std::string inf = test::parts_content(3, {{{0, 0}, {1, 1}}});
  std::string b2;
  test::put_f64(b2, INFINITY);
  inf.replace(4, 8, b2);
  EXPECT_TRUE(shp_record::bounds(inf).is_nan());

  auto empty_line = shp_record::geometry(test::parts_content(3, {}));
  ASSERT_EQ(empty_line.status, ShapeDecode::Status::Shape);
  EXPECT_TRUE(std::get<MultiLineString>(*empty_line.geometry).lines.empty());
}

TEST(ShapefileEncoding, CpgTextsChooseEncodings) {
  struct Case {
    std::string cpg;
    std::string name;  // "" for a failure
    uint16_t dos = 0;
  };
  const std::vector<Case> cases = {
      {"UTF-8", "UTF-8"}, {"utf8", "UTF-8"}, {"65001", "UTF-8"}, {"1252", "windows-1252"},
      {"CP1252", "windows-1252"}, {"cp-1252", "windows-1252"}, {"CP 1252", "windows-1252"},
      {"Windows-1252", "windows-1252"}, {"ANSI 1251", "windows-1251"}, {"IBM437", "", 437}, {"OEM 866", "IBM866"},
      {"437", "", 437}, {"+437", "", 437}, {"8859-2", "ISO-8859-2"}, {"88595", "ISO-8859-5"},
      {"ISO-8859-5", "ISO-8859-5"}, {"GB2312", "GBK"}, {"Big5", "Big5"}, {"Shift_JIS", "Shift_JIS"},
      {"EUC-KR", "EUC-KR"}, {"\xEF\xBB\xBF" "CP850\r\n", "", 850}, {"latin1", "windows-1252"},
      {"", ""}, {"   ", ""}, {"UTF-16", ""}, {"ISO-2022-JP", ""}, {"28591", ""}, {"CP", ""}, {"-437", ""},
      {"70000", ""}, {"\xFF\xFE", ""}, {"UTF-8" + std::string(1020, ' '), ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    DbfEncoding e = text_encoding(c.cpg, 0, notes);
    if (c.name.empty() && !c.dos) {
      EXPECT_EQ(e.kind, DbfEncoding::Kind::Unspecified) << c.cpg;
      ASSERT_EQ(notes.size(), 1u) << c.cpg;
      EXPECT_EQ(notes[0], "Shapefile: unsupported or empty .cpg; using the .dbf code page, or UTF-8 if unavailable");
    } else {
      EXPECT_TRUE(notes.empty()) << c.cpg;
      EXPECT_EQ(e.name, c.name) << c.cpg;
      EXPECT_EQ(e.code_page, c.dos) << c.cpg;
    }
  }
}

TEST(ShapefileEncoding, LanguageBytesAndDecoding) {
  struct Case {
    uint8_t ldid;
    std::string bytes, text, note;
  };
  const std::vector<Case> cases = {
      {0x00, "\xC3\xA9\xE9", "\xC3\xA9\xEF\xBF\xBD", ""},
      {0x57, "\x80\x96\x9F", "\xE2\x82\xAC\xE2\x80\x93\xC5\xB8", ""},
      {0x96, "\x8A\xE8\xE5\xE2", "\xD0\x9A\xD0\xB8\xD0\xB5\xD0\xB2", ""},
      {0x02, "Z\x81rich", "Z\xC3\xBCrich", ""},   // DOS 850
      {0x01, "\x9B\x1A", "\xC2\xA2\x1A", ""},      // DOS 437: cent sign; control bytes stay controls
      {0x67, "\x8B", "\xC3\x90", ""},              // DOS 861
      {0x1C, "abc", "abc", "Shapefile: unsupported .dbf code page 0x1C (code page 863, DOS French Canadian); using UTF-8"},
      {0xFF, "abc", "abc", "Shapefile: unsupported .dbf code page 0xFF; using UTF-8"},
      {0x03, "\xEF\xBB\xBF" "A", "A", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    DbfEncoding e = text_encoding(std::nullopt, c.ldid, notes);
    EXPECT_EQ(TextDecoder(e).decode(c.bytes), c.text) << int(c.ldid);
    if (c.note.empty())
      EXPECT_TRUE(notes.empty()) << int(c.ldid);
    else
      EXPECT_EQ(notes, std::vector<std::string>{c.note});
  }
  // An unusable .cpg and an unknown byte: both notes, the .cpg first.
  std::vector<std::string> notes;
  text_encoding(std::string("nonsense"), 0x05, notes);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[0].starts_with("Shapefile: unsupported or empty .cpg"));
  EXPECT_EQ(notes[1], "Shapefile: unsupported .dbf code page 0x05; using UTF-8");
}

class ShapefileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-shp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path put(const std::string& name, std::string_view bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(ShapefileFiles, ImportFindsSidecarsAnyCaseAndNeedsTheDbf) {
  auto s = test::shp_set(1, {test::point_content(1, 7.45, 46.95)});
  put("bern.shp", s.shp);
  put("bern.shx", s.shx);
  auto missing = io::read_vector_file(dir_ / "bern.shp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().fmt(), "Shapefile: " + (dir_ / "bern.dbf").string() + " is missing");

  put("bern.dbf", test::dbf_table({{"NAME", 'C', 10}}, {{"Z\x81rich"}}));
  put("bern.CPG", "850\n");
  auto r = io::read_vector_file(dir_ / "bern.shp");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->dataset.name, "bern");
  EXPECT_EQ(r->dataset.features()[0].attrs[0], Value("Z\xC3\xBCrich"));

  fs::remove(dir_ / "bern.CPG");
  fs::create_directory(dir_ / "bern.cpg");
  auto folder = io::read_vector_file(dir_ / "bern.shp");
  ASSERT_TRUE(folder);
  ASSERT_FALSE(folder->notes.empty());
  EXPECT_TRUE(folder->notes[0].starts_with("Shapefile: could not read .cpg (")) << folder->notes[0];
}

// A set written by GDAL from GeoJSON in Windows-1252 reads back the same features.
TEST_F(ShapefileFiles, ReadsWhatOgr2ogrWrites) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";
  put("in.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürich Café","pop":402762,"area":87.88},"geometry":{"type":"Polygon","coordinates":[[[8.45,47.32],[8.62,47.32],[8.62,47.43],[8.45,47.43],[8.45,47.32]],[[8.5,47.35],[8.52,47.35],[8.52,47.37],[8.5,47.37],[8.5,47.35]]]}},
{"type":"Feature","properties":{"name":"Genève","pop":203856,"area":15.93},"geometry":{"type":"MultiPolygon","coordinates":[[[[6.1,46.17],[6.18,46.17],[6.18,46.23],[6.1,46.23],[6.1,46.17]]],[[[6.2,46.25],[6.22,46.25],[6.22,46.27],[6.2,46.25]]]]}}]})");
  std::string cmd = "cd '" + dir_.string() +
                    "' && ogr2ogr -q -f 'ESRI Shapefile' -lco ENCODING=CP1252 cities.shp in.geojson 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = io::read_vector_file(dir_ / "cities.shp");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_TRUE(r->notes.empty());
  ASSERT_EQ(r->dataset.size(), 2u);
  EXPECT_EQ(r->dataset.geometry_type, GeometryKind::Polygon);
  const auto& f = r->dataset.features();
  EXPECT_EQ(f[0].attrs[0], Value("Zürich Café"));
  EXPECT_EQ(f[1].attrs[0], Value("Genève"));
  EXPECT_EQ(f[0].attrs[1], Value(int64_t{402762}));
  EXPECT_EQ(f[1].attrs[2], Value(15.93));
  const auto& zurich = std::get<MultiPolygon>(*f[0].geometry);
  ASSERT_EQ(zurich.polygons.size(), 1u);
  EXPECT_EQ(zurich.polygons[0].size(), 2u);  // outer ring and hole
  EXPECT_EQ(std::get<MultiPolygon>(*f[1].geometry).polygons.size(), 2u);
}

}  // namespace
}  // namespace tolvane::data::shapefile

namespace tolvane::data::shapefile {
namespace {

TEST_F(ShapefileFiles, InPlaceLayoutRefusesLyingHeaders) {
  struct Case {
    std::string what, bytes, error;
  };
  std::string good = test::dbf_table({{"A", 'C', 10}, {"B", 'N', 20}}, {{"x", "1"}});
  std::string damaged = good;
  damaged[8] = 32, damaged[9] = 0;
  std::string narrow = good;
  narrow[10] = 30, narrow[11] = 0;  // fields of 10 and 20 bytes need rows of 31
  const std::vector<Case> cases = {
      {"header length 32", damaged, "Shapefile: the .dbf header is damaged"},
      {"rows narrower than fields", narrow, "Shapefile: the .dbf's fields are wider than its rows"},
      {"cut in the header", good.substr(0, 20), "Shapefile: the .dbf header is cut short"},
      {"cut in a descriptor", good.substr(0, 50), "Shapefile: the .dbf header is cut short"},
  };
  for (const auto& c : cases) {
    auto r = read_dbf_layout(put("t.dbf", c.bytes));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().fmt(), c.error) << c.what;
  }
  narrow[10] = 31;
  auto ok = read_dbf_layout(put("t.dbf", narrow));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->fields.size(), 2u);
  EXPECT_EQ(ok->fields[1].kind, FieldType::Double);  // N of 20 bytes
}

// Rows of a table read in place decode field by field; nothing here fails.
TEST(ShapefileInPlaceRows, ValuesByTypeLetter) {
  TextDecoder utf8(DbfEncoding::unspecified());
  auto spec = [](char type, uint8_t length, FieldType kind) {
    DbfFieldSpec s;
    s.type = type;
    s.length = length;
    s.kind = kind;
    return s;
  };
  struct Case {
    DbfFieldSpec spec;
    std::string bytes;
    Value expected;
  };
  const std::vector<Case> cases = {
      {spec('N', 9, FieldType::Integer), " 1.0e3   ", Value(int64_t{1000})},
      {spec('N', 18, FieldType::Integer), "12345678901234567", Value(int64_t{12345678901234567})},
      {spec('N', 9, FieldType::Integer), "      1.5", Value(1.5)},
      {spec('N', 9, FieldType::Integer), "     ****", Value()},
      {spec('N', 19, FieldType::Double), "12", Value(12.0)},
      {spec('D', 8, FieldType::Text), "20240229", Value("2024-02-29")},
      {spec('D', 8, FieldType::Text), "2024-2-2", Value()},
      {spec('D', 8, FieldType::Text), "        ", Value()},
      {spec('C', 7, FieldType::Text), std::string("abc\0def", 7), Value("abc")},
      {spec('C', 7, FieldType::Text), "       ", Value()},
      {spec('L', 2, FieldType::Boolean), " y", Value(true)},
      {spec('L', 1, FieldType::Boolean), "?", Value()},
      {spec('I', 2, FieldType::Integer), "\x01\x02", Value()},
      {spec('M', 10, FieldType::Text), "0000000012", Value()},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_dbf_value(c.spec, c.bytes, utf8), c.expected) << c.bytes;
  // A row shorter than a field's range gives that field no bytes.
  DbfLayout layout;
  layout.fields = {spec('C', 5, FieldType::Text), spec('N', 5, FieldType::Integer)};
  layout.fields[1].offset = 5;
  auto row = decode_dbf_row(layout, " hello  4", utf8);
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0], Value("hello"));
  EXPECT_TRUE(row[1].is_null());
}

}  // namespace
}  // namespace tolvane::data::shapefile

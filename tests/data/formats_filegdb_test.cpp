#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "data/formats/filegdb/read.hpp"
#include "data/formats/filegdb/shape.hpp"
#include "data/formats/filegdb/table.hpp"
#include "data/formats/shapefile/read.hpp"

namespace fs = std::filesystem;

namespace tolvane::data::filegdb {
namespace {

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Swiss places: polygons with a hole and in two parts, lines, points; text
// beyond ASCII, whole and decimal numbers, a date.
constexpr std::string_view kPlaces = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürich Café","pop":402762,"area":87.88,"founded":"1262-01-01"},"geometry":{"type":"Polygon","coordinates":[[[8.45,47.32],[8.62,47.32],[8.62,47.43],[8.45,47.43],[8.45,47.32]],[[8.5,47.35],[8.52,47.35],[8.52,47.37],[8.5,47.37],[8.5,47.35]]]}},
{"type":"Feature","properties":{"name":"Genève","pop":203856,"area":15.93,"founded":null},"geometry":{"type":"MultiPolygon","coordinates":[[[[6.1,46.17],[6.18,46.17],[6.18,46.23],[6.1,46.23],[6.1,46.17]]],[[[6.2,46.25],[6.22,46.25],[6.22,46.27],[6.2,46.25]]]]}},
{"type":"Feature","properties":{"name":"Neuchâtel","pop":33475,"area":18.05,"founded":"1011-05-01"},"geometry":{"type":"Polygon","coordinates":[[[6.9,46.98],[6.96,46.98],[6.96,47.02],[6.9,46.98]]]}}]})";

class FileGdb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-gdb-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "places.geojson") << kPlaces;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void ogr2ogr(const std::string& args) {
    std::string cmd = "cd '" + dir_.string() + "' && ogr2ogr -q " + args + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  fs::path dir_;
};

// A geodatabase and a Shapefile that GDAL made from the same features read
// the same.
TEST_F(FileGdb, ReadsLikeTheShapefileFromTheSameFeatures) {
  if (!have("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
  ogr2ogr("-f OpenFileGDB places.gdb places.geojson -nln places -nlt MULTIPOLYGON");
  ogr2ogr("-f 'ESRI Shapefile' places.shp places.geojson -nlt MULTIPOLYGON");
  ogr2ogr("-f OpenFileGDB -update places.gdb places.geojson -nln places_utm -nlt MULTIPOLYGON -t_srs EPSG:32632");

  EXPECT_TRUE(is_gdb_folder(dir_ / "places.gdb"));
  auto names = list_tables(dir_ / "places.gdb");
  ASSERT_TRUE(names) << names.error().fmt();
  EXPECT_EQ(*names, (std::vector<std::string>{"places", "places_utm"}));

  auto gdb = open_folder(dir_ / "places.gdb", std::nullopt);
  ASSERT_TRUE(gdb) << gdb.error().fmt();
  ASSERT_EQ(gdb->tables.size(), 2u);
  auto shp = shapefile::read_file(dir_ / "places.shp");
  ASSERT_TRUE(shp);
  const Dataset& a = gdb->tables[0].dataset;
  const Dataset& b = shp->dataset;
  EXPECT_EQ(gdb->tables[0].unreadable, 0u);
  EXPECT_EQ(a.geometry_type, GeometryKind::Polygon);
  EXPECT_EQ(a.source, (dir_ / "places.gdb").string());
  ASSERT_EQ(a.size(), b.size());
  auto name_of = [](const Dataset& d, size_t i) { return d.features()[i].attrs[*d.field_index("name")]; };
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(name_of(a, i), name_of(b, i));
    EXPECT_EQ(a.features()[i].attrs[*a.field_index("pop")].is_number(),
              b.features()[i].attrs[*b.field_index("pop")].is_number());
    const auto& ga = std::get<MultiPolygon>(*a.features()[i].geometry);
    const auto& gb = std::get<MultiPolygon>(*b.features()[i].geometry);
    ASSERT_EQ(ga.polygons.size(), gb.polygons.size()) << i;
    for (size_t p = 0; p < ga.polygons.size(); ++p) {
      ASSERT_EQ(ga.polygons[p].size(), gb.polygons[p].size());
      for (size_t r = 0; r < ga.polygons[p].size(); ++r) {
        ASSERT_EQ(ga.polygons[p][r].size(), gb.polygons[p][r].size());
        for (size_t k = 0; k < ga.polygons[p][r].size(); ++k) {
          EXPECT_NEAR(ga.polygons[p][r][k].x, gb.polygons[p][r][k].x, 1e-8);
          EXPECT_NEAR(ga.polygons[p][r][k].y, gb.polygons[p][r][k].y, 1e-8);
        }
      }
    }
  }
  EXPECT_EQ(a.features()[0].attrs[*a.field_index("founded")], Value("1262-01-01T00:00:00"));
  EXPECT_TRUE(a.features()[1].attrs[*a.field_index("founded")].is_null());
  EXPECT_EQ(a.fields[*a.field_index("OBJECTID")].ty, FieldType::Integer);

  // The projected copy comes back to longitude/latitude.
  const Dataset& utm = gdb->tables[1].dataset;
  ASSERT_TRUE(utm.crs.has_value());
  const auto& zurich = std::get<MultiPolygon>(*utm.features()[0].geometry);
  EXPECT_NEAR(zurich.polygons[0][0][0].x, 8.45, 1e-6);
  EXPECT_NEAR(zurich.polygons[0][0][0].y, 47.32, 1e-6);

  auto one = open_folder(dir_ / "places.gdb", std::string("PLACES_UTM"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->tables.size(), 1u);
  auto none = open_folder(dir_ / "places.gdb", std::string("roads"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fmt(), "places: no layer 'roads'");

  // Every cut of a real table file, and bytes changed through it: errors or
  // unreadable rows, never a crash.
  std::string table = slurp(dir_ / "places.gdb" / "a00000009.gdbtable");
  std::string index = slurp(dir_ / "places.gdb" / "a00000009.gdbtablx");
  if (table.empty()) {
    for (const auto& e : fs::directory_iterator(dir_ / "places.gdb"))
      if (e.path().extension() == ".gdbtable" && e.file_size() > table.size()) {
        table = slurp(e.path());
        auto x = e.path();
        index = slurp(x.replace_extension("gdbtablx"));
      }
  }
  ASSERT_FALSE(table.empty());
  for (size_t cut = 0; cut < table.size(); cut += 7) (void)read_table("t", table.substr(0, cut), index);
  for (size_t cut = 0; cut < index.size(); cut += 97) (void)read_table("t", table, index.substr(0, cut));
  for (size_t at = 0; at < table.size(); ++at) {
    std::string bent = table;
    bent[at] = static_cast<char>(bent[at] ^ 0xA5);
    (void)read_table("t", bent, index);
  }
}

// The catalogue's WKID names the system: an EPSG code, or an Esri code that
// becomes a run-time definition.
TEST_F(FileGdb, SystemsComeFromTheCatalogue) {
  if (!have("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
  ogr2ogr("-f OpenFileGDB w.gdb places.geojson -nln merc -nlt MULTIPOLYGON -t_srs EPSG:3857");
  ogr2ogr("-f OpenFileGDB -update w.gdb places.geojson -nln albers -nlt MULTIPOLYGON -t_srs ESRI:102003");
  auto gdb = open_folder(dir_ / "w.gdb", std::nullopt);
  ASSERT_TRUE(gdb) << gdb.error().fmt();
  ASSERT_EQ(gdb->tables.size(), 2u);
  EXPECT_EQ(gdb->tables[0].dataset.crs, Crs::web_mercator());
  ASSERT_TRUE(gdb->tables[1].dataset.crs.has_value());
  EXPECT_EQ(gdb->tables[1].dataset.crs->code_text(), "ESRI:102003");
  // The Esri definition of the Albers system carries a NAD83 datum shift of
  // about 2 m here that GDAL's own transformation leaves out.
  const double tolerance[2] = {1e-6, 1e-4};
  for (size_t i = 0; i < 2; ++i) {
    const auto& t = gdb->tables[i];
    EXPECT_TRUE(t.notes.empty()) << t.notes[0];
    const auto& zurich = std::get<MultiPolygon>(*t.dataset.features()[0].geometry);
    EXPECT_NEAR(zurich.polygons[0][0][0].x, 8.45, tolerance[i]) << t.dataset.name;
    EXPECT_NEAR(zurich.polygons[0][0][0].y, 47.32, tolerance[i]) << t.dataset.name;
  }
}

TEST(FileGdbTable, RowIndexRefusals) {
  auto header = [](int32_t version, int32_t blocks, int32_t rows, int32_t width) {
    std::string b(16, '\0');
    std::memcpy(b.data(), &version, 4);
    std::memcpy(b.data() + 4, &blocks, 4);
    std::memcpy(b.data() + 8, &rows, 4);
    std::memcpy(b.data() + 12, &width, 4);
    return b;
  };
  struct Case {
    std::string bytes, error;
  };
  std::string v4 = header(4, 0, 0, 4) + std::string(8, '\0') + std::string("\x01\0\0\0", 4);
  const std::vector<Case> cases = {
      {"abc", "unreadable row index (header)"},
      {header(3, -1, 0, 4), "unreadable row index (header)"},
      {header(3, 0, 0, 7), "unreadable row index (offset size)"},
      {header(3, 5, 0, 4), "unreadable row index (block count)"},
      {header(5, 0, 0, 4), "unsupported file type: row index version 5"},
      {header(3, 0, -2, 4), "unreadable row index (row count)"},
      {header(4, 0, 0, 4), "unreadable row index (row count)"},
      {v4, "unsupported file type: a row index with missing blocks"},
  };
  for (const auto& c : cases) {
    auto r = read_row_index(c.bytes);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().fmt(), c.error);
  }
  // Version 3, two stored blocks of a bitmap 0x05: logical blocks 0 and 2.
  std::string ix = header(3, 2, 3072, 4);
  for (uint32_t i = 0; i < 2048; ++i) {
    uint32_t off = 1000 + i;
    ix.append(reinterpret_cast<const char*>(&off), 4);
  }
  int32_t words = 1;
  ix.append(reinterpret_cast<const char*>(&words), 4);
  ix.append(12, '\0');
  ix += std::string("\x05\0\0\0", 4);
  auto r = read_row_index(ix);
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_EQ(r->size(), 2048u);
  EXPECT_EQ((*r)[1023].object_id, 1024u);
  EXPECT_EQ((*r)[1024].object_id, 2049u);
}

TEST(FileGdbTable, ValuesAndCounts) {
  TableSchema s;
  s.fields = {FieldDescription{"d", "", 5, false, 0}, FieldDescription{"g", "", 10, false, 0},
              FieldDescription{"t", "", 16, false, 0}};
  std::string row;
  double day = 25569.5;
  int16_t offset = -330;
  row.append(reinterpret_cast<const char*>(&day), 8);
  for (int i = 0; i < 16; ++i) row.push_back(static_cast<char>(i));
  row.append(reinterpret_cast<const char*>(&day), 8);
  row.append(reinterpret_cast<const char*>(&offset), 2);
  int32_t size = static_cast<int32_t>(row.size());
  std::string file(reinterpret_cast<const char*>(&size), 4);
  file += row;
  auto v = read_row(s, file, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].value, Value("1970-01-01T12:00:00"));
  EXPECT_EQ((*v)[1].value, Value("{03020100-0504-0706-0809-0A0B0C0D0E0F}"));
  EXPECT_EQ((*v)[2].value, Value("1970-01-01T12:00:00-05:30"));
  EXPECT_FALSE(read_row(s, file.substr(0, file.size() - 1), 0));

  Cursor twenty{std::string_view("\x14" "0123456789", 11), 0};
  EXPECT_FALSE(read_count(twenty, 2));
  Cursor one{std::string_view("\x01", 1), 0};
  EXPECT_EQ(read_count(one, 2), 1u);

  // A point: origin -180/-90, scale 1e6, stored coordinates are offset by one.
  SpatialReference sr{"", -180, -90, 1'000'000, 0, 1};
  std::string blob = "\x01";
  for (uint64_t v : {1'000'001ull, 1ull}) {
    uint64_t x = v;
    while (x >= 0x80) blob.push_back(static_cast<char>((x & 0x7F) | 0x80)), x >>= 7;
    blob.push_back(static_cast<char>(x));
  }
  auto p = decode_shape(blob, sr);
  ASSERT_TRUE(p.geometry);
  EXPECT_EQ(std::get<Point>(*p.geometry), (Point{-179, -90}));
  auto empty = decode_shape(std::string("\x01\x00\x05", 3), sr);
  EXPECT_FALSE(empty.geometry);
  EXPECT_FALSE(empty.unreadable);
}

// Multipatch blobs: unsigned and signed varints as the format writes them.
void put_uvar(std::string& b, uint64_t v) {
  while (v >= 0x80) b.push_back(static_cast<char>((v & 0x7F) | 0x80)), v >>= 7;
  b.push_back(static_cast<char>(v));
}
void put_svar(std::string& b, int64_t v) {
  uint64_t m = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  uint8_t first = static_cast<uint8_t>((m & 0x3F) | (v < 0 ? 0x40 : 0));
  m >>= 6;
  if (m) first |= 0x80;
  b.push_back(static_cast<char>(first));
  while (m) {
    uint8_t byte = static_cast<uint8_t>(m & 0x7F);
    m >>= 7;
    if (m) byte |= 0x80;
    b.push_back(static_cast<char>(byte));
  }
}

// A type 31 blob of parts (each a part type and its points in metres) on the
// Swiss LV95 grid, millimetre resolution.
std::string multipatch_blob(const std::vector<std::pair<int, std::vector<std::array<double, 3>>>>& parts) {
  std::string b;
  put_uvar(b, 31);
  uint64_t n = 0;
  for (const auto& p : parts) n += p.second.size();
  put_uvar(b, n);
  put_uvar(b, 0);
  put_uvar(b, parts.size());
  for (int i = 0; i < 4; ++i) put_uvar(b, 0);
  for (size_t i = 0; i + 1 < parts.size(); ++i) put_uvar(b, parts[i].second.size());
  for (const auto& p : parts) put_uvar(b, static_cast<uint64_t>(p.first));
  int64_t px = 0, py = 0, pz = 0;
  for (const auto& p : parts)
    for (const auto& q : p.second) {
      auto x = static_cast<int64_t>(std::llround(q[0] * 1000)), y = static_cast<int64_t>(std::llround(q[1] * 1000));
      put_svar(b, x - px), put_svar(b, y - py);
      px = x, py = y;
    }
  for (const auto& p : parts)
    for (const auto& q : p.second) {
      auto z = static_cast<int64_t>(std::llround(q[2] * 1000));
      put_svar(b, z - pz);
      pz = z;
    }
  return b;
}

double plan_area(const MultiPolygon& mp) {
  double total = 0;
  for (const auto& poly : mp.polygons)
    for (size_t k = 0; k < poly.size(); ++k) {
      double a = 0;
      for (size_t i = 0; i + 1 < poly[k].size(); ++i)
        a += (poly[k][i].x - poly[k][0].x) * (poly[k][i + 1].y - poly[k][0].y) -
             (poly[k][i + 1].x - poly[k][0].x) * (poly[k][i].y - poly[k][0].y);
      total += (k ? -1 : 1) * std::fabs(a) / 2;
    }
  return total;
}

TEST(FileGdbShapes, MultipatchesAreFootprintsWithHeights) {
  SpatialReference sr{"", 2'600'000, 1'200'000, 1000, 0, 1000};
  // A 10 × 6 m tower 8 m high: walls as a triangle strip, roof and floor rings.
  std::vector<std::array<double, 3>> strip, roof, floor;
  const double ring[5][2] = {{0, 0}, {10, 0}, {10, 6}, {0, 6}, {0, 0}};
  for (const auto& c : ring) {
    strip.push_back({c[0], c[1], 0});
    strip.push_back({c[0], c[1], 8});
    roof.push_back({c[0], c[1], 8});
    floor.push_back({c[0], c[1], 0});
  }
  auto shape = decode_shape(multipatch_blob({{0, strip}, {2, roof}, {2, floor}}), sr);
  ASSERT_FALSE(shape.unreadable);
  ASSERT_TRUE(shape.multipatch);
  ASSERT_TRUE(shape.geometry);
  EXPECT_EQ(shape.footprint, FootprintStatus::Merged);
  EXPECT_NEAR(plan_area(std::get<MultiPolygon>(*shape.geometry)), 60, 1e-6);
  ASSERT_TRUE(shape.height_range);
  EXPECT_EQ(shape.height_range->first, 0);
  EXPECT_EQ(shape.height_range->second, 8);
  EXPECT_EQ(shape.points, 20u);
  // Walls alone: no face is seen from above, so the outline of the points.
  auto walls = decode_shape(multipatch_blob({{0, strip}}), sr);
  ASSERT_TRUE(walls.geometry);
  EXPECT_EQ(walls.footprint, FootprintStatus::NoFacesFromAbove);
  EXPECT_NEAR(plan_area(std::get<MultiPolygon>(*walls.geometry)), 60, 1e-6);
  // A vertical triangle fan of collinear plan points has no footprint.
  auto flat = decode_shape(multipatch_blob({{1, {{0, 0, 0}, {5, 0, 0}, {5, 0, 5}, {0, 0, 5}}}}), sr);
  EXPECT_FALSE(flat.geometry);
  EXPECT_EQ(flat.footprint, FootprintStatus::NoFootprint);
  // Cut anywhere, the blob is unreadable, never a crash.
  std::string blob = multipatch_blob({{0, strip}, {2, roof}, {2, floor}});
  for (size_t cut = 1; cut < blob.size(); ++cut) EXPECT_TRUE(decode_shape(blob.substr(0, cut), sr).unreadable) << cut;

  // Faces by part type: a strip of 5 points makes 3 triangles, triangles of 7 points make 2.
  bool capped = false;
  std::vector<std::array<double, 3>> five(5, {0, 0, 0}), seven(7, {0, 0, 0});
  EXPECT_EQ(multipatch_faces({five}, {0}, capped).size(), 3u);
  EXPECT_EQ(multipatch_faces({seven}, {6}, capped).size(), 2u);
  EXPECT_FALSE(capped);
  auto with_hole = multipatch_faces({roof, floor}, {2, 3}, capped);
  ASSERT_EQ(with_hole.size(), 1u);
  EXPECT_EQ(with_hole[0].size(), 2u);
  std::vector<std::array<double, 3>> many(750'000, {0, 0, 0});
  EXPECT_EQ(multipatch_faces({many}, {6}, capped).size(), 200'000u);
  EXPECT_TRUE(capped);
}

// A multipatch feature class written byte by byte: OBJECTID, a field of its
// own named Z_MIN, and the shape field on the LV95 grid (millimetres, Z too).
std::pair<std::string, std::string> multipatch_table(const std::vector<std::string>& blobs) {
  auto put = [](std::string& b, auto v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); };
  auto name16 = [&](std::string& b, std::string_view n) {
    b.push_back(static_cast<char>(n.size()));
    for (char ch : n) b.push_back(ch), b.push_back('\0');
  };
  std::string t(40, '\0');
  int64_t field_header = 40;
  std::memcpy(t.data() + 32, &field_header, 8);
  put(t, int32_t{0});
  put(t, int32_t{4});
  put(t, uint32_t{9u | 0x100u | (1u << 31)});  // multipatch, UTF-8 texts, Z
  put(t, uint16_t{3});
  name16(t, "OBJECTID"), name16(t, ""), t.push_back(6), put(t, uint16_t{0x0204});
  name16(t, "Z_MIN"), name16(t, ""), t.push_back(3), t.push_back(8), t.push_back(1), t.push_back(8);
  name16(t, "SHAPE"), name16(t, ""), t.push_back(7), t.push_back(0), t.push_back(1), put(t, int16_t{0});
  t.push_back(0x02);  // xy and z origins and scales
  for (double d : {2'600'000.0, 1'200'000.0, 1000.0, 0.0, 1000.0}) put(t, d);
  for (int i = 0; i < 2 + 4 + 2; ++i) put(t, 0.0);  // tolerances, extent, z range
  t.push_back(0);
  put(t, int32_t{1});
  put(t, 1000.0);
  std::vector<uint64_t> offsets;
  double own = 3.5;
  for (const auto& blob : blobs) {
    offsets.push_back(t.size());
    std::string row(1, '\0');  // no nulls
    put(row, own);
    put_uvar(row, blob.size());
    row += blob;
    put(t, static_cast<int32_t>(row.size()));
    t += row;
  }
  std::string x;
  put(x, int32_t{3}), put(x, int32_t{1}), put(x, static_cast<int32_t>(blobs.size())), put(x, int32_t{5});
  for (size_t i = 0; i < 1024; ++i) {
    uint64_t o = i < offsets.size() ? offsets[i] : 0;
    for (int b = 0; b < 5; ++b) x.push_back(static_cast<char>((o >> (8 * b)) & 0xFF));
  }
  return {t, x};
}

TEST(FileGdbShapes, MultipatchTablesGetHeightFieldsAndNotes) {
  std::vector<std::array<double, 3>> strip, roof, floor;
  const double ring[5][2] = {{0, 0}, {10, 0}, {10, 6}, {0, 6}, {0, 0}};
  for (const auto& c : ring) {
    strip.push_back({c[0], c[1], 0});
    strip.push_back({c[0], c[1], 8});
    roof.push_back({c[0], c[1], 8});
    floor.push_back({c[0], c[1], 0});
  }
  auto [table, index] = multipatch_table({multipatch_blob({{0, strip}, {2, roof}, {2, floor}}),
                                          multipatch_blob({{0, strip}}),
                                          multipatch_blob({{1, {{0, 0, 2}, {5, 0, 2}, {5, 0, 7}, {0, 0, 7}}}})});
  auto r = read_table("towers", table, index, std::nullopt);
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_TRUE(*r);
  const Dataset& d = (*r)->dataset;
  std::vector<std::string> names;
  for (const auto& f : d.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"OBJECTID", "Z_MIN", "z_min_1", "z_max", "height"}));
  EXPECT_EQ(d.geometry_type, GeometryKind::Polygon);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.features()[0].attrs[1].fmt(), "3.5");
  EXPECT_EQ(d.features()[0].attrs[2].fmt(), "0");
  EXPECT_EQ(d.features()[0].attrs[3].fmt(), "8");
  EXPECT_EQ(d.features()[0].attrs[4].fmt(), "8");
  EXPECT_NEAR(plan_area(std::get<MultiPolygon>(*d.features()[0].geometry)), 60, 1e-6);
  EXPECT_EQ(d.features()[2].attrs[2].fmt(), "2");  // no footprint, heights still kept
  EXPECT_EQ(d.features()[2].attrs[4].fmt(), "5");
  EXPECT_FALSE(d.features()[2].geometry);
  EXPECT_FALSE(d.zm_dropped);
  std::vector<std::string> want{
      "3D multipatches are drawn as their footprints, with their lowest and highest Z in z_min and z_max, and the "
      "difference in height",
      "1 multipatches have no footprint (their points don't outline an area: fewer than three, all on one line, or "
      "not finite numbers): they are kept without geometry",
      "1 multipatches with no faces seen from above are drawn as the outline of their points"};
  EXPECT_EQ((*r)->notes, want);
}

TEST(FileGdbFolder, PathsAndNames) {
  EXPECT_TRUE(is_gdb_path("/data/Parks.GDB/"));
  EXPECT_FALSE(is_gdb_path("/data/.gdb"));
  EXPECT_FALSE(is_gdb_path("/data/parks.gdb.zip"));
  EXPECT_EQ(display_name("/data/parks.gdb"), "parks");
  auto missing = open_folder(fs::temp_directory_path() / "no-such-folder.gdb", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().fmt(), "no-such-folder: not a File Geodatabase (no system catalog)");
}

}  // namespace
}  // namespace tolvane::data::filegdb

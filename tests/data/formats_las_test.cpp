// LAS point clouds written by the tests: header refusals, records and
// colours, sampling, coordinate systems from WKT and GeoTIFF keys.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "data/formats/las/cloud.hpp"
#include "data/formats/las/header.hpp"
#include "data/las_fixture.hpp"
#include "data/io/import.hpp"

namespace {

namespace las = tolvane::data::las;
namespace fs = std::filesystem;
using tolvane::data::Point;
using tolvane::data::Value;

using lasfix::put;
using lasfix::Vlr;

struct Pt {
  double x, y, z;
  uint16_t intensity;
  uint8_t cls, ret;
  uint16_t r = 0, g = 0, b = 0;
};

// A LAS file of the given version and format (scale 0.01, UTM-like offsets).
std::string las_file(uint8_t minor, uint8_t format, const std::vector<Pt>& pts, const std::vector<Vlr>& vlrs = {},
                     uint64_t count_override = 0) {
  static const uint16_t sizes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  std::string v = lasfix::vlr_bytes(vlrs);
  lasfix::Header h;
  h.minor = minor;
  h.format = format;
  uint16_t len = sizes[format];
  h.record_length = len;
  h.count = count_override ? count_override : pts.size();
  h.vlr_count = static_cast<uint32_t>(vlrs.size());
  h.vlr_size = static_cast<uint32_t>(v.size());
  double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
  for (const auto& p : pts) minx = std::min(minx, p.x), maxx = std::max(maxx, p.x), miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
  if (pts.empty()) minx = maxx = h.ox, miny = maxy = h.oy;
  h.min_x = minx, h.max_x = maxx, h.min_y = miny, h.max_y = maxy;
  std::string s = lasfix::header(h) + v;
  for (const auto& p : pts) {
    std::string r(len, '\0');
    put<int32_t>(r, 0, static_cast<int32_t>(std::llround((p.x - h.ox) / h.scale)));
    put<int32_t>(r, 4, static_cast<int32_t>(std::llround((p.y - h.oy) / h.scale)));
    put<int32_t>(r, 8, static_cast<int32_t>(std::llround((p.z - h.oz) / h.scale)));
    put<uint16_t>(r, 12, p.intensity);
    if (format <= 5) {
      r[14] = static_cast<char>(p.ret | (1 << 3));
      r[15] = static_cast<char>(p.cls);
    } else {
      r[14] = static_cast<char>(p.ret | (1 << 4));
      r[16] = static_cast<char>(p.cls);
    }
    size_t c = format == 2 ? 20 : (format == 3 || format == 5) ? 28 : 30;
    if (format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10) {
      put<uint16_t>(r, c, p.r), put<uint16_t>(r, c + 2, p.g), put<uint16_t>(r, c + 4, p.b);
    }
    s += r;
  }
  return s;
}

std::string geokeys(std::vector<std::array<uint16_t, 4>> keys) {
  std::string d(8, '\0');
  put<uint16_t>(d, 0, 1), put<uint16_t>(d, 2, 1), put<uint16_t>(d, 6, static_cast<uint16_t>(keys.size()));
  for (auto& k : keys)
    for (uint16_t v : k) d.append(reinterpret_cast<const char*>(&v), 2);
  return d;
}

const std::string kUtm33 =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
    "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"32633\"]]";

TEST(Las, RecordsColoursAndTheFilesSystem) {
  // Two points near Berlin in UTM 33N, 16-bit colours.
  std::vector<Pt> pts = {{391000.25, 5820000.5, 34.57, 812, 2, 1, 65535, 32768, 0},
                         {392000, 5821000, 41.2, 90, 6, 2, 256, 512, 1024}};
  std::string file = las_file(2, 3, pts, {{"LASF_Projection", 34735, geokeys({{3072, 0, 1, 32633}, {2048, 0, 1, 4326}})}});
  auto r = las::read_cloud_bytes(file, "Tiergarten", std::nullopt, true);
  ASSERT_TRUE(r) << r.error().fmt();
  const auto& ds = r->layer.dataset;
  EXPECT_EQ(r->point_count, 2u);
  EXPECT_TRUE(r->layer.notes.empty());
  ASSERT_EQ(ds.fields.size(), 7u);
  EXPECT_EQ(ds.fields[3].name, "return");
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds.features()[0].id, 0u);
  auto p = std::get<Point>(*ds.features()[0].geometry);
  // cs2cs +proj=utm +zone=33 +datum=WGS84 to longlat: 391000.25 5820000.5 -> 13.393547 52.519201
  EXPECT_NEAR(p.x, 13.393547, 1e-6);
  EXPECT_NEAR(p.y, 52.519201, 1e-6);
  const auto& a = ds.features()[0].attrs;
  EXPECT_NEAR(std::get<double>(a[0].v), 34.57, 1e-9);
  EXPECT_EQ(a[1], Value(int64_t{812}));
  EXPECT_EQ(a[2], Value(int64_t{2}));
  EXPECT_EQ(a[3], Value(int64_t{1}));
  EXPECT_EQ(a[4], Value(int64_t{255}));
  EXPECT_EQ(a[5], Value(int64_t{128}));
  EXPECT_EQ(ds.features()[1].attrs[6], Value(int64_t{4}));

  // The same cloud in LAS 1.4 format 7, the system as WKT inside a compound one
  // whose vertical name holds a bracket; 8-bit colours stay as they are.
  std::vector<Pt> small = {{391000.25, 5820000.5, 34.57, 812, 18, 3, 200, 100, 50}};
  std::string compound = "COMPD_CS[\"UTM [33] + height\"," + kUtm33 + ",VERT_CS[\"h\",VERT_DATUM[\"x\",2005]]]";
  auto r14 = las::read_cloud_bytes(las_file(4, 7, small, {{"LASF_Spec", 2112, compound + std::string(3, '\0')}}),
                                   "Höhen", std::nullopt, true);
  ASSERT_TRUE(r14) << r14.error().fmt();
  EXPECT_TRUE(r14->layer.notes.empty()) << r14->layer.notes[0];
  const auto& b = r14->layer.dataset.features()[0].attrs;
  EXPECT_EQ(b[2], Value(int64_t{18}));
  EXPECT_EQ(b[3], Value(int64_t{3}));
  EXPECT_EQ(b[4], Value(int64_t{200}));
  EXPECT_NEAR(std::get<Point>(*r14->layer.dataset.features()[0].geometry).x, 13.393547, 1e-6);

  // Without a system the projected numbers stay and a note says so.
  auto bare = las::read_cloud_bytes(las_file(2, 1, pts), "bare", std::nullopt, true);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->layer.dataset.fields.size(), 4u);
  EXPECT_EQ(bare->layer.notes,
            std::vector<std::string>{"bare: the file doesn't say its coordinate system; coordinates are kept as they are"});
  EXPECT_DOUBLE_EQ(std::get<Point>(*bare->layer.dataset.features()[0].geometry).x, 391000.25);

  // An unknown EPSG code in the keys.
  auto odd = las::read_cloud_bytes(las_file(2, 0, pts, {{"LASF_Projection", 34735, geokeys({{3072, 0, 1, 9999}})}}),
                                   "odd", std::nullopt, true);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->layer.notes[0],
            "odd: EPSG:9999 isn't a coordinate system Tarnwick converts; coordinates are kept as they are");
}

TEST(Las, SamplingAndWholeReads) {
  std::vector<Pt> pts;
  for (int i = 0; i < 10; ++i) pts.push_back({391000.0 + i, 5820000.0 + i, 30.0 + i, static_cast<uint16_t>(i), 2, 1});
  // The header promises more points than the file holds.
  std::string cut = las_file(2, 1, pts, {}, 12);
  auto sampled = las::read_cloud_bytes(cut, "cut", std::nullopt, true);
  ASSERT_TRUE(sampled);
  EXPECT_EQ(sampled->layer.dataset.size(), 10u);
  EXPECT_EQ(sampled->layer.notes.back(), "cut: the file ends before its last points");
  auto whole = las::read_whole_bytes(cut, "cut", tolvane::data::Crs::wgs84());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().fmt(), "cut: could not read the whole cloud (10 of 12 points; a damaged or cut-off file)");

  // More points than a whole read takes (the header's count is what matters).
  std::string big = las_file(2, 1, pts, {}, 4'000'001);
  auto refused = las::read_whole_bytes(big, "big", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fmt(), "big: the file has 4000001 points, more than the 2000000 read at once");
  auto stepped = las::read_cloud_bytes(big, "big", std::nullopt, true);
  ASSERT_TRUE(stepped);
  // Step 3 over the ten records there are: 0, 3, 6, 9, then the file ends.
  EXPECT_EQ(stepped->layer.dataset.size(), 4u);
  EXPECT_EQ(stepped->layer.dataset.features()[1].attrs[1], Value(int64_t{3}));
  EXPECT_EQ(stepped->layer.notes.back(), "big: 4 of its 4000001 points are shown, evenly spread");
}

TEST(Las, HeaderRefusals) {
  std::string good = las_file(2, 3, {{391000, 5820000, 1, 1, 1, 1}});
  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  auto f64 = [](double d) { return std::string(reinterpret_cast<const char*>(&d), 8); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  struct Case {
    std::string name, bytes, error;
  };
  const Case cases[] = {
      {"signature", "LASX" + good.substr(4), "not a readable LAS file (no LASF signature)"},
      {"short", good.substr(0, 25), "not a readable LAS file (version)"},
      {"1.5", with(25, "\x05"), "unsupported file type: LAS 1.5"},
      {"2.0", with(24, std::string("\x02\x00", 2)), "unsupported file type: LAS 2.0"},
      {"format 11", with(104, "\x0b"), "unsupported file type: LAS point format 11"},
      {"short records", with(104, std::string("\x06") + u16(29)), "not a readable LAS file (records shorter than their format)"},
      {"zero scale", with(147, f64(0)), "not a readable LAS file (a zero scale)"},
      {"nan scale", with(131, f64(NAN)), "not a readable LAS file (scale, offset or bounds)"},
      {"header size", with(94, u16(226)), "not a readable LAS file (header size)"},
      {"laz without record", with(104, "\x83"), "not a readable LAS file (a LAZ file without its laszip record)"},
  };
  for (const auto& c : cases) {
    auto r = las::read_cloud_bytes(c.bytes, "x", std::nullopt, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().fmt(), c.error) << c.name;
  }
  // Format 6 with 30-byte records passes the header check.
  std::string six = good;
  six.replace(104, 3, std::string("\x06") + u16(30));
  EXPECT_TRUE(las::read_header(six));
}

TEST(Las, ThroughTheImport) {
  fs::path dir = fs::temp_directory_path() / ("tolvane-las-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string file = las_file(2, 0, {{391000, 5820000, 1, 1, 1, 1}});
  std::ofstream(dir / "wolke.las", std::ios::binary) << file;
  auto disk = tolvane::data::io::read_vector_file(dir / "wolke.las");
  ASSERT_TRUE(disk) << disk.error().fmt();
  EXPECT_EQ(disk->dataset.name, "wolke");
  EXPECT_EQ(disk->dataset.size(), 1u);
  auto mem = tolvane::data::io::read_vector_bytes("wolke.las", file);
  ASSERT_TRUE(mem);
  EXPECT_EQ((*mem)[0].layer.dataset.size(), 1u);
  fs::remove_all(dir);
}

}  // namespace

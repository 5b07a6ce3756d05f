#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "data/formats/flatgeobuf/reader.hpp"
#include "data/formats/flatgeobuf/writer.hpp"
#include "data/io/export.hpp"

namespace fs = std::filesystem;
using namespace tolvane::data;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

bool has_gdal() { return std::system("ogr2ogr --version >/dev/null 2>&1") == 0; }

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tolvane-fgb-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

struct ReadBack {
  fgb::Header header;
  std::vector<fgb::Decoded> features;
};

std::expected<ReadBack, std::string> read_all(std::span<const uint8_t> bytes) {
  auto src = fgb::span_source(bytes);
  auto h = fgb::read_header(*src);
  if (!h) return std::unexpected(h.error());
  std::vector<int> map;
  for (size_t i = 0; i < h->columns.size(); ++i) map.push_back(int(i));
  ReadBack out{*h, {}};
  uint64_t off = 0;
  while (h->features_start + off < bytes.size()) {
    auto raw = fgb::read_feature_at(*src, *h, off);
    if (!raw) return std::unexpected(raw.error());
    off += raw->bytes.size();
    auto d = fgb::decode_feature(raw->body(), *h, map, map.size());
    if (!d) return std::unexpected(d.error());
    out.features.push_back(std::move(*d));
  }
  return out;
}

// Polygons with a hole, a multi-part polygon and a line, in real places.
const Geometry kAlesund = MultiPolygon{{{{{6.10, 62.46}, {6.20, 62.46}, {6.20, 62.49}, {6.10, 62.49}, {6.10, 62.46}},
                                         {{6.14, 62.47}, {6.16, 62.47}, {6.16, 62.48}, {6.14, 62.47}}}}};
const Geometry kHanoi = MultiPolygon{{{{{105.80, 21.00}, {105.90, 21.00}, {105.90, 21.08}, {105.80, 21.00}}},
                                      {{{105.95, 21.10}, {106.00, 21.10}, {106.00, 21.15}, {105.95, 21.10}}}}};
const Geometry kFjord = MultiLineString{{{{10.39, 63.43}, {10.20, 63.50}, {9.90, 63.60}}}};

const char* kGeoJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Ålesund sentrum","pop":47000,"area":12.5},
 "geometry":{"type":"Polygon","coordinates":[[[6.10,62.46],[6.20,62.46],[6.20,62.49],[6.10,62.49],[6.10,62.46]],
   [[6.14,62.47],[6.16,62.47],[6.16,62.48],[6.14,62.47]]]}},
{"type":"Feature","properties":{"name":"Hà Nội","pop":8053663,"area":null},
 "geometry":{"type":"MultiPolygon","coordinates":[[[[105.80,21.00],[105.90,21.00],[105.90,21.08],[105.80,21.00]]],
   [[[105.95,21.10],[106.00,21.10],[106.00,21.15],[105.95,21.10]]]]}},
{"type":"Feature","properties":{"name":"Trondheimsfjorden – kyst","pop":0,"area":0.25},
 "geometry":{"type":"LineString","coordinates":[[10.39,63.43],[10.20,63.50],[9.90,63.60]]}}]})";

const fgb::Decoded* by_name(const ReadBack& r, size_t col, const std::string& name) {
  for (const auto& f : r.features)
    if (col < f.values.size() && f.values[col].as_text() && *f.values[col].as_text() == name) return &f;
  return nullptr;
}

size_t column(const fgb::Header& h, const std::string& name) {
  for (size_t i = 0; i < h.columns.size(); ++i)
    if (h.columns[i].name == name) return i;
  return SIZE_MAX;
}

Dataset sample_dataset() {
  Dataset ds("byer", GeometryKind::Polygon,
             {Field{"navn", FieldType::Text, std::nullopt}, Field{"folketall", FieldType::Integer, std::nullopt},
              Field{"areal", FieldType::Double, std::nullopt}, Field{"kyst", FieldType::Boolean, std::nullopt}});
  ds.push_feature(kAlesund, {Value("Ålesund sentrum"), Value(int64_t(47000)), Value(12.5), Value(true)});
  ds.push_feature(kHanoi, {Value("Hà Nội"), Value(int64_t(8053663)), Value(), Value(false)});
  for (int i = 0; i < 40; ++i) {
    double x = 5.0 + i * 0.5, y = 58.0 + i * 0.3;
    ds.push_feature(MultiPolygon{{{{{x, y}, {x + 0.1, y}, {x + 0.1, y + 0.1}, {x, y}}}}},
                    {Value("rute " + std::to_string(i)), Value(int64_t(i)), Value(i * 0.5), Value()});
  }
  return ds;
}

}  // namespace

TEST(FlatGeobuf, ReadsGdalFilesWithAndWithoutIndex) {
  if (!has_gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  TempDir dir;
  std::ofstream(dir.path / "in.geojson") << kGeoJson;
  for (const char* index : {"YES", "NO"}) {
    SCOPED_TRACE(index);
    fs::path out = dir.path / (std::string("out-") + index + ".fgb");
    std::string log = run("ogr2ogr -f FlatGeobuf " + out.string() + " " + (dir.path / "in.geojson").string() +
                          " -lco SPATIAL_INDEX=" + index);
    ASSERT_TRUE(fs::exists(out)) << log;
    auto bytes = slurp(out);
    auto r = read_all(bytes);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->header.features_count, 3u);
    EXPECT_EQ(r->header.crs_code, 4326);
    EXPECT_EQ(r->header.index_size > 0, std::string(index) == "YES");
    size_t name = column(r->header, "name"), pop = column(r->header, "pop"), area = column(r->header, "area");
    ASSERT_LT(name, r->header.columns.size());
    EXPECT_EQ(fgb::field_type_of(r->header.columns[pop].type), FieldType::Integer);
    EXPECT_EQ(fgb::field_type_of(r->header.columns[area].type), FieldType::Double);
    ASSERT_EQ(r->features.size(), 3u);
    const auto* a = by_name(*r, name, "Ålesund sentrum");
    const auto* h = by_name(*r, name, "Hà Nội");
    const auto* f = by_name(*r, name, "Trondheimsfjorden – kyst");
    ASSERT_TRUE(a && h && f);
    EXPECT_EQ(a->geometry, kAlesund);
    EXPECT_EQ(h->geometry, kHanoi);
    EXPECT_EQ(f->geometry, kFjord);
    EXPECT_EQ(h->values[pop], Value(int64_t(8053663)));
    EXPECT_TRUE(h->values[area].is_null());
    EXPECT_EQ(a->values[area], Value(12.5));

    if (r->header.index_size) {
      auto src = fgb::span_source(bytes);
      auto hits = fgb::search_index(*src, r->header, tolvane::geom::Extent{105.7, 20.9, 106.1, 21.2});
      ASSERT_TRUE(hits) << hits.error();
      ASSERT_EQ(hits->size(), 1u);
      auto raw = fgb::read_feature_at(*src, r->header, (*hits)[0].offset);
      ASSERT_TRUE(raw);
      std::vector<int> map{0, 1, 2};
      auto d = fgb::decode_feature(raw->body(), r->header, map, 3);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->geometry, kHanoi);
    }
  }
}

TEST(FlatGeobuf, ProjectedGdalFileKeepsItsCode) {
  if (!has_gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  TempDir dir;
  std::ofstream(dir.path / "in.geojson") << kGeoJson;
  fs::path out = dir.path / "utm.fgb";
  run("ogr2ogr -f FlatGeobuf -t_srs EPSG:25833 " + out.string() + " " + (dir.path / "in.geojson").string());
  auto bytes = slurp(out);
  auto r = read_all(bytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->header.crs_code, 25833);
  ASSERT_GE(r->header.envelope.size(), 4u);
  EXPECT_GT(r->header.envelope[2], 100000.0);  // metres, not degrees
}

TEST(FlatGeobuf, WrittenFilesRoundTripAndOgrinfoReadsThem) {
  Dataset ds = sample_dataset();
  auto w = fgb::write_dataset(ds, Crs::wgs84());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->left_out, 0u);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(w->bytes.data()), w->bytes.size());
  auto r = read_all(bytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->header.name, "byer");
  EXPECT_EQ(r->header.features_count, ds.size());
  EXPECT_GT(r->header.index_size, 0u);
  ASSERT_EQ(r->features.size(), ds.size());
  for (const auto& f : ds.features()) {
    const auto* back = by_name(*r, 0, *f.attrs[0].as_text());
    ASSERT_TRUE(back) << *f.attrs[0].as_text();
    EXPECT_EQ(back->geometry, f.geometry);
    EXPECT_EQ(back->values, f.attrs);
  }
  // Our index finds exactly the features a box meets.
  auto src = fgb::span_source(bytes);
  auto hits = fgb::search_index(*src, r->header, tolvane::geom::Extent{5.95, 58.55, 6.65, 58.95});
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->size(), 2u);  // rute 2 and rute 3

  if (!has_gdal()) return;
  TempDir dir;
  fs::path file = dir.path / "byer.fgb";
  std::ofstream(file, std::ios::binary) << w->bytes;
  std::string info = run("ogrinfo -ro -al " + file.string());
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
  EXPECT_NE(info.find("Feature Count: 42"), std::string::npos) << info;
  EXPECT_NE(info.find("Hà Nội"), std::string::npos);
  EXPECT_NE(info.find("EPSG\",4326"), std::string::npos) << info;
  EXPECT_NE(info.find("62.46),(6.14 62.47,6.16 62.47,6.16 62.48,6.14 62.47)))"), std::string::npos) << info;
  std::string spat = run("ogrinfo -ro -al -so -spat 5.95 58.55 6.65 58.95 " + file.string());
  EXPECT_NE(spat.find("Feature Count: 2"), std::string::npos) << spat;
}

// A line layer mixing one-part and multi-part lines: every MultiLineString
// carries its part ends, so GDAL reads each feature (it stops at a
// MultiLineString without them).
TEST(FlatGeobuf, OnePartLinesAmongMultiPartOnesKeepTheirEnds) {
  Dataset ds("lines", GeometryKind::Polyline, {Field{"kind", FieldType::Text, std::nullopt}});
  ds.push_feature(MultiLineString{{{{0, 0}, {1, 1}, {2, 0}}, {{5, 5}, {6, 6}}}}, {Value(std::string("two parts"))});
  ds.push_feature(MultiLineString{{{{10, 20}, {11, 21}}}}, {Value(std::string("one part"))});
  ds.push_feature(MultiLineString{{{{30, 40}, {31, 41}, {32, 40}}}}, {Value(std::string("one more"))});
  auto w = fgb::write_dataset(ds, Crs::wgs84());
  ASSERT_TRUE(w);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(w->bytes.data()), w->bytes.size());
  auto r = read_all(bytes);
  ASSERT_TRUE(r) << r.error();
  for (const auto& f : ds.features()) {
    const auto* back = by_name(*r, 0, *f.attrs[0].as_text());
    ASSERT_TRUE(back) << *f.attrs[0].as_text();
    EXPECT_EQ(back->geometry, f.geometry);
  }

  if (!has_gdal()) return;
  TempDir dir;
  fs::path file = dir.path / "lines.fgb";
  std::ofstream(file, std::ios::binary) << w->bytes;
  std::string info = run("ogrinfo -ro -al " + file.string());
  EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
  EXPECT_NE(info.find("MULTILINESTRING ((0 0,1 1,2 0),(5 5,6 6))"), std::string::npos) << info;
  EXPECT_NE(info.find("MULTILINESTRING ((10 20,11 21))"), std::string::npos) << info;
  EXPECT_NE(info.find("MULTILINESTRING ((30 40,31 41,32 40))"), std::string::npos) << info;
}

TEST(FlatGeobuf, HostileFilesGiveClearErrors) {
  Dataset ds = sample_dataset();
  auto w = fgb::write_dataset(ds, Crs::wgs84());
  ASSERT_TRUE(w);
  std::vector<uint8_t> good(w->bytes.begin(), w->bytes.end());
  auto h = fgb::read_header(*fgb::span_source(good));
  ASSERT_TRUE(h);
  const uint64_t idx = h->index_start, feats = h->features_start;
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); };

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* error;
  };
  std::vector<Case> cases = {
      {"too short", [](auto& b) { b.resize(10); }, "Missing magic bytes"},
      {"wrong signature", [](auto& b) { b[1] = 'x'; }, "Missing magic bytes"},
      {"header size huge", [&](auto& b) { put32(b, 8, 0xFFFFFFF0u); }, "Illegal header size: 4294967280"},
      {"header size past the file", [&](auto& b) { put32(b, 8, uint32_t(b.size())); }, "run past the end of the file"},
      {"header garbled", [&](auto& b) { std::memset(b.data() + 12, 0xEE, 16); }, "the header is corrupt"},
      {"index cut short", [&](auto& b) { b.resize(idx + 50); }, "the spatial index runs past the end"},
      {"root points outside its level", [&](auto& b) { put64(b, idx + 32, 1u << 30); }, "outside its level"},
      {"leaf points past the file", [&](auto& b) { put64(b, feats - 8, uint64_t(1) << 40); },
       "points past the end of the file"},
      {"feature size lies", [&](auto& b) { put32(b, feats, 0x7FFFFFF0u); }, "runs past the end of the file"},
      {"feature garbled", [&](auto& b) { std::memset(b.data() + feats + 4, 0xEE, 12); }, "corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.spoil(bad);
    std::string error;
    auto src = fgb::span_source(bad);
    auto hdr = fgb::read_header(*src);
    if (!hdr) {
      error = hdr.error();
    } else {
      auto hits = fgb::search_index(*src, *hdr, tolvane::geom::Extent{-180, -90, 180, 90});
      if (!hits) error = hits.error();
      if (error.empty()) {
        auto r = read_all(bad);
        if (!r) error = r.error();
      }
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The export front writes .fgb in the target system, with its EPSG code.
TEST(FlatGeobuf, ExportWritesTheTargetSystem) {
  if (std::system("cs2cs 2>/dev/null </dev/null; command -v cs2cs >/dev/null") != 0) GTEST_SKIP() << "no cs2cs";
  TempDir dir;
  fs::path file = dir.path / "byer.fgb";
  auto n = io::write_vector_file(sample_dataset(), file, Crs::epsg(25833));
  ASSERT_TRUE(n) << n.error().fmt();
  auto bytes = slurp(file);
  auto r = read_all(bytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->header.crs_code, 25833);
  ASSERT_TRUE(r->header.crs_wkt);
  double ex = 0, ey = 0;
  std::istringstream(run("echo 6.10 62.46 | cs2cs -f %.4f +proj=longlat +datum=WGS84 +to EPSG:25833")) >> ex >> ey;
  const auto* a = by_name(*r, 0, "Ålesund sentrum");
  ASSERT_TRUE(a && a->geometry);
  const auto& first = std::get<MultiPolygon>(*a->geometry).polygons.at(0).at(0).at(0);
  EXPECT_NEAR(first.x, ex, 0.01);
  EXPECT_NEAR(first.y, ey, 0.01);
  if (!has_gdal()) return;
  std::string info = run("ogrinfo -ro -al -so " + file.string());
  EXPECT_NE(info.find("ID[\"EPSG\",25833]"), std::string::npos) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
}

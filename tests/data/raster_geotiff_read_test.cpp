// GeoTIFFs made by the GDAL programs from samples the tests write read back
// with the same samples, grid, georeferencing and no-data that gdalinfo reports.
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "data/formats/tiff/byte_source.hpp"
#include "data/formats/tiff/directory.hpp"
#include "data/formats/tiff/read.hpp"
#include "data/formats/tiff/write.hpp"
#include "raster_support.hpp"

namespace tolvane::data {
namespace {

using testing::ScratchDir;

template <typename T>
std::vector<T> pattern(int w, int h, int bands, double scale, double offset) {
  std::vector<T> v(static_cast<size_t>(w) * h * bands);
  for (int b = 0; b < bands; ++b)
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        v[(static_cast<size_t>(b) * h + r) * w + c] = static_cast<T>(offset + scale * ((c * 7 + r * 13 + b * 31) % 97));
  return v;
}

template <typename T>
void expect_cells(const raster::RasterData& r, const std::vector<T>& src, int w, int h, int step = 1) {
  for (size_t b = 0; b < r.bands.size(); ++b)
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x) {
        size_t s = (b * h + y * step) * static_cast<size_t>(w) + x * step;
        ASSERT_EQ(r.bands[b].cells[static_cast<size_t>(y) * r.width + x], static_cast<float>(src[s]))
            << "band " << b << " cell " << x << "," << y;
      }
}

struct Layout {
  const char* label;
  std::string options;
};

class GeoTiffRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_gdal()) GTEST_SKIP() << "GDAL programs not installed";
  }
  ScratchDir dir{"tolvane_geotiff_"};

  template <typename T>
  std::string make(const std::string& stem, int w, int h, int bands, const std::vector<T>& v, const std::string& opts) {
    auto bin = testing::write_envi(dir, stem + "_src", w, h, bands, v);
    std::string out = dir.at(stem + ".tif");
    int st = 0;
    testing::run("gdal_translate -q -of GTiff " + opts + " '" + bin + "' '" + out + "'", &st);
    EXPECT_EQ(st, 0) << opts;
    return out;
  }
};

TEST_F(GeoTiffRead, SampleTypesAndCompressionsKeepEverySample) {
  const int w = 300, h = 200;
  const std::string geo = "-a_srs EPSG:32633 -a_ullr 500000 4600000 509000 4594000";
  const Layout layouts[] = {
      {"deflate tiled", "-co COMPRESS=DEFLATE -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64"},
      {"lzw striped predictor 2", "-co COMPRESS=LZW -co PREDICTOR=2 -co BLOCKYSIZE=7"},
      {"zstd tiled", "-co COMPRESS=ZSTD -co TILED=YES -co BLOCKXSIZE=128 -co BLOCKYSIZE=32"},
      {"packbits striped", "-co COMPRESS=PACKBITS"},
      {"none big-endian", "-co ENDIANNESS=BIG -co BLOCKYSIZE=16"},
      {"deflate big-endian predictor 2", "-co COMPRESS=DEFLATE -co PREDICTOR=2 -co ENDIANNESS=BIG"},
      {"BigTIFF tiled", "-co BIGTIFF=YES -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=48 -co COMPRESS=LZW"},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.label);
    {
      auto v = pattern<uint8_t>(w, h, 1, 2, 3);
      auto p = make("u8", w, h, 1, v, geo + " " + l.options);
      auto r = tiff::read_file(p, "u8");
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(r->data_type, "UInt8");
      expect_cells(*r, v, w, h);
    }
    {
      auto v = pattern<int16_t>(w, h, 2, -300, 1000);
      auto p = make("i16", w, h, 2, v, geo + " " + l.options);
      auto r = tiff::read_file(p, "i16");
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(r->data_type, "Int16");
      ASSERT_EQ(r->bands.size(), 2u);
      expect_cells(*r, v, w, h);
    }
    {
      auto v = pattern<uint32_t>(w, h, 1, 40000, 7);
      auto p = make("u32", w, h, 1, v, geo + " " + l.options);
      auto r = tiff::read_file(p, "u32");
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(r->data_type, "UInt32");
      expect_cells(*r, v, w, h);
    }
    {
      auto v = pattern<double>(w, h, 1, 0.25, -12.5);
      auto p = make("f64", w, h, 1, v, geo + " " + l.options);
      auto r = tiff::read_file(p, "f64");
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(r->data_type, "Float64");
      expect_cells(*r, v, w, h);
      EXPECT_TRUE(r->decode_counts.empty());  // quarters are exact in Float32
    }
  }
  // The floating-point predictor, and UInt16 with the horizontal one.
  auto vf = pattern<float>(w, h, 1, 0.1f, -3.3f);
  auto pf = make("f32p3", w, h, 1, vf, geo + " -co COMPRESS=DEFLATE -co PREDICTOR=3 -co TILED=YES -co BLOCKXSIZE=48 -co BLOCKYSIZE=48");
  auto rf = tiff::read_file(pf, "f32");
  ASSERT_TRUE(rf) << rf.error().fmt();
  expect_cells(*rf, vf, w, h);
  auto vu = pattern<uint16_t>(w, h, 1, 600, 11);
  auto pu = make("u16p2", w, h, 1, vu, geo + " -co COMPRESS=LZW -co PREDICTOR=2 -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32");
  auto ru = tiff::read_file(pu, "u16");
  ASSERT_TRUE(ru) << ru.error().fmt();
  expect_cells(*ru, vu, w, h);
}

TEST_F(GeoTiffRead, BandsStoredApartAndRgbPictures) {
  const int w = 130, h = 90;
  auto v = pattern<uint8_t>(w, h, 3, 2, 20);
  auto planar = make("planar", w, h, 3, v,
                     "-a_srs EPSG:4326 -a_ullr 10 50 13 48 -co INTERLEAVE=BAND -co TILED=YES -co BLOCKXSIZE=32 "
                     "-co BLOCKYSIZE=32 -co COMPRESS=DEFLATE -co PHOTOMETRIC=RGB");
  auto r = tiff::read_file(planar, "planar");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->colours.kind, raster::ColourModel::Kind::Rgb);
  expect_cells(*r, v, w, h);

  // JPEG in YCbCr is lossy: compare with what GDAL itself decodes.
  auto jpeg = make("jpeg", w, h, 3, v,
                   "-a_srs EPSG:4326 -a_ullr 10 50 13 48 -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co TILED=YES");
  auto rj = tiff::read_file(jpeg, "jpeg");
  ASSERT_TRUE(rj) << rj.error().fmt();
  ASSERT_EQ(rj->bands.size(), 3u);
  for (auto [x, y] : {std::pair{0, 0}, {17, 33}, {129, 89}, {64, 45}}) {
    auto text = testing::run(fmt::format("gdallocationinfo -valonly '{}' {} {}", jpeg, x, y));
    std::istringstream in(text);
    for (int b = 0; b < 3; ++b) {
      double ref = 0;
      in >> ref;
      EXPECT_NEAR(rj->bands[b].cells[static_cast<size_t>(y) * w + x], ref, 2.0) << x << "," << y << " band " << b;
    }
  }
}

TEST_F(GeoTiffRead, LercAndWebpChunks) {
  const int w = 150, h = 100;
  const std::string geo = "-a_srs EPSG:4326 -a_ullr 8 47 9.5 46 -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64 ";
  for (const char* lerc : {"LERC", "LERC_DEFLATE", "LERC_ZSTD"}) {
    SCOPED_TRACE(lerc);
    auto v = pattern<float>(w, h, 1, 0.5f, 250);
    auto p = make("lerc", w, h, 1, v, geo + "-co MAX_Z_ERROR=0 -co COMPRESS=" + lerc);
    auto r = tiff::read_file(p, "lerc");
    ASSERT_TRUE(r) << r.error().fmt();
    expect_cells(*r, v, w, h);
    auto vi = pattern<int16_t>(w, h, 2, 11, -500);
    auto pi = make("lerci", w, h, 2, vi, geo + "-co MAX_Z_ERROR=0 -co COMPRESS=" + lerc);
    auto ri = tiff::read_file(pi, "lerci");
    ASSERT_TRUE(ri) << ri.error().fmt();
    expect_cells(*ri, vi, w, h);
  }
  auto rgb = pattern<uint8_t>(w, h, 3, 2, 10);
  auto p = make("webp", w, h, 3, rgb, geo + "-co COMPRESS=WEBP -co WEBP_LOSSLESS=TRUE");
  auto r = tiff::read_file(p, "webp");
  ASSERT_TRUE(r) << r.error().fmt();
  expect_cells(*r, rgb, w, h);
}

TEST_F(GeoTiffRead, GeoreferencingAndNodataMatchGdalinfo) {
  const int w = 120, h = 80;
  auto v = pattern<int16_t>(w, h, 1, 10, -9999);
  struct Case {
    const char* opts;
    bool geographic;
  } cases[] = {
      {"-a_srs EPSG:32633 -a_ullr 500000 4600000 503600 4597600 -a_nodata -9999", false},
      {"-a_srs EPSG:4326 -a_ullr -73.5 45.7 -73.2 45.5 -a_nodata -9999", true},
      {"-a_srs EPSG:3857 -a_ullr -8200000 5700000 -8188000 5692000 -a_nodata -9999", false},
      {"-a_srs '+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs' "
       "-a_ullr 100000 1200000 112000 1192000 -a_nodata -9999",
       false},
      // Kilometres: GDAL writes ProjLinearUnitsGeoKey 9036.
      {"-a_srs '+proj=lcc +lat_0=42.5 +lon_0=-100 +lat_1=25 +lat_2=60 +x_0=0 +y_0=0 +ellps=WGS84 +units=km +no_defs' "
       "-a_ullr -778.75 -119.5 -159.75 -688.5 -a_nodata -9999",
       false},
      // Systems GeoTIFF has no keys for: model type 32767 and an Esri WKT citation.
      {"-a_srs ESRI:54009 -a_ullr 460000 5900000 530000 5830000 -a_nodata -9999", false},
      {"-a_srs ESRI:54012 -a_ullr 460000 5900000 530000 5830000 -a_nodata -9999", false},
      {"-a_srs ESRI:54042 -a_ullr 460000 5900000 530000 5830000 -a_nodata -9999", false},
      // UTM on a datum without a projected code: only ProjectionGeoKey 16125 names the zone.
      {"-a_srs '+proj=utm +zone=25 +south +ellps=GRS80 +units=m +no_defs' "
       "-a_ullr 288776 9120760 300776 9112760 -a_nodata -9999",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts);
    auto p = make("geo", w, h, 1, v, c.opts);
    auto info = testing::gdalinfo_json(p);
    ASSERT_TRUE(info.is_object());
    auto r = tiff::read_file(p, "geo");
    ASSERT_TRUE(r) << r.error().fmt();
    auto gt = info["geoTransform"];
    EXPECT_DOUBLE_EQ(r->origin_x, gt[0].get<double>());
    EXPECT_NEAR(r->cell_width, gt[1].get<double>(), 1e-12 * std::abs(r->cell_width));
    EXPECT_DOUBLE_EQ(r->origin_y, gt[3].get<double>());
    EXPECT_NEAR(r->cell_height, gt[5].get<double>(), 1e-12 * std::abs(r->cell_height));
    ASSERT_TRUE(r->nodata);
    EXPECT_EQ(*r->nodata, info["bands"][0]["noDataValue"].get<double>());
    EXPECT_EQ(r->is_geographic(), c.geographic);
    // The corners in degrees, as gdalinfo works them out.
    auto poly = info["wgs84Extent"]["coordinates"][0];
    double west = 1e9, east = -1e9, south = 1e9, north = -1e9;
    for (const auto& pt : poly) {
      west = std::min(west, pt[0].get<double>());
      east = std::max(east, pt[0].get<double>());
      south = std::min(south, pt[1].get<double>());
      north = std::max(north, pt[1].get<double>());
    }
    EXPECT_NEAR(r->bounds[0], west, 1e-3);
    EXPECT_NEAR(r->bounds[2], east, 1e-3);
    EXPECT_NEAR(r->bounds[1], south, 1e-3);
    EXPECT_NEAR(r->bounds[3], north, 1e-3);
    // Written again (as a raster function's result is), GDAL places it at the same corners.
    auto written = tiff::write_geotiff(*r, 0);
    ASSERT_TRUE(written) << written.error().fmt();
    const std::string again = dir.at("again.tif");
    std::ofstream(again, std::ios::binary)
        .write(reinterpret_cast<const char*>(written->data()), static_cast<std::streamsize>(written->size()));
    auto again_info = testing::gdalinfo_json(again);
    ASSERT_TRUE(again_info.contains("wgs84Extent")) << again_info.dump();
    for (size_t k = 0; k < 4; ++k)
      for (size_t j = 0; j < 2; ++j)
        EXPECT_NEAR(again_info["wgs84Extent"]["coordinates"][0][k][j].get<double>(), poly[k][j].get<double>(), 1e-6);
    // The no-data cells are left out of the statistics.
    uint64_t counted = 0;
    for (int16_t s : v) counted += s != -9999;
    EXPECT_EQ(r->bands[0].stats.count, counted);
  }
}

TEST_F(GeoTiffRead, CellsThatFloat32MisrepresentsAreCounted) {
  const std::string geo = "-a_srs EPSG:4326 -a_ullr 0 2 2 0 ";
  std::vector<double> f64 = {0.1, 0.5, 3, -9999};
  auto r = tiff::read_file(make("f64c", 2, 2, 1, f64, geo + "-a_nodata -9999"), "c");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->decode_counts, (std::vector<uint64_t>{1}));  // 0.1 only
  std::vector<uint32_t> u32 = {16777217, 16777216, 7, 8};
  auto u = tiff::read_file(make("u32c", 2, 2, 1, u32, geo), "c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->decode_counts, (std::vector<uint64_t>{1}));
  std::vector<int32_t> i32 = {-9999, 5, -9999, 6};
  auto i = tiff::read_file(make("i32c", 2, 2, 1, i32, geo + "-a_nodata -9999"), "c");
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->decode_counts.empty());
  EXPECT_EQ(i->bands[0].stats.count, 2u);
  // A value that becomes the no-data value only in Float32 is counted.
  std::vector<double> near = {3000000001.0, 1, 2, 3};
  auto n = tiff::read_file(make("nearc", 2, 2, 1, near, geo + "-a_nodata 3000000000"), "c");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->decode_counts, (std::vector<uint64_t>{1}));
}

TEST_F(GeoTiffRead, PlainTiffIsPlacedUnreferenced) {
  auto v = pattern<uint8_t>(200, 100, 1, 1, 0);
  auto p = make("plain", 200, 100, 1, v, "-co PROFILE=BASELINE");
  auto r = tiff::read_file(p, "plain");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_FALSE(r->georeferenced);
  EXPECT_DOUBLE_EQ(r->origin_x, -0.5);
  EXPECT_DOUBLE_EQ(r->origin_y, 0.25);
  EXPECT_DOUBLE_EQ(r->cell_width, 0.005);
}

TEST_F(GeoTiffRead, OverBudgetOpensAnOverviewOrEveryNthCell) {
  const int w = 600, h = 400;
  auto v = pattern<uint16_t>(w, h, 1, 100, 5);
  auto p = make("big", w, h, 1, v,
                "-a_srs EPSG:32633 -a_ullr 500000 4600000 506000 4596000 -co TILED=YES -co COMPRESS=DEFLATE");
  // No overviews: every fourth cell (ceil(600/4) x ceil(400/4) = 15,000 cells).
  tiff::ReadOptions o;
  o.cell_budget = 20'000;
  auto r = tiff::read(tiff::open_source(*tiff::open_file_reader(p)), "big", o);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->width, 150u);
  EXPECT_EQ(r->height, 100u);
  ASSERT_TRUE(r->reduced_from);
  EXPECT_EQ(r->reduced_from->first, 600u);
  EXPECT_DOUBLE_EQ(r->cell_width, 40.0);
  expect_cells(*r, v, w, h, 4);

  // With overviews 2 and 4: the 300 x 200 overview (60,000 cells) fits 70,000.
  int st = 0;
  testing::run("gdaladdo -q -r nearest '" + p + "' 2 4", &st);
  ASSERT_EQ(st, 0);
  o.cell_budget = 70'000;
  auto ro = tiff::read(tiff::open_source(*tiff::open_file_reader(p)), "big", o);
  ASSERT_TRUE(ro) << ro.error().fmt();
  EXPECT_EQ(ro->width, 300u);
  EXPECT_EQ(ro->height, 200u);
  EXPECT_DOUBLE_EQ(ro->cell_width, 20.0);
  for (auto [x, y] : {std::pair{0, 0}, {151, 77}, {299, 199}}) {
    // gdallocationinfo takes full-resolution pixel positions.
    auto ref = testing::run(fmt::format("gdallocationinfo -valonly -overview 1 '{}' {} {}", p, 2 * x, 2 * y));
    EXPECT_EQ(ro->bands[0].cells[static_cast<size_t>(y) * 300 + x], std::stof(ref)) << x << "," << y;
  }
  // A budget nothing fits.
  o.cell_budget = 1;
  auto none = tiff::read(tiff::open_source(*tiff::open_file_reader(p)), "big", o);
  ASSERT_TRUE(none);  // 600 x 400 at step 1024 is one cell
  EXPECT_EQ(none->width, 1u);
}

TEST_F(GeoTiffRead, ParallelAndSingleThreadAgree) {
  const int w = 1000, h = 700;
  auto v = pattern<float>(w, h, 1, 1.5f, -40);
  auto p = make("par", w, h, 1, v,
                "-a_srs EPSG:4326 -a_ullr 0 10 10 3 -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64 -co COMPRESS=DEFLATE");
  tiff::ReadOptions one, many;
  one.threads = 1;
  many.threads = 8;
  auto a = tiff::read(tiff::open_source(*tiff::open_file_reader(p)), "a", one);
  auto b = tiff::read(tiff::open_source(*tiff::open_file_reader(p)), "b", many);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bands[0].cells, b->bands[0].cells);
  expect_cells(*b, v, w, h);
}

TEST_F(GeoTiffRead, ADamagedTileStopsAParallelRead) {
  const int w = 640, h = 640;
  auto v = pattern<uint16_t>(w, h, 1, 300, 2);
  auto p = make("dmg", w, h, 1, v, "-a_srs EPSG:4326 -a_ullr 0 10 10 0 -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64 -co COMPRESS=DEFLATE");
  auto file = tiff::TiffFile::open(tiff::open_source(*tiff::open_file_reader(p)));
  ASSERT_TRUE(file);
  auto offs = file->get_uints(file->directories()[0], 324);
  ASSERT_TRUE(offs && offs->size() == 100u);
  {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((*offs)[57]));
    f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  }
  tiff::ReadOptions o;
  o.threads = 8;
  auto r = tiff::read(tiff::open_source(*tiff::open_file_reader(p)), "dmg", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "GeoTIFF: chunk 57: deflate data is damaged");
}

TEST_F(GeoTiffRead, PaletteImagesKeepTheirColourTable) {
  // A GDAL VRT is the simplest way to hand gdal_translate a colour table.
  auto v = pattern<uint8_t>(40, 30, 1, 1, 0);
  auto bin = testing::write_envi(dir, "pal_src", 40, 30, 1, v);
  std::ofstream(dir.at("pal.vrt")) << "<VRTDataset rasterXSize=\"40\" rasterYSize=\"30\">"
      "<VRTRasterBand dataType=\"Byte\" band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>"
      "<Entry c1=\"255\" c2=\"0\" c3=\"0\" c4=\"255\"/><Entry c1=\"0\" c2=\"128\" c3=\"0\" c4=\"255\"/>"
      "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"1\">pal_src.bin</SourceFilename>"
      "<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
  int st = 0;
  testing::run("gdal_translate -q '" + dir.at("pal.vrt") + "' '" + dir.at("pal.tif") + "'", &st);
  ASSERT_EQ(st, 0);
  auto r = tiff::read_file(dir.at("pal.tif"), "pal");
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_EQ(r->colours.kind, raster::ColourModel::Kind::Palette);
  ASSERT_EQ(r->colours.table.size(), 256u);
  EXPECT_EQ(r->colours.table[0], 255u + 255u * 16777216u);
  EXPECT_EQ(r->colours.table[1], 128u * 256u + 255u * 16777216u);
  expect_cells(*r, v, 40, 30);
}

TEST_F(GeoTiffRead, SamplesBelowEightBits) {
  // 4-bit palette (16 entries) and 1-bit masks, as gdal_translate writes them with NBITS.
  auto v = pattern<uint8_t>(37, 21, 1, 1, 0);
  for (auto& x : v) x %= 16;
  auto bin = testing::write_envi(dir, "nib_src", 37, 21, 1, v);
  std::string entries;
  for (int i = 0; i < 16; ++i) entries += fmt::format("<Entry c1=\"{}\" c2=\"{}\" c3=\"0\" c4=\"255\"/>", i * 16, 255 - i);
  std::ofstream(dir.at("nib.vrt")) << "<VRTDataset rasterXSize=\"37\" rasterYSize=\"21\">"
      "<VRTRasterBand dataType=\"Byte\" band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>" << entries <<
      "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"1\">nib_src.bin</SourceFilename>"
      "<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
  int st = 0;
  testing::run("gdal_translate -q -co NBITS=4 -co COMPRESS=DEFLATE '" + dir.at("nib.vrt") + "' '" + dir.at("nib.tif") + "'", &st);
  ASSERT_EQ(st, 0);
  auto r = tiff::read_file(dir.at("nib.tif"), "nib");
  ASSERT_TRUE(r) << r.error().fmt();
  expect_cells(*r, v, 37, 21);
  ASSERT_EQ(r->colours.kind, raster::ColourModel::Kind::Palette);
  EXPECT_EQ(r->colours.table.size(), 16u);
  EXPECT_EQ(r->colours.table[3], 48u + 252u * 256u + 255u * 16777216u);

  auto bits = pattern<uint8_t>(45, 13, 1, 1, 0);
  for (auto& x : bits) x %= 2;
  auto p = make("mask", 45, 13, 1, bits, "-co NBITS=1 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16");
  auto m = tiff::read_file(p, "mask");
  ASSERT_TRUE(m) << m.error().fmt();
  expect_cells(*m, bits, 45, 13);
}

// Tiles that are all zero are left out of the file by GDAL's sparse option
// (offset and length 0): they read as GDAL reads them, zeros without a no-data
// value and no-data with one.
TEST_F(GeoTiffRead, SparseTilesReadAsGdalReadsThem) {
  const int w = 96, h = 64;
  std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) v[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(1 + (r * 5 + c) % 200);
  const std::string tiles = "-co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32 -co SPARSE_OK=TRUE";
  for (const char* nodata : {"", "-a_nodata 0"}) {
    SCOPED_TRACE(nodata);
    auto p = make("sparse", w, h, 1, v, tiles + " " + nodata);
    auto r = tiff::read_file(p, "sparse");
    ASSERT_TRUE(r) << r.error().fmt();
    for (auto [x, y] : {std::pair{3, 4}, {40, 5}, {70, 50}, {10, 40}}) {
      const std::string at = testing::run(fmt::format("gdallocationinfo -valonly '{}' {} {}", p, x, y));
      const float cell = r->bands[0].cells[static_cast<size_t>(y) * w + x];
      EXPECT_EQ(std::stoi(at), v[static_cast<size_t>(y) * w + x]) << x << "," << y;
      if (*nodata && v[static_cast<size_t>(y) * w + x] == 0) EXPECT_TRUE(std::isnan(cell)) << x << "," << y;
      else EXPECT_EQ(cell, static_cast<float>(std::stoi(at))) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tolvane::data

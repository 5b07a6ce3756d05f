// Opening rasters by file kind: names and extensions, pictures (PNG, JPEG)
// made by gdal_translate, the kept-parts copy of a GeoTIFF and side files.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/formats/picture/picture.hpp"
#include "data/raster/open.hpp"
#include "data/raster/turned.hpp"
#include "raster_support.hpp"

namespace tolvane::data::raster {
namespace {

std::vector<uint8_t> slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RasterOpen, NamesAndKinds) {
  EXPECT_EQ(name_and_extension("/data/MAP.TIF").extension, "tif");
  EXPECT_EQ(name_and_extension("/data/MAP.TIF").name, "MAP");
  EXPECT_EQ(name_and_extension("map.tif.gz").extension, "gz");
  EXPECT_EQ(name_and_extension("/x/.tif").name, ".tif");
  EXPECT_EQ(name_and_extension("/x/.tif").extension, "");
  EXPECT_TRUE(is_raster_path("a/B.JpEg"));
  EXPECT_FALSE(is_raster_path("a/b.jp2"));
  EXPECT_TRUE(is_jpeg2000_path("a/b.J2K"));
  std::vector<uint8_t> none;
  EXPECT_EQ(open_path("map.tif.gz", none).error().fmt(), "unsupported file type: .gz");
  EXPECT_EQ(open_path("/x/.tif", none).error().fmt(), "unsupported file type: .");
  std::vector<uint8_t> latin1 = {'n', 'c', 'o', 'l', 's', ' ', 0xE9};
  EXPECT_EQ(open_path("g.asc", latin1).error().fmt(), "not a text file");
}

TEST(RasterOpen, PartsContainer) {
  auto container = [](std::vector<std::pair<uint64_t, std::vector<uint8_t>>> parts, uint64_t length, bool trailing) {
    std::vector<uint8_t> b = {'T', 'o', 'l', 'v', 'a', 'n', 'e', ' ', 'p', 'a', 'r', 't', 's', ' ', '1', '\n'};
    auto put = [&](uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    put(length);
    put(parts.size());
    for (auto& [start, bytes] : parts) {
      put(start);
      put(bytes.size());
      b.insert(b.end(), bytes.begin(), bytes.end());
    }
    if (trailing) b.push_back(0);
    return b;
  };
  auto s = read_parts_container(container({{0, {1, 2}}, {0, {3, 4, 5}}}, 10, false));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->chunks.at(0), (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(read_parts_container(container({{0, {1}}}, 10, true)).error().fmt(), "a damaged GeoTIFF part file");
  EXPECT_EQ(read_parts_container(container({{8, {1, 2, 3}}}, 10, false)).error().fmt(), "a damaged GeoTIFF part file");
  // Only the header of a GeoTIFF is kept: the strip is missing.
  std::vector<uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0};
  EXPECT_EQ(open_path("kept.tif", container({{0, tif}}, 5000, false)).error().fmt(),
            "the parts of the GeoTIFF kept don't hold the whole overview");
}

class RasterPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_gdal()) GTEST_SKIP();
  }
  testing::ScratchDir dir{"tolvane_pic_"};
  template <typename T>
  std::string make(const std::string& name, int w, int h, int bands, const std::vector<T>& v, const std::string& fmt) {
    auto bin = testing::write_envi(dir, name + "_src", w, h, bands, v);
    int st = 0;
    testing::run("gdal_translate -q -of " + fmt + " '" + bin + "' '" + dir.at(name) + "'", &st);
    EXPECT_EQ(st, 0);
    return dir.at(name);
  }
};

TEST_F(RasterPictures, PngAndJpegBecomeUnreferencedRasters) {
  const int w = 90, h = 60;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) % 251);
  auto png = make("photo.png", w, h, 3, rgb, "PNG");
  auto r = open_path(png, slurp(png));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_FALSE(r->georeferenced);
  EXPECT_EQ(r->data_type, "UInt8");
  EXPECT_EQ(r->colours.kind, ColourModel::Kind::Rgb);
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < w * h; i += 97) EXPECT_EQ(r->bands[b].cells[i], rgb[size_t(b) * w * h + i]);
  EXPECT_DOUBLE_EQ(r->cell_width, 1.0 / 90);

  // Reduced by 2 when the full picture would pass the budget: every second pixel.
  auto half = picture::read_picture(slurp(png), "photo", 3 * 45 * 30);
  ASSERT_TRUE(half) << half.error().fmt();
  EXPECT_EQ(half->width, 45u);
  EXPECT_EQ(half->reduced_from, (std::pair<uint32_t, uint32_t>{90, 60}));
  EXPECT_EQ(half->bands[1].cells[46], rgb[size_t(w) * h + 2 * w + 2]);

  std::vector<uint16_t> grey(size_t(w) * h);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint16_t>(1000 + i * 3);
  auto png16 = make("depth.png", w, h, 1, grey, "PNG");
  auto g = open_with_sidecars(png16);
  ASSERT_TRUE(g) << g.error().fmt();
  EXPECT_EQ(g->data_type, "UInt16");
  EXPECT_EQ(g->colours.kind, ColourModel::Kind::Grey);
  EXPECT_EQ(g->bands[0].cells[5000], grey[5000]);

  auto jpg = make("photo.jpg", w, h, 3, rgb, "JPEG");
  auto j = open_with_sidecars(jpg);
  ASSERT_TRUE(j) << j.error().fmt();
  EXPECT_EQ(j->bands.size(), 3u);
  auto ref = testing::run(fmt::format("gdallocationinfo -valonly -b 2 '{}' 30 20", jpg));
  EXPECT_NEAR(j->bands[1].cells[20 * w + 30], std::stod(ref), 2.0);

  std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  auto bad = open_path("cut.png", junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fmt().rfind("cut: ", 0), 0u) << bad.error().fmt();
}

TEST_F(RasterPictures, AsciiGridWithSideFilesIsReadAgainWithTheirNodata) {
  std::string text = "ncols 3\nnrows 2\nxllcorner 500000\nyllcorner 4600000\ncellsize 30\n1 -9999 3\n4 5 -9999\n";
  std::ofstream(dir.at("dem.asc")) << text;
  std::ofstream(dir.at("dem.prj")) << testing::run("gdalsrsinfo -o wkt_esri EPSG:32633");
  std::ofstream(dir.at("dem.asc.aux.xml"))
      << "<PAMDataset><PAMRasterBand band=\"1\"><NoDataValue>-9999</NoDataValue></PAMRasterBand>"
         "<PAMRasterBand band=\"2\"><NoDataValue>0</NoDataValue></PAMRasterBand></PAMDataset>";
  auto r = open_with_sidecars(dir.at("dem.asc"));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->crs, Crs::epsg(32633));
  EXPECT_EQ(r->nodata, -9999);
  EXPECT_EQ(r->bands[0].stats.count, 4u);
  EXPECT_EQ(r->notes, (std::vector<std::string>{
                          "its .aux.xml sidecar: a no-data value for 1 band(s) it doesn't have (it has 1) left out"}));
  EXPECT_EQ(r->source_path, dir.at("dem.asc"));
  EXPECT_EQ(open_with_sidecars(dir.path.string()).error().fmt(), dir.path.string() + " is not a regular file");
}

}  // namespace
}  // namespace tolvane::data::raster

namespace tolvane::data::raster {
namespace {

TEST_F(RasterPictures, TurnedPicturesOnABox) {
  std::vector<uint8_t> rgb(200 * 100 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i % 256);
  auto png = make("overlay.png", 200, 100, 3, rgb, "PNG");
  auto bytes = slurp(png);
  auto flat = open_image(bytes, "overlay", 10, 40, 12, 41, 1e-10);
  ASSERT_TRUE(flat) << flat.error().fmt();
  EXPECT_EQ(flat->width, 200u);
  EXPECT_EQ(flat->bands.size(), 4u);
  EXPECT_EQ(flat->bands[3].cells[0], 255);
  EXPECT_DOUBLE_EQ(flat->cell_width, 0.01);
  auto turned = open_image(bytes, "overlay", 10, 40, 12, 41, 90);
  ASSERT_TRUE(turned) << turned.error().fmt();
  EXPECT_NEAR(turned->width, 100, 1);
  EXPECT_NEAR(turned->height, 200, 1);
  EXPECT_NEAR((turned->bounds[0] + turned->bounds[2]) / 2, 11, 0.0051);  // rounding may add a column
  EXPECT_NEAR((turned->bounds[1] + turned->bounds[3]) / 2, 40.5, 0.0051);
  auto diamond = open_image(bytes, "overlay", 10, 40, 11, 41, 45);
  ASSERT_TRUE(diamond);
  EXPECT_EQ(diamond->bands[3].cells[0], 0);  // transparent corner
  EXPECT_EQ(open_image(bytes, "overlay", 12, 40, 12, 41, 0).error().fmt(), "overlay: an empty box");
}

}  // namespace
}  // namespace tolvane::data::raster

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/photo/batch.hpp"
#include "data/formats/photo/exif.hpp"
#include "data/formats/photo/thumbnail.hpp"
#include "photo_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::data;
using tolvane::test::Exif;
using tolvane::test::oslo_photo;

constexpr double kLat = 59.0 + 54.0 / 60 + 43.2 / 3600;
constexpr double kLon = 10.0 + 44.0 / 60 + 0.36 / 3600;

TEST(PhotoExif, BothByteOrdersGiveThePosition) {
  for (bool big : {false, true}) {
    auto f = photo::read_exif(oslo_photo(big));
    ASSERT_TRUE(f) << big;
    EXPECT_NEAR(*f->latitude, kLat, 1e-12);
    EXPECT_NEAR(*f->longitude, kLon, 1e-12);
    EXPECT_DOUBLE_EQ(*f->altitude, 23.5);
    EXPECT_DOUBLE_EQ(*f->direction, 181.25);
    EXPECT_EQ(*f->taken, "2024:05:17 09:41:27");  // the original, not the file's DateTime
    EXPECT_EQ(*f->make, "Fairphone");
    EXPECT_EQ(*f->model, "FP4");
  }
}

TEST(PhotoExif, SouthWestBelowSeaLevelAndRefusals) {
  Exif e;
  e.ifds.resize(2);
  e.ifds[0] = {e.pointer(0x8825, 1)};
  e.ifds[1] = {e.ascii(1, "S"), e.rationals(2, {{33, 1}, {51, 1}, {3549, 100}}), e.ascii(3, "W"),
               e.rationals(4, {{70, 1}, {39, 1}, {0, 1}}), e.byte(5, 1), e.rationals(6, {{4, 1}}),
               e.rationals(0x11, {{400, 1}})};
  auto f = photo::read_exif(tolvane::test::with_exif(tolvane::test::jpeg_picture(8, 8), e.tiff()));
  ASSERT_TRUE(f);
  EXPECT_NEAR(*f->latitude, -(33 + 51.0 / 60 + 35.49 / 3600), 1e-12);
  EXPECT_NEAR(*f->longitude, -(70 + 39.0 / 60), 1e-12);
  EXPECT_DOUBLE_EQ(*f->altitude, -4);
  EXPECT_FALSE(f->direction);  // 400° is no direction

  auto zero = [&](std::vector<std::pair<uint32_t, uint32_t>> lat, std::vector<std::pair<uint32_t, uint32_t>> lon) {
    Exif z;
    z.ifds.resize(2);
    z.ifds[0] = {z.pointer(0x8825, 1)};
    z.ifds[1] = {z.ascii(1, "N"), z.rationals(2, lat), z.ascii(3, "E"), z.rationals(4, lon)};
    return photo::read_exif(tolvane::test::with_exif(tolvane::test::jpeg_picture(8, 8), z.tiff()));
  };
  EXPECT_FALSE(zero({{0, 1}, {0, 1}, {0, 1}}, {{0, 1}, {0, 1}, {0, 1}})->latitude);  // 0, 0 is no position
  EXPECT_FALSE(zero({{59, 0}, {0, 1}, {0, 1}}, {{10, 1}, {0, 1}, {0, 1}})->latitude);  // zero denominator
  EXPECT_FALSE(zero({{91, 1}, {0, 1}, {0, 1}}, {{10, 1}, {0, 1}, {0, 1}})->latitude);
  EXPECT_FALSE(zero({{59, 1}}, {{10, 1}})->latitude);  // one rational instead of three

  EXPECT_EQ(photo::read_exif("GIF89a").error(), photo::ExifError::NotJpeg);
  EXPECT_EQ(photo::read_exif(tolvane::test::jpeg_picture(8, 8)).error(), photo::ExifError::NoExif);
}

// Every cut and many single-byte changes of a real photo's EXIF block are
// read without going outside the bytes (the sanitizer build checks that).
TEST(PhotoExif, DamagedBlocksStayInBounds) {
  std::string photo = oslo_photo(true);
  for (size_t cut = 0; cut < 600 && cut < photo.size(); ++cut) (void)photo::read_exif(photo.substr(0, cut));
  for (size_t at = 2; at < 600; ++at) {
    for (char v : {'\x00', '\xFF', '\x7F'}) {
      std::string bad = photo;
      bad[at] = v;
      (void)photo::read_exif(bad);
    }
  }
  // A directory that points at itself and counts beyond the data.
  Exif loop;
  loop.ifds.resize(1);
  loop.ifds[0] = {loop.pointer(0x8769, 0), loop.pointer(0x8825, 0), {0x0110, 2, 0xFFFFFFFF, std::string("abcd")}};
  auto f = photo::read_exif(tolvane::test::with_exif(tolvane::test::jpeg_picture(8, 8), loop.tiff()));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->latitude);
  EXPECT_FALSE(f->model);
}

TEST(PhotoExif, GdalReadsTheSameGpsTags) {
  if (std::system("command -v gdalinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdalinfo is not installed";
  fs::path file = fs::temp_directory_path() / ("tolvane-photo-" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(file, std::ios::binary) << oslo_photo(true);
  std::string out = file.string() + ".txt";
  ASSERT_EQ(std::system(("gdalinfo '" + file.string() + "' >'" + out + "' 2>&1").c_str()), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  fs::remove(file);
  fs::remove(out);
  EXPECT_NE(text.str().find("EXIF_GPSLatitude=(59) (54) (43.2)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("EXIF_GPSLongitude=(10) (44) (0.36)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("EXIF_GPSAltitude=(23.5)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("EXIF_DateTimeOriginal=2024:05:17 09:41:27"), std::string::npos) << text.str();
}

std::pair<int, int> jpeg_size(const std::string& data_url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (!data_url.starts_with(prefix)) return {0, 0};
  std::string b64 = data_url.substr(prefix.size()), bytes;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  uint32_t acc = 0;
  int bits = 0;
  for (char c : b64) {
    int v = val(c);
    if (v < 0) break;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&c, TRUE);
  std::pair<int, int> out{int(c.image_width), int(c.image_height)};
  jpeg_destroy_decompress(&c);
  return out;
}

TEST(PhotoBatch, FeaturesNotesAndThumbnails) {
  EXPECT_EQ(photo::base64("Oslo!"), "T3NsbyE=");
  EXPECT_EQ(photo::base64("Os"), "T3M=");

  auto b = photo::new_batch("Photos", 2000);
  photo::add_to_batch(b, "/trips/2024/rådhus.jpg", oslo_photo(false, 6));
  photo::add_to_batch(b, "C:\\trips\\no gps.JPG", oslo_photo(false, 1, false));
  photo::add_to_batch(b, "notes.jpg", "plain text");
  ASSERT_EQ(b.dataset.size(), 1u);
  const auto& f = b.dataset.features()[0];
  EXPECT_EQ(f.id, 0u);
  auto* p = std::get_if<Point>(&*f.geometry);
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(p->x, kLon, 1e-12);
  EXPECT_NEAR(p->y, kLat, 1e-12);
  EXPECT_EQ(*f.attrs[0].as_text(), "rådhus");
  EXPECT_EQ(*f.attrs[1].as_text(), "/trips/2024/rådhus.jpg");
  EXPECT_EQ(*f.attrs[2].as_text(), "2024-05-17 09:41:27");
  EXPECT_DOUBLE_EQ(*f.attrs[3].as_float(), 23.5);
  EXPECT_DOUBLE_EQ(*f.attrs[4].as_float(), 181.25);
  EXPECT_EQ(*f.attrs[5].as_text(), "Fairphone FP4");
  // 640 × 480 fitted into 160 × 120, then turned a quarter (orientation 6).
  EXPECT_EQ(jpeg_size(*f.attrs[6].as_text()), std::make_pair(120, 160));
  EXPECT_TRUE(photo::is_photo_layer(b.dataset));

  photo::finish_batch(b);
  EXPECT_EQ(b.skipped, 2u);
  ASSERT_EQ(b.notes.size(), 1u);
  EXPECT_EQ(b.notes[0],
            "2 photos left out: C:\\trips\\no gps.JPG: no GPS position; notes.jpg: no EXIF (not a camera's JPEG)");

  // A tall picture keeps its shape, a tiny one its size.
  auto tall = photo::new_batch("P", 2000);
  photo::add_to_batch(tall, "tall.jpg", oslo_photo(true, 1, true, 90, 1800));
  photo::add_to_batch(tall, "tiny.jpg", oslo_photo(true, 1, true, 3, 2));
  ASSERT_EQ(tall.dataset.size(), 2u);
  EXPECT_EQ(jpeg_size(*tall.dataset.features()[0].attrs[6].as_text()), std::make_pair(8, 160));
  EXPECT_EQ(jpeg_size(*tall.dataset.features()[1].attrs[6].as_text()), std::make_pair(3, 2));

  auto full = photo::new_batch("P", 0);
  photo::add_to_batch(full, "a.jpg", oslo_photo());
  photo::finish_batch(full);
  EXPECT_EQ(full.dataset.size(), 0u);
  EXPECT_EQ(full.notes, std::vector<std::string>{"a photo layer holds up to 2000 photos; the rest were left out"});

  auto many = photo::new_batch("P", 2000);
  for (int i = 0; i < 12; ++i) photo::add_to_batch(many, "p" + std::to_string(i) + ".jpg", "x");
  photo::finish_batch(many);
  ASSERT_EQ(many.notes.size(), 1u);
  EXPECT_TRUE(many.notes[0].starts_with("12 photos left out: p0.jpg: no EXIF (not a camera's JPEG); p1.jpg"));
  EXPECT_TRUE(many.notes[0].ends_with("p9.jpg: no EXIF (not a camera's JPEG) (and 2 more)")) << many.notes[0];
}

}  // namespace

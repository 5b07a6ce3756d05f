// KML ground overlays added as raster layers: pictures taken from a KMZ or
// found beside a KML, placed in their LatLonBox and turned by their rotation;
// what can't be placed is told in one notice.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/zip/write.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "png_picture.hpp"

namespace cmd_ground_overlay_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

// A W x H picture: the left half red, the right half blue, all opaque.
std::string two_tone_png(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = x < w / 2 ? 220 : 0, p[1] = 0, p[2] = x < w / 2 ? 0 : 220, p[3] = 255;
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w, image.height = h, image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::string overlay(std::string_view name, std::string_view href, std::string_view box) {
  return fmt::format("<GroundOverlay><name>{}</name><Icon><href>{}</href></Icon>{}</GroundOverlay>", name, href, box);
}

std::string kml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>)" + body +
         "</Document></kml>";
}

constexpr std::string_view kAlpsBox =
    "<LatLonBox><north>47.0</north><south>46.0</south><east>10.0</east><west>8.0</west></LatLonBox>";
constexpr std::string_view kTurnedBox =
    "<LatLonBox><north>47.0</north><south>46.0</south><east>10.0</east><west>8.0</west>"
    "<rotation>90</rotation></LatLonBox>";

std::string base64(std::string_view bytes) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? k[n & 63] : '=';
  }
  return out;
}

const map::Layer* named(const Session& s, std::string_view name) {
  for (const auto& l : s.active_map().layers)
    if (l.name == name) return &l;
  return nullptr;
}

struct GroundOverlays : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tolvane-overlay-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir / "trip" / "pics"); }
  void TearDown() override { fs::remove_all(dir); }
  std::string put(const fs::path& rel, std::string_view bytes) {
    std::ofstream(dir / rel, std::ios::binary) << bytes;
    return (dir / rel).string();
  }
};

// A KMZ whose document sits in a folder finds its picture through the folder,
// ignoring case and a leading "./"; a rotation of 90 degrees turns a 2 x 1
// degree picture into a 1 x 2 degree grid on the same centre.
TEST_F(GroundOverlays, KmzPicturesArePlacedAndTurned) {
  const std::string doc = kml(overlay("Alpen", "./images/A.PNG", kAlpsBox) +
                              overlay("Gedreht", "images/a.png", kTurnedBox) +
                              overlay("Ohne Box", "images/a.png", "") + overlay("Fehlt", "images/b.png", kAlpsBox));
  auto kmz = data::zip::write_archive({{"files/doc.kml", doc}, {"files/images/a.png", two_tone_png(200, 100)}});
  ASSERT_TRUE(kmz) << kmz.error();

  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addDataBytes", {{"fileName", "alpen.kmz"}, {"data", base64(*kmz)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["layers"].size(), 2u);

  const map::Layer* flat = named(s, "Alpen");
  ASSERT_TRUE(flat && flat->raster && flat->raster->data);
  const auto& a = *flat->raster->data;
  EXPECT_EQ(a.width, 200u);
  EXPECT_EQ(a.height, 100u);
  EXPECT_EQ(a.bands.size(), 4u);
  EXPECT_DOUBLE_EQ(a.bounds[0], 8.0);
  EXPECT_DOUBLE_EQ(a.bounds[1], 46.0);
  EXPECT_DOUBLE_EQ(a.bounds[2], 10.0);
  EXPECT_DOUBLE_EQ(a.bounds[3], 47.0);
  ASSERT_TRUE(flat->raster->embedded);  // kept in the project

  const map::Layer* turned = named(s, "Gedreht");
  ASSERT_TRUE(turned && turned->raster && turned->raster->data);
  const auto& t = *turned->raster->data;
  // Cells stay 0.01 degrees; the turned extent may gain a column or a row.
  EXPECT_NEAR(t.width, 100.0, 1.0);
  EXPECT_NEAR(t.height, 200.0, 1.0);
  EXPECT_NEAR((t.bounds[0] + t.bounds[2]) / 2, 9.0, 0.011);
  EXPECT_NEAR((t.bounds[1] + t.bounds[3]) / 2, 46.5, 0.011);
  // Counter-clockwise by 90 degrees: the red left half ends up at the bottom.
  const auto& red = t.bands[0].cells;
  EXPECT_EQ(red[size_t(t.height - 5) * t.width + t.width / 2], 220.0f);
  EXPECT_EQ(red[size_t(5) * t.width + t.width / 2], 0.0f);
  EXPECT_EQ(t.bands[2].cells[size_t(5) * t.width + t.width / 2], 220.0f);

  ASSERT_FALSE(s.notices.empty());
  bool told = false;
  for (const auto& n : s.notices)
    told |= n.text ==
            "alpen.kmz: Fehlt (its picture images/b.png isn't in the file or beside it); 1 ground overlays without a "
            "picture or a box (LatLonBox)";
  EXPECT_TRUE(told);
}

// A plain KML reads pictures beside itself only: a path that climbs out of
// its folder, starts at the root or is a web address is never opened, even
// when the file exists. A document holding nothing but an overlay adds the
// overlay alone, and the picture draws where its box says.
TEST_F(GroundOverlays, PlainKmlReadsPicturesBesideItOnly) {
  put("secret.png", two_tone_png(20, 10));
  put("trip/pics/lake.png", two_tone_png(200, 100));
  const std::string doc =
      kml(overlay("Zürichsee", "pics/lake.png", kAlpsBox) + overlay("Out", "../secret.png", kAlpsBox) +
          overlay("Root", (dir / "secret.png").string(), kAlpsBox) +
          overlay("Web", "https://example.org/secret.png", kAlpsBox));
  const std::string path = put("trip/lake.kml", doc);

  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", path}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  EXPECT_EQ(s.active_map().layers[0].name, "Zürichsee");
  bool told = false;
  for (const auto& n : s.notices)
    told |= n.text.find("Out (its picture ../secret.png isn't in the file or beside it); Root (its picture ") !=
                std::string::npos &&
            n.text.ends_with("Web (its picture https://example.org/secret.png isn't in the file or beside it)");
  EXPECT_TRUE(told);

  // Drawn over its own box: the west half red, the east half blue.
  auto png = s.run("share.exportMap", {{"path", (dir / "lake.png").string()}, {"width", 400}, {"height", 200}});
  ASSERT_TRUE(png) << png.error();
  auto pic = engine::testing::decode_png(dir / "lake.png");
  ASSERT_TRUE(pic);
  const auto* west = pic->at(pic->width / 2 - 30, pic->height / 2);
  const auto* east = pic->at(pic->width / 2 + 30, pic->height / 2);
  EXPECT_GT(west[0], 150);
  EXPECT_LT(west[2], 60);
  EXPECT_GT(east[2], 150);
  EXPECT_LT(east[0], 60);

  // "layer" given as text asks for vector layers only: no overlay then.
  Session s2(Project::create("Untitled"));
  (void)s2.run("layer.addData", {{"path", path}, {"layer", " "}});
  EXPECT_TRUE(s2.active_map().layers.empty());
}

}  // namespace cmd_ground_overlay_test

// KML ground overlays: boxes, rotation, names, pictures found in a KMZ by the
// document's folder, and the overlays left out.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "data/formats/kml/overlay.hpp"
#include "zip_bytes.hpp"

namespace tolvane::data::kml {
namespace {

std::string overlay(std::string_view name, std::string_view href, std::string_view box) {
  return fmt::format("<GroundOverlay>{}<Icon><href>{}</href></Icon><LatLonBox>{}</LatLonBox></GroundOverlay>", name,
                     href, box);
}

std::string kml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>)" + body +
         "</Document></kml>";
}

constexpr std::string_view kBox =
    "<north>47.40</north><south>47.35</south><east>8.56</east><west>8.50</west><rotation>15</rotation>";

TEST(KmlGroundOverlays, BoxesNamesAndLeftOut) {
  std::string doc = kml(
      overlay("<name> Zürich 1900 </name>", " maps/zh.png ", kBox) +
      overlay("", "a.png", "<north>10</north><south>20</south><east>5</east><west>1</west>") +
      overlay("", "b.png", "<north>10</north><south>0</south><east>-170</east><west>170</west>") +
      overlay("", "c.png", "<north>10</north><south>0</south><east>5</east>") +
      overlay("", "", kBox) +
      "<Folder><GroundOverlay><name>deep</name><Region><Icon><href>d.jpg</href></Icon></Region>"
      "<LatLonBox><north>1</north><south>0</south><east>1</east><west>0</west><rotation>abc</rotation></LatLonBox>"
      "</GroundOverlay></Folder>" +
      "<GroundOverlay><Icon><href>q.png</href></Icon><gx:LatLonQuad xmlns:gx=\"http://www.google.com/kml/ext/2.2\">"
      "<coordinates>0,0 1,0 1,1 0,1</coordinates></gx:LatLonQuad></GroundOverlay>");
  auto r = read_ground_overlays("zh.kml", doc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->left_out, 5u);
  ASSERT_EQ(r->overlays.size(), 2u);
  const GroundOverlay& a = r->overlays[0];
  EXPECT_EQ(a.name, "Zürich 1900");
  EXPECT_EQ(a.href, "maps/zh.png");
  EXPECT_EQ(a.west, 8.50);
  EXPECT_EQ(a.north, 47.40);
  EXPECT_EQ(a.rotation, 15);
  EXPECT_FALSE(a.picture);  // a plain document: the caller finds the picture beside it
  EXPECT_EQ(r->overlays[1].name, "deep");  // the Icon nested deeper is still found
  EXPECT_EQ(r->overlays[1].rotation, 0);

  std::string many;
  for (int i = 0; i < 300; ++i) many += overlay("", "p.png", kBox);
  r = read_ground_overlays("many.kml", kml(many));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->overlays.size(), 256u);
  EXPECT_EQ(r->left_out, 44u);
  EXPECT_EQ(r->overlays[0].name, "Ground overlay");
}

TEST(KmlGroundOverlays, PicturesFromTheArchive) {
  std::string doc = kml(overlay("<name>a</name>", "images/a.png", kBox) + overlay("<name>b</name>", "./images/A.PNG", kBox) +
                        overlay("<name>c</name>", "missing.png", kBox));
  auto kmz = testing::make_zip({{"files/images/a.png", "PNG-A"}, {"files/doc.kml", doc}});
  auto r = read_ground_overlays("zh.kmz", kmz);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->overlays.size(), 3u);
  EXPECT_EQ(r->overlays[0].picture, "PNG-A");
  EXPECT_EQ(r->overlays[1].picture, "PNG-A");
  EXPECT_FALSE(r->overlays[2].picture);
  EXPECT_EQ(r->overlays[2].name, "c");
  // With the picture at the archive's top only, the href alone finds it.
  auto top = testing::make_zip({{"images/a.png", "PNG-TOP"}, {"files/doc.kml", doc}});
  r = read_ground_overlays("top.kmz", top);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->overlays[0].picture, "PNG-TOP");

  auto none = read_ground_overlays("x.kmz", testing::make_zip({{"a.png", "x"}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "x.kmz: no .kml document in the archive");
  auto latin = read_ground_overlays("x.kml", "<kml>\xE9</kml>");
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error(), "x.kml is not UTF-8 text");
  auto bomb = read_ground_overlays("x.kml", "<!DOCTYPE kml [<!ENTITY a \"aaaa\">]><kml>&a;</kml>");
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().starts_with("x.kml: ")) << bomb.error();
}

}  // namespace
}  // namespace tolvane::data::kml

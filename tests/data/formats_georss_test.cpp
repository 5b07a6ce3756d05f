// GeoRSS feeds: every location form, the counts of unreadable and unplaced
// items, the item fields, and GDAL's reading of the same feed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/georss/read.hpp"
#include "data/io/import.hpp"

namespace {

using namespace tolvane::data;
namespace fs = std::filesystem;

const std::string kRss = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:georss="http://www.georss.org/georss" xmlns:geo="http://www.w3.org/2003/01/geo/wgs84_pos#">
<channel><title>Erdbeben</title>
  <item><title>Beben bei Köln</title><link>https://example.org/1</link><description>M 2,1</description>
    <pubDate>Mon, 06 May 2024 10:00:00 GMT</pubDate><guid>q1</guid><category>quake</category>
    <georss:point>45.256 -71.92</georss:point></item>
  <item><title>comma</title><georss:point>45.256,-71.92</georss:point></item>
  <item><title>three</title><georss:point>45 -71 3</georss:point></item>
  <item><title>too far north</title><georss:point>95 10</georss:point></item>
  <item><title>line</title><georss:line>45.256 -110.45 46.46 -109.48 43.84 -109.86</georss:line></item>
  <item><title>triangle</title><georss:polygon>45 -71 46 -71 46 -70</georss:polygon></item>
  <item><title>two</title><georss:polygon>45 -71 46 -71</georss:polygon></item>
  <item><title>box</title><georss:box>42.9 -71.1 43.1 -70.9</georss:box></item>
  <item><title>box upside down</title><georss:box>43.1 -70.9 42.9 -71.1</georss:box></item>
  <item><title>point decides</title><georss:point>x</georss:point><georss:line>1 1 2 2</georss:line></item>
  <item><title>w3c</title><geo:lat>51.5</geo:lat><geo:long>-0.12</geo:long></item>
  <item><title>w3c lon</title><geo:Point><geo:lat>51.5</geo:lat><geo:lon>-0.12</geo:lon></geo:Point></item>
  <item><title>only lat</title><geo:lat>51.5</geo:lat></item>
  <item><title>nowhere</title></item>
</channel></rss>
)";

const std::string kAtom = R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:georss="http://www.georss.org/georss" xmlns:gml="http://www.opengis.net/gml">
  <entry><title>GML point</title><link href="https://example.org/a">text</link><id>urn:a</id><updated>2024-05-06</updated>
    <category term="Zürich"/><summary>Zusammenfassung</summary>
    <georss:where><gml:Point><gml:pos>45.256 -71.92</gml:pos></gml:Point></georss:where></entry>
  <entry><title>GML polygon</title><georss:where><gml:Polygon>
    <gml:exterior><gml:LinearRing><gml:posList>0 0 0 10 10 10 10 0 0 0</gml:posList></gml:LinearRing></gml:exterior>
    <gml:interior><gml:LinearRing><gml:posList>2 2 2 4 4 4</gml:posList></gml:LinearRing></gml:interior>
    <gml:interior><gml:LinearRing><gml:posList>bad</gml:posList></gml:LinearRing></gml:interior>
  </gml:Polygon></georss:where></entry>
  <entry><title>GML envelope</title><georss:where><gml:Envelope><gml:lowerCorner>42.9 -71.1</gml:lowerCorner>
    <gml:upperCorner>43.1 -70.9</gml:upperCorner></gml:Envelope></georss:where></entry>
</feed>)";

TEST(GeoRss, EveryLocationForm) {
  auto layers = georss::read_georss("erdbeben.rss", kRss);
  ASSERT_TRUE(layers) << layers.error().fmt();
  ASSERT_EQ(layers->size(), 3u);
  const auto& pts = (*layers)[0].dataset;
  EXPECT_EQ(pts.name, "erdbeben points");
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(std::get<Point>(*pts.features()[0].geometry), (Point{-71.92, 45.256}));
  EXPECT_EQ(std::get<Point>(*pts.features()[1].geometry), (Point{-71.92, 45.256}));
  EXPECT_EQ(std::get<Point>(*pts.features()[2].geometry), (Point{-0.12, 51.5}));
  EXPECT_EQ(std::get<Point>(*pts.features()[3].geometry), (Point{-0.12, 51.5}));
  const auto& a = pts.features()[0].attrs;
  EXPECT_EQ(a[0], Value(std::string("Beben bei Köln")));
  EXPECT_EQ(a[1], Value(std::string("https://example.org/1")));
  EXPECT_EQ(a[3], Value(std::string("Mon, 06 May 2024 10:00:00 GMT")));
  EXPECT_EQ(a[5], Value(std::string("quake")));
  EXPECT_EQ(pts.features()[1].attrs[1], Value());

  const auto& lines = (*layers)[1].dataset;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::get<MultiLineString>(*lines.features()[0].geometry).lines[0][1], (Point{-109.48, 46.46}));

  const auto& polys = (*layers)[2].dataset;
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(std::get<MultiPolygon>(*polys.features()[0].geometry).polygons[0][0].size(), 4u);
  EXPECT_EQ(std::get<MultiPolygon>(*polys.features()[1].geometry).polygons[0][0],
            (Ring{{-71.1, 42.9}, {-70.9, 42.9}, {-70.9, 43.1}, {-71.1, 43.1}, {-71.1, 42.9}}));

  // three, too far north, two, box upside down, point decides, only lat
  EXPECT_EQ((*layers)[0].notes, (std::vector<std::string>{"6 items had places that couldn't be read",
                                                           "1 items have no place and were left out"}));
}

TEST(GeoRss, AtomWithGml) {
  auto layers = io::read_vector_bytes("meldungen.xml", kAtom);
  ASSERT_TRUE(layers) << layers.error().fmt();
  ASSERT_EQ(layers->size(), 2u);
  const auto& p = (*layers)[0].layer.dataset;
  EXPECT_EQ(std::get<Point>(*p.features()[0].geometry), (Point{-71.92, 45.256}));
  EXPECT_EQ(p.features()[0].attrs[1], Value(std::string("https://example.org/a")));
  EXPECT_EQ(p.features()[0].attrs[2], Value(std::string("Zusammenfassung")));
  EXPECT_EQ(p.features()[0].attrs[3], Value(std::string("2024-05-06")));
  EXPECT_EQ(p.features()[0].attrs[4], Value(std::string("urn:a")));
  EXPECT_EQ(p.features()[0].attrs[5], Value(std::string("Zürich")));
  const auto& poly = std::get<MultiPolygon>(*(*layers)[1].layer.dataset.features()[0].geometry).polygons[0];
  ASSERT_EQ(poly.size(), 2u);  // the bad interior is skipped
  EXPECT_EQ(poly[1].size(), 4u);
}

TEST(GeoRss, RefusalsAndSniffing) {
  EXPECT_FALSE(georss::looks_like_georss("<rss version=\"2.0\"><channel/></rss>"));
  EXPECT_TRUE(georss::looks_like_georss(kRss));
  EXPECT_TRUE(georss::looks_like_georss(kAtom));
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"<gpx/>", "f.rss: not an RSS or Atom feed"},
      {"<rss><channel><item><title>x</title></item><item><georss:point>1</georss:point></item></channel></rss>",
       "f.rss: no items with a place"},
      {"<rss>\xfe</rss>", "f.rss is not UTF-8 text"},
      {"<!DOCTYPE rss><rss/>", "f.rss: ..."},
  };
  for (const auto& c : cases) {
    auto r = georss::read_georss("f.rss", c.text);
    ASSERT_FALSE(r) << c.text;
    if (c.error.ends_with("..."))
      EXPECT_TRUE(r.error().fmt().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error().fmt();
    else
      EXPECT_EQ(r.error().fmt(), c.error);
  }
}

TEST(GeoRss, GdalReadsTheSamePoints) {
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-georss-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "feed.xml") << kRss;
  std::string out = (dir / "out.txt").string();
  std::string cmd = "ogrinfo -ro -al -q '" + (dir / "feed.xml").string() + "' >'" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  fs::remove_all(dir);
  EXPECT_NE(text.str().find("POINT (-71.92 45.256)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("LINESTRING (-110.45 45.256,-109.48 46.46,-109.86 43.84)"), std::string::npos) << text.str();
}

}  // namespace

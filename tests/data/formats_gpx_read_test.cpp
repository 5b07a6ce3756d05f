// GPX reading: the four layers, what is skipped and counted, and GDAL's
// reading of the same document as the reference for points and tracks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/gpx/read.hpp"
#include "data/io/import.hpp"

namespace {

using namespace tolvane::data;
namespace fs = std::filesystem;

// A walk on the Brocken: waypoints (one out of range), a route with a bad
// point, a short route, tracks with segments of 3, 1 and 2 points.
const std::string kWalk = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="51.79978" lon=" 10.61568 "><ele>1141.2</ele><name>Brocken – Gipfel</name><time>2024-05-01T10:00:00Z</time></wpt>
  <wpt lat="91" lon="10.6"><name>bad</name></wpt>
  <wpt lat="51.8" lon="10.6"><ele>900</ele><sym>Flag</sym></wpt>
  <rte><name>Goetheweg</name><number>7</number>
    <rtept lat="51.78" lon="10.60"/><rtept lat="x" lon="10.6"/><rtept lat="51.79" lon="10.61"/></rte>
  <rte><rtept lat="51.78" lon="10.60"/></rte>
  <trk><name>Aufstieg</name>
    <trkseg><trkpt lat="51.770" lon="10.590"><ele>700</ele></trkpt><trkpt lat="51.775" lon="10.595"/><trkpt lat="51.780" lon="10.600"/></trkseg>
    <trkseg><trkpt lat="51.781" lon="10.601"/></trkseg>
    <trkseg><trkpt lat="51.790" lon="10.610"/><trkpt lat="51.799" lon="10.615"/></trkseg>
  </trk>
  <trk><trkseg><trkpt lat="51.7" lon="10.5"/></trkseg></trk>
  <extensions><wpt lat="1" lon="1"/></extensions>
</gpx>
)";

TEST(GpxRead, FourLayersAndTheSkippedCount) {
  auto layers = gpx::read_gpx("/touren/brocken.gpx", kWalk);
  ASSERT_TRUE(layers) << layers.error().fmt();
  ASSERT_EQ(layers->size(), 4u);
  const auto& w = (*layers)[0].dataset;
  EXPECT_EQ(w.name, "brocken waypoints");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(std::get<Point>(*w.features()[0].geometry), (Point{10.61568, 51.79978}));
  EXPECT_EQ(w.fields[1].name, "ele");
  EXPECT_EQ(w.fields[1].ty, FieldType::Double);
  EXPECT_EQ(w.fields[2].ty, FieldType::Text);  // time stays text
  EXPECT_EQ(w.features()[0].attrs[0], Value(std::string("Brocken – Gipfel")));
  EXPECT_EQ(w.features()[1].attrs[0], Value());

  const auto& r = (*layers)[1].dataset;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.features()[0].attrs[4], Value(std::string("7")));  // number stays text
  EXPECT_EQ(r.features()[0].attrs[5], Value(int64_t{2}));

  const auto& t = (*layers)[2].dataset;
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(std::get<MultiLineString>(*t.features()[0].geometry).lines.size(), 2u);
  EXPECT_EQ(t.features()[0].attrs[5], Value(int64_t{6}));

  const auto& tp = (*layers)[3].dataset;
  EXPECT_EQ(tp.name, "brocken track points");
  ASSERT_EQ(tp.size(), 7u);
  EXPECT_EQ(tp.features()[3].attrs[1], Value(int64_t{2}));  // segment
  EXPECT_EQ(tp.features()[5].attrs[1], Value(int64_t{3}));
  EXPECT_EQ(tp.features()[6].attrs[0], Value(int64_t{2}));  // second track, left out as a line

  // bad waypoint, bad rtept, short route, track without a drawable segment
  EXPECT_EQ((*layers)[0].skipped, 4u);
  EXPECT_EQ((*layers)[0].notes,
            std::vector<std::string>{"brocken: 4 points, routes or tracks without usable coordinates were skipped"});
  EXPECT_TRUE((*layers)[1].notes.empty());
}

TEST(GpxRead, RefusalsAndXmlByContent) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"<kml><Document/></kml>", "t.gpx: not a GPX file"},
      {"<gpx><wpt lat='95' lon='0'/></gpx>", "t.gpx: no waypoints, routes or tracks"},
      {"<gpx>\xff</gpx>", "t.gpx is not UTF-8 text"},
      {"<gpx><wpt></gpx>", "t.gpx: ..."},
      {"<!DOCTYPE gpx [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><gpx>&x;</gpx>", "t.gpx: ..."},
  };
  for (const auto& c : cases) {
    auto r = gpx::read_gpx("t.gpx", c.text);
    ASSERT_FALSE(r) << c.text;
    if (c.error.ends_with("..."))
      EXPECT_TRUE(r.error().fmt().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error().fmt();
    else
      EXPECT_EQ(r.error().fmt(), c.error);
  }
  // A single track point layer, no namespace; an .xml file holding "<gpx".
  std::string one = "<gpx><trk><trkseg><trkpt lat='1' lon='2'/></trkseg></trk></gpx>";
  auto only = io::read_vector_bytes("x.xml", one);
  ASSERT_TRUE(only) << only.error().fmt();
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0].layer.dataset.name, "x track points");
  EXPECT_EQ((*only)[0].layer.notes.size(), 1u);
}

TEST(GpxRead, GdalReadsTheSameDocument) {
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-gpxr-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "brocken.gpx") << kWalk;
  std::string out = (dir / "out.txt").string();
  std::string cmd = "ogrinfo -ro -q '" + (dir / "brocken.gpx").string() + "' tracks >'" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  fs::remove_all(dir);
  // GDAL keeps the one-point segment; both agree on the drawn parts.
  EXPECT_NE(text.str().find("(10.59 51.77,10.595 51.775,10.6 51.78)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("(10.61 51.79,10.615 51.799)"), std::string::npos) << text.str();
}

}  // namespace

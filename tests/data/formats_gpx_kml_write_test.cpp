// GPX and KML writers: documents checked by text and, where GDAL is there,
// read back by ogrinfo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/gpx/write.hpp"
#include "data/formats/kml/write.hpp"
#include "data/formats/xml/escape.hpp"
#include "data/io/export.hpp"

namespace {

using namespace tolvane::data;
namespace fs = std::filesystem;

Dataset sample() {
  Dataset ds("Wanderwege", GeometryKind::Polyline,
             {Field{"name", FieldType::Text, std::nullopt}, Field{"height", FieldType::Integer, std::nullopt},
              Field{"note", FieldType::Text, std::nullopt}});
  ds.push_feature(MultiLineString{{{{13.4, 52.5}, {13.41, 52.51}}, {{13.5, 52.6}, {13.52, 52.61}}}},
                  {Value(std::string("Höhenweg A&B<C>")), Value(int64_t{12}), Value()});
  ds.push_feature(Point{13.4, 52.5}, {Value(std::string("Gipfel")), Value(), Value()});
  ds.push_feature(std::nullopt, {Value(std::string("no shape"))});
  ds.push_feature(MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}, {0.2, 0.2}}}}},
                  {Value(std::string("Wiese")), Value(int64_t{3}), Value(std::string("tab\there bell\x07"))});
  ds.push_feature(Point{1e-7, -0.5}, {});
  return ds;
}

TEST(GpxKmlWrite, EscapesText) {
  EXPECT_EQ(xml::escape_text("A&B<C>\"x\"'"), "A&amp;B&lt;C&gt;&quot;x&quot;'");
  EXPECT_EQ(xml::escape_text("a\tb\x07\xc2\x85z"), "a\tbz");
}

TEST(GpxKmlWrite, GpxPutsWaypointsFirst) {
  std::string gpx = gpx::write_gpx(sample(), 0);
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"Tarnwick\" "
      "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
  EXPECT_EQ(head.size(), 120u);
  ASSERT_TRUE(gpx.starts_with(head));
  EXPECT_EQ(gpx.substr(head.size()),
            "<wpt lat=\"52.5\" lon=\"13.4\"><name>Gipfel</name></wpt>\n"
            "<wpt lat=\"-0.5\" lon=\"0.0000001\"><name>&lt;Null&gt;</name></wpt>\n"
            "<trk><name>Höhenweg A&amp;B&lt;C&gt;</name><trkseg><trkpt lat=\"52.5\" lon=\"13.4\"/><trkpt lat=\"52.51\" "
            "lon=\"13.41\"/></trkseg><trkseg><trkpt lat=\"52.6\" lon=\"13.5\"/><trkpt lat=\"52.61\" lon=\"13.52\"/>"
            "</trkseg></trk>\n"
            "<trk><name>Wiese</name><trkseg><trkpt lat=\"0\" lon=\"0\"/><trkpt lat=\"0\" lon=\"1\"/><trkpt lat=\"1\" "
            "lon=\"1\"/><trkpt lat=\"0\" lon=\"0\"/></trkseg></trk>\n"
            "</gpx>\n");
  // Without a name field the feature id names it.
  EXPECT_NE(gpx::write_gpx(sample(), std::nullopt).find("<name>2</name>"), std::string::npos);
  Dataset empty("e", GeometryKind::Point, {});
  EXPECT_EQ(gpx::write_gpx(empty, std::nullopt), head + "</gpx>\n");
}

TEST(GpxKmlWrite, KmlPlacemarksWithExtendedData) {
  std::string kml = kml::write_kml(sample(), 0);
  EXPECT_TRUE(kml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
                              "<Document><name>Wanderwege</name>\n"));
  EXPECT_TRUE(kml.ends_with("</Document></kml>\n"));
  EXPECT_NE(kml.find("<Placemark><name>Höhenweg A&amp;B&lt;C&gt;</name><ExtendedData><Data name=\"name\"><value>Höhenweg "
                     "A&amp;B&lt;C&gt;</value></Data><Data name=\"height\"><value>12</value></Data></ExtendedData>"
                     "<MultiGeometry><LineString><coordinates>13.4,52.5 13.41,52.51</coordinates></LineString>"
                     "<LineString><coordinates>13.5,52.6 13.52,52.61</coordinates></LineString></MultiGeometry>"
                     "</Placemark>\n"),
            std::string::npos)
      << kml;
  EXPECT_NE(kml.find("<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates></LinearRing>"
                     "</outerBoundaryIs><innerBoundaryIs><LinearRing><coordinates>0.2,0.2 0.4,0.2 0.4,0.4 0.2,0.2"
                     "</coordinates></LinearRing></innerBoundaryIs></Polygon>"),
            std::string::npos);
  EXPECT_NE(kml.find("<value>tab\there bell</value>"), std::string::npos);
  EXPECT_EQ(kml.find("no shape"), std::string::npos);
  EXPECT_EQ(kml::geometry_text(MultiPoint{{{1, 2}}}), "<MultiGeometry><Point><coordinates>1,2</coordinates></Point></MultiGeometry>");
}

TEST(GpxKmlWrite, ExportedFilesReadInGdal) {
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-gpxw-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Dataset ds = sample();
  ASSERT_TRUE(io::write_vector_file(ds, dir / "wege.gpx", Crs::wgs84()));
  ASSERT_TRUE(io::write_vector_file(ds, dir / "wege.kml", Crs::wgs84()));
  auto info = [&](const std::string& args) {
    std::string out = (dir / "out.txt").string();
    std::string cmd = "ogrinfo -ro " + args + " >'" + out + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    return s.str();
  };
  std::string wpt = info("-al -q '" + (dir / "wege.gpx").string() + "' waypoints");
  EXPECT_NE(wpt.find("POINT (13.4 52.5)"), std::string::npos) << wpt;
  EXPECT_NE(wpt.find("POINT (0.0000001 -0.5)"), std::string::npos) << wpt;
  std::string trk = info("-al -q '" + (dir / "wege.gpx").string() + "' tracks");
  EXPECT_NE(trk.find("name (String) = Höhenweg A&B<C>"), std::string::npos) << trk;
  EXPECT_NE(trk.find("MULTILINESTRING ((13.4 52.5,13.41 52.51),(13.5 52.6,13.52 52.61))"), std::string::npos) << trk;
  std::string kml = info("-al -q '" + (dir / "wege.kml").string() + "'");
  EXPECT_NE(kml.find("POLYGON ((0 0,1 0,1 1,0 0),(0.2 0.2,0.4 0.2,0.4 0.4,0.2 0.2))"), std::string::npos) << kml;
  EXPECT_NE(kml.find("Höhenweg A&B<C>"), std::string::npos) << kml;
  fs::remove_all(dir);
}

// Numbers in ExtendedData keep every digit that tells them apart: GDAL reads
// back the value the layer held, not a six-decimal rounding of it.
TEST(GpxKmlWrite, KmlNumbersReadBackExactly) {
  Dataset ds("messungen", GeometryKind::Point, {Field{"v", FieldType::Double, std::nullopt}});
  ds.push_feature(Point{1, 2}, {Value(123456.789012345)});
  ds.push_feature(Point{3, 4}, {Value(0.1)});
  ds.push_feature(Point{5, 6}, {Value(4.0)});
  std::string kml = kml::write_kml(ds, std::nullopt);
  EXPECT_NE(kml.find("<value>123456.789012345</value>"), std::string::npos) << kml;
  EXPECT_NE(kml.find("<value>0.1</value>"), std::string::npos) << kml;
  EXPECT_NE(kml.find("<value>4</value>"), std::string::npos) << kml;

  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-kmlnum-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_TRUE(io::write_vector_file(ds, dir / "m.kml", Crs::wgs84()));
  std::string out = (dir / "out.txt").string();
  std::string cmd = "ogrinfo -ro -al -q '" + (dir / "m.kml").string() + "' >'" + out + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_NE(text.str().find("v (String) = 123456.789012345\n"), std::string::npos) << text.str();
  fs::remove_all(dir);
}

}  // namespace

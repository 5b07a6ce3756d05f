// GML reading: feature types as layers, typed fields, every coordinate
// notation, srsName and axis order, and files written by GDAL's GML driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/gml/read.hpp"
#include "data/io/import.hpp"
#include "mutate.hpp"

namespace tolvane::data::gml {
namespace {

namespace fs = std::filesystem;

std::string wrap(const std::string& members, const std::string& gml_ns = "http://www.opengis.net/gml") {
  return "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"" + gml_ns +
         "\" xmlns:app=\"http://example.org/app\">" + members + "</wfs:FeatureCollection>";
}

std::string field(const Dataset& ds, size_t row, std::string_view name) {
  auto i = ds.field_index(name);
  if (!i) return "<no field>";
  return ds.features()[row].attrs[*i].fmt();
}

TEST(GmlRead, TypesFieldsAndGeometries) {
  std::string doc = wrap(R"(
<gml:featureMember><app:Road fid="42"><app:name>  Main St  </app:name><app:lanes>2</app:lanes><app:code>007</app:code>
  <app:centerline><gml:LineString><gml:coordinates>5.1,52.0 5.2,52.1</gml:coordinates></gml:LineString></app:centerline>
  <app:other><gml:Point><gml:pos>1 1</gml:pos></gml:Point></app:other>
</app:Road></gml:featureMember>
<gml:featureMember><app:Building fid="b1"><app:name>Rathaus Zürich</app:name><app:height>12.5</app:height>
  <app:shape><gml:Polygon><gml:exterior><gml:LinearRing><gml:posList srsDimension="3">8.54 47.37 400 8.55 47.37 400 8.55 47.38 400</gml:posList></gml:LinearRing></gml:exterior>
  <gml:interior><gml:LinearRing><gml:posList>8.545 47.372 8.546 47.372 8.546 47.373 8.545 47.372</gml:posList></gml:LinearRing></gml:interior>
  <gml:interior><gml:LinearRing><gml:posList>1 2 3</gml:posList></gml:LinearRing></gml:interior></gml:Polygon></app:shape>
</app:Building></gml:featureMember>
<gml:featureMember><app:Road fid="43"><app:name></app:name><app:lanes>2.5</app:lanes><app:code>1</app:code>
  <app:centerline><gml:MultiCurve><gml:curveMember><gml:LineString><gml:posList>5 52 5.1 52.1</gml:posList></gml:LineString></gml:curveMember>
  <gml:curveMember><gml:LineString><gml:posList>5 52</gml:posList></gml:LineString></gml:curveMember></gml:MultiCurve></app:centerline>
</app:Road></gml:featureMember>
<gml:featureMember><app:Road><app:centerline><gml:MultiGeometry/></app:centerline><app:wrapped><app:x><gml:Point><gml:pos>1 2</gml:pos></gml:Point></app:x></app:wrapped></app:Road></gml:featureMember>
<gml:featureMember><app:Building><app:box><gml:Envelope><gml:lowerCorner>10 5</gml:lowerCorner><gml:upperCorner>0 0</gml:upperCorner></gml:Envelope></app:box></app:Building></gml:featureMember>
)");
  auto r = read_gml("/tmp/parcels.gml", doc);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const Dataset& roads = (*r)[0].dataset;
  const Dataset& buildings = (*r)[1].dataset;
  EXPECT_EQ(roads.name, "parcels Road");
  EXPECT_EQ(buildings.name, "parcels Building");
  EXPECT_EQ(roads.geometry_type, GeometryKind::Polyline);
  EXPECT_EQ(buildings.geometry_type, GeometryKind::Polygon);
  ASSERT_EQ(roads.fields.size(), 4u);
  EXPECT_EQ(roads.fields[0].name, "gml_id");
  EXPECT_EQ(roads.fields[0].ty, FieldType::Integer);
  EXPECT_EQ(roads.fields[2].ty, FieldType::Double);  // 2 then 2.5
  EXPECT_EQ(roads.fields[3].ty, FieldType::Text);    // 007
  EXPECT_EQ(field(roads, 0, "name"), "Main St");
  EXPECT_EQ(field(roads, 1, "name"), "<Null>");
  EXPECT_EQ(field(buildings, 0, "name"), "Rathaus Zürich");
  EXPECT_EQ(std::get<MultiLineString>(*roads.features()[0].geometry).lines[0], (Line{{5.1, 52.0}, {5.2, 52.1}}));
  EXPECT_EQ(std::get<MultiLineString>(*roads.features()[1].geometry).lines.size(), 1u);
  EXPECT_FALSE(roads.features()[2].geometry);
  const auto& rathaus = std::get<MultiPolygon>(*buildings.features()[0].geometry);
  ASSERT_EQ(rathaus.polygons[0].size(), 2u);  // the unreadable hole is dropped
  EXPECT_EQ(rathaus.polygons[0][0].size(), 4u);  // closed
  EXPECT_EQ(std::get<MultiPolygon>(*buildings.features()[1].geometry).polygons[0][0],
            (Ring{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}));
  ASSERT_GE((*r)[0].notes.size(), 1u);
  EXPECT_EQ((*r)[0].notes[0], "1 features had geometry that couldn't be read");
  EXPECT_TRUE(buildings.zm_dropped);
  EXPECT_EQ((*r)[1].notes.back(),
            "parcels Building: 1 feature had Z or M values (heights or measures), which were dropped: Tarnwick keeps x "
            "and y only, so exports won't have them");
}

TEST(GmlRead, CoordinateSystemsAndAxisOrder) {
  auto point = [](const std::string& srs, const std::string& pos) {
    return wrap("<gml:featureMember><app:P><app:g><gml:Point srsName=\"" + srs + "\"><gml:pos>" + pos +
                "</gml:pos></gml:Point></app:g></app:P></gml:featureMember>");
  };
  auto first = [](const std::string& doc) {
    auto r = read_gml("p.gml", doc);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::get<Point>(*(*r)[0].dataset.features()[0].geometry) : Point{};
  };
  EXPECT_EQ(first(point("urn:ogc:def:crs:EPSG::4326", "52.1 4.3")), (Point{4.3, 52.1}));
  EXPECT_EQ(first(point("http://www.opengis.net/def/crs/EPSG/0/4326", "52.1 4.3")), (Point{4.3, 52.1}));
  EXPECT_EQ(first(point("EPSG:4326", "52.1 4.3")), (Point{52.1, 4.3}));
  EXPECT_EQ(first(point("urn:ogc:def:crs:OGC:1.3:CRS84", "4.3 52.1")), (Point{4.3, 52.1}));
  // Amersfoort / RD New, projected: no swap (cs2cs EPSG:28992 EPSG:4326
  // gives 52.091419 N, 5.110149 E).
  Point rd = first(point("urn:ogc:def:crs:EPSG::28992", "136013 455943"));
  EXPECT_NEAR(rd.x, 5.110149, 2e-5);
  EXPECT_NEAR(rd.y, 52.091419, 2e-5);

  auto unknown = read_gml("p.gml", point("foo", "500000 6000000"));
  ASSERT_TRUE(unknown);
  ASSERT_EQ((*unknown)[0].notes.size(), 2u);
  EXPECT_EQ((*unknown)[0].notes[0], "unknown coordinate system 'foo': coordinates are read as they are");
  EXPECT_EQ(std::get<Point>(*(*unknown)[0].dataset.features()[0].geometry), (Point{500000, 6000000}));
  auto none = read_gml("p.gml", wrap("<gml:featureMember><app:P><app:g><gml:Point><gml:pos>500000 6000000</gml:pos>"
                                     "</gml:Point></app:g></app:P></gml:featureMember>"));
  ASSERT_TRUE(none);
  ASSERT_EQ((*none)[0].notes.size(), 1u);
  EXPECT_EQ((*none)[0].notes[0],
            "the GML doesn't say its coordinate system (srsName) and its coordinates aren't longitude/latitude");
}

TEST(GmlRead, CoordinateNotations) {
  auto line = [](const std::string& inner) -> std::optional<Line> {
    auto r = read_gml("l.gml", wrap("<gml:featureMember><app:L><app:g><gml:LineString>" + inner +
                                    "</gml:LineString></app:g></app:L></gml:featureMember>"));
    if (!r || !(*r)[0].dataset.features()[0].geometry) return std::nullopt;
    return std::get<MultiLineString>(*(*r)[0].dataset.features()[0].geometry).lines[0];
  };
  Line two{{1, 2}, {3, 4}};
  EXPECT_EQ(line("<gml:coordinates>1,2 3,4</gml:coordinates>"), two);
  EXPECT_EQ(line("<gml:coordinates cs=\" \" ts=\";\">1 2;3 4</gml:coordinates>"), two);
  EXPECT_FALSE(line("<gml:coordinates>1, 2 3, 4</gml:coordinates>"));
  EXPECT_EQ(line("<gml:pos>1 2 3 4 5 6</gml:pos>"), (Line{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(line("<gml:posList srsDimension=\"3\">1 2 0 3 4 0</gml:posList>"), two);
  EXPECT_EQ(line("<gml:posList srsDimension=\"5\">1 2 3 4</gml:posList>"), two);
  EXPECT_EQ(line("<gml:coord><gml:X>1</gml:X><gml:Y>2</gml:Y></gml:coord><gml:coord><gml:X>3</gml:X><gml:Y>4</gml:Y></gml:coord>"), two);
  EXPECT_FALSE(line("<gml:coord><gml:X>1</gml:X></gml:coord><gml:coord><gml:X>3</gml:X><gml:Y>4</gml:Y></gml:coord>"));
  EXPECT_FALSE(line("<gml:posList>1 2 inf 4</gml:posList>"));
  EXPECT_FALSE(line("<gml:posList>1 2 1e999 4</gml:posList>"));
  EXPECT_FALSE(line("<gml:posList>1 2 3</gml:posList>"));
}

TEST(GmlRead, RefusedDocuments) {
  struct Case {
    std::string bytes, expect;
  } cases[] = {
      {"<a>\xC3</a>", "x.gml is not UTF-8 text"},
      {"<a/>", "x.gml: no features (featureMember elements) in the GML"},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>", "x.gml: XML with DTD detected"},
      {"<a><b></a>", "x.gml: "},
  };
  for (const auto& c : cases) {
    auto r = read_gml("x.gml", c.bytes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.expect)) << r.error();
  }
  // 65 feature types: the last one's features are left out and said.
  std::string members;
  for (int i = 0; i < 65; ++i) members += "<gml:featureMember><app:T" + std::to_string(i) + "/></gml:featureMember>";
  auto r = read_gml("t.gml", wrap(members));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 64u);
  EXPECT_EQ((*r)[0].notes[0], "1 features of more than 64 feature types were left out");
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// GDAL writes GML 2, 3.1 and 3.2 with latitude-first URNs and projected
// systems; each must land where ogrinfo says the features are.
TEST(GmlRead, ReadsWhatOgr2ogrWrites) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";
  fs::path dir = fs::temp_directory_path() / ("gml_ogr_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "in.geojson") << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürich","pop":402762},"geometry":{"type":"Polygon","coordinates":[[[8.45,47.32],[8.62,47.32],[8.62,47.43],[8.45,47.43],[8.45,47.32]],[[8.5,47.35],[8.52,47.35],[8.52,47.37],[8.5,47.37],[8.5,47.35]]]}},
{"type":"Feature","properties":{"name":"Genève","pop":203856},"geometry":{"type":"MultiPolygon","coordinates":[[[[6.1,46.17],[6.18,46.17],[6.18,46.23],[6.1,46.23],[6.1,46.17]]],[[[6.2,46.25],[6.22,46.25],[6.22,46.27],[6.2,46.25]]]]}}]})";
  for (std::string format : {"GML2", "GML3", "GML3.2"}) {
    for (std::string target : {"", "EPSG:2056"}) {
      std::string out = (dir / ("out.gml")).string();
      fs::remove(out);
      std::string cmd = "ogr2ogr -q -f GML -dsco FORMAT=" + format + (target.empty() ? "" : " -t_srs " + target) +
                        " '" + out + "' '" + (dir / "in.geojson").string() + "' 2>/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      std::string info = run("ogrinfo -ro -al '" + out + "' 2>/dev/null");
      ASSERT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
      std::ifstream in(out, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      auto r = read_gml("out.gml", bytes.str());
      ASSERT_TRUE(r) << format << " " << target << ": " << r.error();
      ASSERT_EQ(r->size(), 1u);
      const Dataset& ds = (*r)[0].dataset;
      SCOPED_TRACE(format + " " + target);
      EXPECT_EQ(ds.name, "out");
      EXPECT_EQ(ds.geometry_type, GeometryKind::Polygon);
      ASSERT_EQ(ds.size(), 2u);
      EXPECT_EQ(field(ds, 1, "name"), "Genève");
      EXPECT_EQ(field(ds, 0, "pop"), "402762");
      const auto& zurich = std::get<MultiPolygon>(*ds.features()[0].geometry);
      ASSERT_EQ(zurich.polygons[0].size(), 2u);
      // Back in longitude/latitude within a few centimetres of where they started.
      EXPECT_NEAR(zurich.polygons[0][0][1].x, 8.62, 1e-6);
      EXPECT_NEAR(zurich.polygons[0][0][1].y, 47.32, 1e-6);
      EXPECT_EQ(std::get<MultiPolygon>(*ds.features()[1].geometry).polygons.size(), 2u);
      EXPECT_TRUE((*r)[0].notes.empty()) << (*r)[0].notes[0];
    }
  }
  fs::remove_all(dir);
}

// Damaged copies of a document with every notation never crash the reader.
TEST(GmlRead, SurvivesDamagedDocuments) {
  std::string doc = wrap(R"(<gml:featureMember><app:R fid="1"><app:n>x</app:n><app:g><gml:Polygon srsName="urn:ogc:def:crs:EPSG::2056">
<gml:exterior><gml:LinearRing><gml:posList srsDimension="2">2683000 1247000 2684000 1247000 2684000 1248000 2683000 1247000</gml:posList></gml:LinearRing></gml:exterior>
<gml:interior><gml:LinearRing><gml:coordinates cs="," ts=" ">2683100,1247100 2683200,1247100 2683200,1247200 2683100,1247100</gml:coordinates></gml:LinearRing></gml:interior>
</gml:Polygon></app:g></app:R></gml:featureMember><gml:featureMember><app:R><app:g><gml:MultiCurve><gml:curveMember><gml:LineString>
<gml:coord><gml:X>1</gml:X><gml:Y>2</gml:Y></gml:coord><gml:coord><gml:X>3</gml:X><gml:Y>4</gml:Y></gml:coord></gml:LineString></gml:curveMember></gml:MultiCurve></app:g></app:R></gml:featureMember>)");
  ASSERT_TRUE(read_gml("m.gml", doc));
  testing::read_mutations(doc, 3000, [](const std::string& s) { (void)read_gml("m.gml", s); });
}

}  // namespace
}  // namespace tolvane::data::gml

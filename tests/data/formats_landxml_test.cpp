// LandXML: points, parcels, alignments and TIN surfaces, point references,
// the face limit's neighbours, and conversion checked against cs2cs.
#include <gtest/gtest.h>

#include "data/formats/landxml/read.hpp"
#include "data/io/import.hpp"

namespace {

using namespace tolvane::data;

// A Berlin site in ETRS89 / UTM 33N: "northing easting elevation".
const std::string kSite = R"(<?xml version="1.0"?>
<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2" version="1.2">
  <CoordinateSystem epsgCode=" abc "/>
  <CoordinateSystem epsgCode="25833"/>
  <CgPoints>
    <CgPoint name="A" code="GRENZ" desc="Grenzstein Süd">5820000.5 391000.25 34.5</CgPoint>
    <CgPoint name="B">5820000 391100</CgPoint>
    <CgPoint name="C">5820100 391100</CgPoint>
    <CgPoint name="bad">5820000,391000</CgPoint>
    <CgPoint>5820000</CgPoint>
  </CgPoints>
  <Parcels>
    <Parcel name="Flurstück 12" area="5000.5" desc="Wiese"><CoordGeom>
      <Line><Start pntRef="A"/><End pntRef="B"/></Line>
      <Line><Start pntRef="B"/><End pntRef="C"/></Line>
      <Line><Start pntRef="C"/><End pntRef="A"/></Line>
    </CoordGeom></Parcel>
    <Parcel name="short" area=" 7"><CoordGeom><Line><Start pntRef="A"/><End pntRef="B"/></Line></CoordGeom></Parcel>
    <Parcel name="nowhere"/>
  </Parcels>
  <Alignments>
    <Alignment name="Achse 1" length="141.42" staStart="0"><CoordGeom>
      <Curve rot="cw"><Start>5820000 391000</Start><Center>5820050 391050</Center><End>5820100 391100</End></Curve>
    </CoordGeom></Alignment>
    <Alignment name="lost"><CoordGeom><Line><Start pntRef="Z"/><End pntRef="A"/></Line></CoordGeom></Alignment>
  </Alignments>
  <Surfaces><Surface name="Gelände"><Definition surfType="TIN"><Pnts>
    <P id="1">5820000 391000 10</P><P id="2">5820000 391100 20</P><P id="3">5820100 391100 60</P><P id="4">5820100 391000</P>
  </Pnts><Faces><F>1 2 3</F><F i="1">2 3 4</F><F>1 2 9</F><F>1 3 4</F></Faces></Definition></Surface></Surfaces>
</LandXML>)";

TEST(LandXml, LayersConvertedFromTheFilesCode) {
  auto layers = landxml::read_landxml("/vermessung/site.xml", kSite, std::nullopt);
  ASSERT_TRUE(layers) << layers.error();
  ASSERT_EQ(layers->size(), 4u);
  const auto& pts = (*layers)[0].dataset;
  EXPECT_EQ(pts.name, "site points");
  ASSERT_EQ(pts.size(), 3u);
  // cs2cs EPSG:25833 EPSG:4326: 391000.25 5820000.5 -> 52.5192008 13.3935470
  auto a = std::get<Point>(*pts.features()[0].geometry);
  EXPECT_NEAR(a.x, 13.3935470, 1e-7);
  EXPECT_NEAR(a.y, 52.5192008, 1e-7);
  EXPECT_EQ(pts.features()[0].attrs[2], Value(std::string("Grenzstein Süd")));
  EXPECT_EQ(pts.features()[0].attrs[3], Value(34.5));
  EXPECT_EQ(pts.features()[1].attrs[3], Value());

  const auto& parcels = (*layers)[1].dataset;
  ASSERT_EQ(parcels.size(), 1u);
  const auto& ring = std::get<MultiPolygon>(*parcels.features()[0].geometry).polygons[0][0];
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_NEAR(ring[1].x, 13.3950167, 1e-7);  // B, by cs2cs
  EXPECT_EQ(parcels.features()[0].attrs[1], Value(5000.5));

  const auto& al = (*layers)[2].dataset;
  ASSERT_EQ(al.size(), 1u);
  EXPECT_EQ(std::get<MultiLineString>(*al.features()[0].geometry).lines[0].size(), 2u);  // a curve is its chord
  EXPECT_EQ(al.features()[0].attrs[1], Value(141.42));

  const auto& tin = (*layers)[3].dataset;
  ASSERT_EQ(tin.size(), 2u);
  EXPECT_EQ(tin.features()[0].attrs[0], Value(std::string("Gelände")));
  EXPECT_EQ(tin.features()[0].attrs[1], Value(30.0));
  EXPECT_EQ(tin.features()[1].attrs[1], Value());

  // bad, one number, the short parcel, Z, the lost alignment, face 1 2 9
  EXPECT_EQ((*layers)[0].skipped, 6u);
  EXPECT_EQ((*layers)[0].notes,
            std::vector<std::string>{"6 points, faces or figures couldn't be read and were left out"});
}

TEST(LandXml, SystemsAndRefusals) {
  std::string unknown = "<LandXML><CoordinateSystem epsgCode='9999'/><CgPoint>4500000.25 600000.5 12.0</CgPoint></LandXML>";
  auto u = landxml::read_landxml("u.landxml", unknown, std::nullopt);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(std::get<Point>(*(*u)[0].dataset.features()[0].geometry), (Point{600000.5, 4500000.25}));
  EXPECT_EQ((*u)[0].notes[0],
            "the file's coordinate system, EPSG:9999, isn't one Tarnwick converts (give \"crs\" as a WKT or another "
            "code): coordinates are kept as they are");
  auto geo = landxml::read_landxml("g.landxml", "<LandXML><CoordinateSystem epsgCode='4326'/><CgPoint>52 13</CgPoint></LandXML>",
                                   std::nullopt);
  ASSERT_TRUE(geo);
  EXPECT_TRUE((*geo)[0].notes.empty());
  // The caller's system wins over the file's.
  auto given = landxml::read_landxml("g.landxml", kSite, Crs::wgs84());
  ASSERT_TRUE(given);
  EXPECT_EQ(std::get<Point>(*(*given)[0].dataset.features()[0].geometry), (Point{391000.25, 5820000.5}));

  auto none = io::read_vector_bytes("n.landxml", "<LandXML><CgPoint>1 2</CgPoint></LandXML>");
  ASSERT_TRUE(none) << none.error().fmt();
  EXPECT_EQ((*none)[0].layer.notes[0],
            "the file doesn't say its coordinate system (give \"crs\", such as EPSG:2263): coordinates are kept as they are");

  for (auto [text, error] : std::initializer_list<std::pair<std::string, std::string>>{
           {"<gpx/>", "s.landxml: not a LandXML file"},
           {"<LandXML><CgPoint>1</CgPoint></LandXML>", "s.landxml: no points, parcels, alignments or surfaces"},
           {"<LandXML>\xc3</LandXML>", "s.landxml is not UTF-8 text"}}) {
    auto r = landxml::read_landxml("s.landxml", text, std::nullopt);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error);
  }
  std::string near(4000, ' '), far(5000, ' ');
  near.append("<LandXML/>");
  far.append("<LandXML/>");
  EXPECT_TRUE(landxml::looks_like_landxml(near));
  EXPECT_FALSE(landxml::looks_like_landxml(far));
  EXPECT_TRUE(landxml::is_landxml_path("a/b.LandXML"));
  EXPECT_FALSE(landxml::is_landxml_path(".landxml"));
}

}  // namespace

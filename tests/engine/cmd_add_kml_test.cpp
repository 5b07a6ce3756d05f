// KML, GML and DXF files added through layer.addData: KML layers drawn in
// their own styles, each kind's layers with their geometries, and a render.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
namespace fs = std::filesystem;

constexpr std::string_view kKml = R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Style id="red"><LineStyle><color>ff0000ff</color><width>4</width></LineStyle><PolyStyle><color>800000ff</color><fill>0</fill></PolyStyle></Style>
<Style id="big"><IconStyle><color>ff00ff00</color><scale>10</scale></IconStyle></Style>
<Placemark><name>Zürichsee</name><styleUrl>#red</styleUrl><Polygon><outerBoundaryIs><LinearRing><coordinates>
8.54,47.36 8.80,47.21 8.70,47.18 8.52,47.30 8.54,47.36</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>
<Placemark><name>Bern</name><styleUrl>#big</styleUrl><Point><coordinates>7.4474,46.948</coordinates></Point></Placemark>
<Placemark><name>Genève</name><Point><coordinates>6.1432,46.2044</coordinates></Point></Placemark>
</Document></kml>)";

struct AddKml : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tolvane-add-kml-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string put(const std::string& name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

const map::Layer* named(const Session& s, std::string_view name) {
  for (const auto& l : s.active_map().layers)
    if (l.name == name) return &l;
  return nullptr;
}

TEST_F(AddKml, LayersTakeTheirKmlStylesAndRender) {
  Session s(Project::create("Untitled"));
  auto r = s.run("layer.addData", {{"path", put("swiss.kml", kKml)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["features"], 3);
  const map::Layer* polys = named(s, "swiss polygons");
  const map::Layer* points = named(s, "swiss points");
  ASSERT_TRUE(polys && points);

  const auto* pu = std::get_if<map::UniqueRenderer>(&polys->renderer.v);
  ASSERT_TRUE(pu);
  EXPECT_EQ(pu->field, "style");
  ASSERT_EQ(pu->classes.size(), 1u);
  EXPECT_EQ(pu->classes[0].first, "red");
  EXPECT_EQ(pu->classes[0].second.fill.a, 0);                               // fill 0: outline only
  EXPECT_EQ(pu->classes[0].second.stroke, (data::Rgba{255, 0, 0, 255}));  // aabbggrr
  EXPECT_EQ(pu->classes[0].second.stroke_width, 4.0f);

  const auto* pt = std::get_if<map::UniqueRenderer>(&points->renderer.v);
  ASSERT_TRUE(pt);
  ASSERT_EQ(pt->classes.size(), 1u);
  EXPECT_EQ(pt->classes[0].second.fill, (data::Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pt->classes[0].second.size, 40.0f);  // 7 x 10, clamped

  auto png = s.run("share.exportMap", {{"path", (dir / "swiss.png").string()}});
  ASSERT_TRUE(png) << png.error();
  EXPECT_GT(fs::file_size(dir / "swiss.png"), 1000u);
}

TEST_F(AddKml, GmlAndDxfAddAsLayers) {
  Session s(Project::create("Untitled"));
  std::string gml = R"(<wfs:FeatureCollection xmlns:wfs="http://www.opengis.net/wfs" xmlns:gml="http://www.opengis.net/gml" xmlns:app="urn:app">
<gml:featureMember><app:Lake><app:name>Bodensee</app:name><app:geom><gml:Polygon srsName="urn:ogc:def:crs:EPSG::4326"><gml:exterior><gml:LinearRing>
<gml:posList>47.5 9.5 47.5 9.7 47.6 9.7 47.5 9.5</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></app:geom></app:Lake></gml:featureMember></wfs:FeatureCollection>)";
  auto g = s.run("layer.addData", {{"path", put("lakes.gml", gml)}});
  ASSERT_TRUE(g) << g.error();
  const map::Layer* lakes = named(s, "lakes");
  ASSERT_TRUE(lakes);
  const auto& ring = std::get<data::MultiPolygon>(*lakes->dataset.features()[0].geometry).polygons[0][0];
  EXPECT_EQ(ring[1], (data::Point{9.7, 47.5}));

  std::string dxf = "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nroads\n10\n500000\n20\n5400000\n11\n500100\n21\n5400000\n"
                    "0\nPOINT\n8\nwells\n10\n500050\n20\n5400050\n0\nENDSEC\n0\nEOF\n";
  std::string path = put("site.dxf", dxf);
  auto d = s.run("layer.addData", {{"path", path}, {"crs", "EPSG:32632"}, {"layer", "roads"}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["features"], 1);
  const map::Layer* roads = named(s, "site lines");
  ASSERT_TRUE(roads);
  EXPECT_NEAR(std::get<data::MultiLineString>(*roads->dataset.features()[0].geometry).lines[0][0].x, 9.0, 1e-9);
  auto bad = s.run("layer.addData", {{"path", path}, {"layer", "roof"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), path + ": nothing drawn on layer 'roof'");
}

}  // namespace

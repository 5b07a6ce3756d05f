// KML and KMZ reading: layers by geometry kind, fields, folders, styles,
// archives, and files written by GDAL's KML driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/kml/read.hpp"
#include "data/io/import.hpp"
#include "zip_bytes.hpp"
#include "mutate.hpp"

namespace tolvane::data::kml {
namespace {

namespace fs = std::filesystem;

const char* kDoc = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">
<Document>
  <Style id="lake"><LineStyle><color>ff0000ff</color><width>100</width></LineStyle>
    <PolyStyle><color>#7fff0000</color><fill>0</fill></PolyStyle></Style>
  <Style id="pin"><IconStyle><color>ff00ff00</color><scale>0</scale></IconStyle></Style>
  <StyleMap id="pinmap"><Pair><key>highlight</key><styleUrl>#lake</styleUrl></Pair>
    <Pair><key>normal</key><styleUrl>##pin</styleUrl></Pair></StyleMap>
  <StyleMap id="inl"><Pair><key>normal</key><Style><LineStyle><width>2</width></LineStyle></Style></Pair></StyleMap>
  <Folder><name>Schweiz</name>
    <Folder>
      <Folder><name>Seen</name>
        <Placemark><name>Zürichsee</name><styleUrl>#lake</styleUrl>
          <ExtendedData><Data name="Tiefe"><value>136</value></Data><Data name="Name"><value>x</value></Data>
            <SchemaData><SimpleData name="kanton">ZH</SimpleData></SchemaData></ExtendedData>
          <Polygon><outerBoundaryIs><LinearRing><coordinates>
            8.54,47.36,406 8.80,47.21,406 8.70,47.18,406 8.52,47.30,406 8.54,47.36,406
          </coordinates></LinearRing></outerBoundaryIs>
          <innerBoundaryIs><LinearRing><coordinates>8.70,47.22 8.72,47.22 8.71,47.23 8.70,47.22</coordinates></LinearRing></innerBoundaryIs>
          <innerBoundaryIs><LinearRing><coordinates>8.6,47.3 8.61,47.3</coordinates></LinearRing></innerBoundaryIs>
          </Polygon></Placemark>
      </Folder>
    </Folder>
    <Placemark><name>Genève</name><description> Cité  </description><styleUrl>#pinmap</styleUrl>
      <ExtendedData><Data name="Tiefe"><value>12.5</value></Data></ExtendedData>
      <Point><coordinates>abc 6.1432,46.2044,0</coordinates></Point></Placemark>
  </Folder>
  <Placemark><name>12</name><Style><LineStyle><width>2</width></LineStyle></Style><styleUrl>#lake</styleUrl>
    <MultiGeometry><Point><coordinates>7.4474,46.9480</coordinates></Point>
      <LineString><coordinates>7.44,46.95 200,10 7.46,46.96</coordinates></LineString>
      <Polygon><outerBoundaryIs><LinearRing><coordinates>7.4,46.9 7.5,46.9 7.5,47.0</coordinates></LinearRing></outerBoundaryIs></Polygon>
      <gx:Track><gx:coord>7.0 46.0 0</gx:coord><gx:coord>7.1 46.1 0</gx:coord><gx:coord>x</gx:coord></gx:Track>
    </MultiGeometry></Placemark>
  <Placemark><name>same inline</name><Style><LineStyle><width>2</width></LineStyle></Style>
    <LineString><coordinates>9.0,47.0 9.1,47.1</coordinates></LineString></Placemark>
  <Placemark><name>map inline</name><styleUrl>#inl</styleUrl>
    <Point><coordinates>9.5,47.5</coordinates></Point></Placemark>
  <Placemark><name>nothing</name><Polygon><innerBoundaryIs/></Polygon></Placemark>
  <Placemark><name>elsewhere</name><styleUrl>other.kml#lake</styleUrl><Point><coordinates>200,0</coordinates></Point></Placemark>
</Document></kml>)";

std::string field(const Dataset& ds, size_t row, std::string_view name) {
  auto i = ds.field_index(name);
  if (!i) return "<no field>";
  return ds.features()[row].attrs[*i].fmt();
}

TEST(KmlRead, LayersFieldsFoldersAndStyles) {
  auto r = read_kml("/data/schweiz.kml", kDoc);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const Dataset& pts = (*r)[0].layer.dataset;
  const Dataset& lines = (*r)[1].layer.dataset;
  const Dataset& polys = (*r)[2].layer.dataset;
  EXPECT_EQ(pts.name, "schweiz points");
  EXPECT_EQ(lines.name, "schweiz lines");
  EXPECT_EQ(polys.name, "schweiz polygons");
  EXPECT_EQ(pts.geometry_type, GeometryKind::Point);
  EXPECT_EQ(polys.geometry_type, GeometryKind::Polygon);

  // Fields: the four fixed ones, then extended names in first-seen order;
  // "Name" is kept beside the placemark's name as Name_1.
  ASSERT_EQ(polys.fields.size(), 7u);
  EXPECT_EQ(polys.fields[4].name, "Tiefe");
  EXPECT_EQ(polys.fields[5].name, "Name_1");
  EXPECT_EQ(polys.fields[6].name, "kanton");
  EXPECT_EQ(field(polys, 0, "Name_1"), "x");
  EXPECT_EQ(polys.fields[4].ty, FieldType::Integer);  // 136 only in this layer
  EXPECT_EQ(pts.fields[4].ty, FieldType::Double);     // 12.5 here
  EXPECT_EQ(pts.fields[0].ty, FieldType::Text);       // a name of 12 stays text

  // Zürichsee: folders joined past the unnamed one, hole kept, two-point hole dropped.
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(field(polys, 0, "name"), "Zürichsee");
  EXPECT_EQ(field(polys, 0, "folder"), "Schweiz / Seen");
  EXPECT_EQ(field(polys, 0, "style"), "lake");
  EXPECT_EQ(field(polys, 0, "kanton"), "ZH");
  const auto& lake = std::get<MultiPolygon>(*polys.features()[0].geometry);
  ASSERT_EQ(lake.polygons.size(), 1u);
  ASSERT_EQ(lake.polygons[0].size(), 2u);
  EXPECT_EQ(lake.polygons[0][0].size(), 5u);
  EXPECT_DOUBLE_EQ(lake.polygons[0][0][1].x, 8.80);
  EXPECT_DOUBLE_EQ(lake.polygons[0][0][1].y, 47.21);
  // The open three-point ring stays open.
  EXPECT_EQ(std::get<MultiPolygon>(*polys.features()[1].geometry).polygons[0][0].size(), 3u);
  EXPECT_TRUE(polys.zm_dropped);
  ASSERT_EQ((*r)[2].layer.notes.size(), 1u);
  EXPECT_EQ((*r)[2].layer.notes[0],
            "schweiz polygons: 1 feature had Z or M values (heights or measures), which were dropped: Tarnwick keeps x "
            "and y only, so exports won't have them");

  // Points: Genève through the StyleMap, the first readable tuple, trimmed description.
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(field(pts, 0, "name"), "Genève");
  EXPECT_EQ(field(pts, 0, "description"), "Cité");
  EXPECT_EQ(field(pts, 0, "style"), "pin");
  EXPECT_EQ(field(pts, 0, "folder"), "Schweiz");
  EXPECT_EQ(std::get<Point>(*pts.features()[0].geometry), (Point{6.1432, 46.2044}));
  EXPECT_EQ(field(pts, 1, "folder"), "<Null>");
  EXPECT_EQ(field(pts, 1, "style"), "#inline-1");  // inline wins over styleUrl
  EXPECT_EQ(field(pts, 2, "style"), "#inl-normal");
  EXPECT_FALSE(pts.zm_dropped);

  // Lines: the out-of-range tuple dropped, the track kept; identical inline styles share a name.
  ASSERT_EQ(lines.size(), 2u);
  const auto& ml = std::get<MultiLineString>(*lines.features()[0].geometry);
  ASSERT_EQ(ml.lines.size(), 2u);
  EXPECT_EQ(ml.lines[0].size(), 2u);
  EXPECT_EQ(ml.lines[1], (Line{{7.0, 46.0}, {7.1, 46.1}}));
  EXPECT_EQ(field(lines, 1, "style"), "#inline-1");

  // First-layer notes: two placemarks without a drawable geometry.
  EXPECT_EQ((*r)[0].layer.skipped, 2u);
  ASSERT_EQ((*r)[0].layer.notes.size(), 1u);
  EXPECT_EQ((*r)[0].layer.notes[0], "schweiz: 2 placemarks without a geometry Tarnwick draws were skipped");

  // Styles carried with each layer.
  ASSERT_EQ((*r)[2].styles.size(), 2u);
  const Style& s = (*r)[2].styles[0].second;
  EXPECT_EQ(s.stroke, 0xff0000ffu);
  EXPECT_EQ(s.width, 50.0f);
  EXPECT_EQ(s.fill, 0x7fff0000u);
  EXPECT_FALSE(s.filled);
  EXPECT_TRUE(s.outlined);
  ASSERT_EQ((*r)[0].styles.size(), 3u);
  EXPECT_EQ((*r)[0].styles[0].second.scale, 0.1f);
  EXPECT_EQ((*r)[0].styles[0].second.icon, 0xff00ff00u);
}

TEST(KmlRead, ColoursTuplesAndLimits) {
  EXPECT_EQ(parse_color("##ff0000ffzz"), 0xff0000ffu);
  EXPECT_EQ(parse_color(" +f0000ff"), 0xf0000ffu);
  EXPECT_FALSE(parse_color("0000ff"));
  EXPECT_FALSE(parse_color("ff0000fg"));
  EXPECT_FALSE(parse_tuple("nan,10"));
  EXPECT_FALSE(parse_tuple("10"));
  EXPECT_TRUE(parse_tuple("10,20,abc,9")->altitude == false);
  EXPECT_TRUE(parse_tuple("10,20,nan")->altitude);
  EXPECT_FALSE(parse_track_coord("1 inf"));

  // 300 distinct extended-data names: 256 kept, the rest noted.
  std::string doc = "<Document>";
  for (int i = 0; i < 300; ++i)
    doc += "<Placemark><ExtendedData><Data name=\"f" + std::to_string(i) + "\"><value>v</value></Data></ExtendedData>"
           "<Point><coordinates>1,2</coordinates></Point></Placemark>";
  doc += "</Document>";
  auto r = read_kml("many.kml", doc);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].layer.dataset.name, "many");
  EXPECT_EQ((*r)[0].layer.dataset.fields.size(), 4u + 256u);
  ASSERT_EQ((*r)[0].layer.notes.size(), 1u);
  EXPECT_EQ((*r)[0].layer.notes[0], "many: extended data past 256 distinct names was left out");
}

TEST(KmlRead, HostileAndBrokenDocuments) {
  struct Case {
    std::string name, bytes, expect;
  } cases[] = {
      {"a.kml", "<kml><Placemark>", "a.kml: "},
      {"a.kml", "<kml>\xFF</kml>", "a.kml is not UTF-8 text"},
      {"a.kml", "<!DOCTYPE kml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><kml>&x;</kml>",
       "a.kml: XML with DTD detected"},
      {"a.kml",
       "<!DOCTYPE kml [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><kml>&b;</kml>",
       "a.kml: XML with DTD detected"},
      {"a.kmz", "<kml/>", "a.kmz: not a zip archive (or a damaged one)"},
      {"pics.kmz", testing::make_zip({{"a.png", "x", false}}), "pics.kmz: no .kml document in the archive"},
  };
  for (const auto& c : cases) {
    auto r = read_kml(c.name, c.bytes);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_TRUE(r.error().starts_with(c.expect)) << r.error();
  }
  // Deep nesting is refused before a tree is built; deep containers past 64 are skipped.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<Folder>";
  EXPECT_EQ(read_kml("d.kml", deep).error(), "d.kml: the document nests elements more than 256 deep");
  std::string folders = "<kml>";
  for (int i = 0; i < 70; ++i) folders += "<Folder>";
  folders += "<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>";
  for (int i = 0; i < 70; ++i) folders += "</Folder>";
  folders += "</kml>";
  auto skipped = read_kml("f.kml", folders);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->empty());
}

TEST(KmlRead, KmzPicksTheDocument) {
  std::string doc = "<kml><Placemark><name>Bern</name><Point><coordinates>7.44,46.95</coordinates></Point></Placemark></kml>";
  std::string other = "<kml><Placemark><name>other</name><Point><coordinates>1,1</coordinates></Point></Placemark></kml>";
  auto kmz = testing::make_zip({{"files/a.kml", other}, {"DOC.KML", doc}, {"files/pic.png", "png"}});
  auto r = read_kml("bern.kmz", kmz);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].layer.dataset.name, "bern");
  EXPECT_EQ(field((*r)[0].layer.dataset, 0, "name"), "Bern");
  auto flat = testing::make_zip({{"b/x.kml", other}, {"a.kml", doc}});
  auto r2 = read_kml("named.kml", flat);  // a ZIP signature makes it an archive whatever the name
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(field((*r2)[0].layer.dataset, 0, "name"), "Bern");
  // Through the import front door, also as .xml.
  auto layers = io::read_vector_bytes("bern.kmz", kmz);
  ASSERT_TRUE(layers) << layers.error().fmt();
  EXPECT_EQ((*layers)[0].layer.dataset.source, "bern.kmz");
  auto xml = io::read_vector_bytes("bern.xml", doc);
  ASSERT_TRUE(xml) << xml.error().fmt();
  EXPECT_EQ((*xml)[0].layer.dataset.size(), 1u);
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

// GDAL's KML driver writes names, ExtendedData/SchemaData and multi-geometries;
// what it reports with ogrinfo is what the reader must find.
TEST(KmlRead, ReadsWhatOgr2ogrWrites) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";
  fs::path dir = fs::temp_directory_path() / ("kml_ogr_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "in.geojson") << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"Name":"Zürich Café","pop":402762},"geometry":{"type":"Polygon","coordinates":[[[8.45,47.32],[8.62,47.32],[8.62,47.43],[8.45,47.43],[8.45,47.32]],[[8.5,47.35],[8.52,47.35],[8.52,47.37],[8.5,47.37],[8.5,47.35]]]}},
{"type":"Feature","properties":{"Name":"Genève","pop":203856},"geometry":{"type":"MultiPolygon","coordinates":[[[[6.1,46.17],[6.18,46.17],[6.18,46.23],[6.1,46.23],[6.1,46.17]]],[[[6.2,46.25],[6.22,46.25],[6.22,46.27],[6.2,46.25]]]]}},
{"type":"Feature","properties":{"Name":"Rhein","pop":null},"geometry":{"type":"MultiLineString","coordinates":[[[8.6,47.6],[8.3,47.58]],[[7.6,47.56],[7.59,47.6]]]}}]})";
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && ogr2ogr -q -f KML out.kml in.geojson 2>/dev/null").c_str()), 0);
  std::ifstream in(dir / "out.kml", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string info = run("ogrinfo -ro -al '" + (dir / "out.kml").string() + "' 2>/dev/null");
  fs::remove_all(dir);
  ASSERT_NE(info.find("Feature Count: 3"), std::string::npos) << info;

  auto r = read_kml("out.kml", bytes.str());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const Dataset& lines = (*r)[0].layer.dataset;
  const Dataset& polys = (*r)[1].layer.dataset;
  EXPECT_EQ(lines.name, "out lines");
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(field(polys, 0, "name"), "Zürich Café");
  EXPECT_EQ(field(polys, 1, "name"), "Genève");
  EXPECT_NE(info.find("Genève"), std::string::npos);
  EXPECT_EQ(field(polys, 0, "pop"), "402762");
  EXPECT_EQ(polys.fields[polys.field_index("pop").value()].ty, FieldType::Integer);
  EXPECT_EQ(std::get<MultiPolygon>(*polys.features()[0].geometry).polygons[0].size(), 2u);
  EXPECT_EQ(std::get<MultiPolygon>(*polys.features()[1].geometry).polygons.size(), 2u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::get<MultiLineString>(*lines.features()[0].geometry).lines.size(), 2u);
  EXPECT_NE(info.find("MULTILINESTRING ((8.6 47.6,8.3 47.58),(7.6 47.56,7.59 47.6))"), std::string::npos) << info;
  EXPECT_EQ(std::get<MultiLineString>(*lines.features()[0].geometry).lines[0], (Line{{8.6, 47.6}, {8.3, 47.58}}));
}

// Extended data named like the fixed fields (a county's NAME, a Folder or
// STYLE attribute, even "name" itself) is kept, numbered where the name is
// taken ignoring case: GDAL reads every such value.
TEST(KmlRead, ExtendedDataNamedLikeFixedFieldsIsKept) {
  auto doc = [](const std::string& more) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Schema name="county" id="county"><SimpleField name="NAME" type="string"/><SimpleField name="Folder" type="string"/>
<SimpleField name="STYLE" type="string"/></Schema>
<Placemark><name>06001</name><ExtendedData><SchemaData schemaUrl="#county"><SimpleData name="NAME">Alameda</SimpleData>
<SimpleData name="Folder">Bay Area</SimpleData><SimpleData name="STYLE">urban</SimpleData>)" +
           more + R"(</SchemaData></ExtendedData><Point><coordinates>-122.0,37.6</coordinates></Point></Placemark>
</Document></kml>)";
  };
  auto r = read_kml("counties.kml", doc(R"(<SimpleData name="name">ala</SimpleData>)"));
  ASSERT_TRUE(r) << r.error();
  const Dataset& d = (*r)[0].layer.dataset;
  ASSERT_EQ(d.fields.size(), 8u);
  const char* names[] = {"name", "description", "folder", "style", "NAME_1", "Folder_1", "STYLE_1", "name_2"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(d.fields[i].name, names[i]);
  EXPECT_EQ(field(d, 0, "name"), "06001");
  EXPECT_EQ(field(d, 0, "NAME_1"), "Alameda");
  EXPECT_EQ(field(d, 0, "folder"), "<Null>");
  EXPECT_EQ(field(d, 0, "Folder_1"), "Bay Area");
  EXPECT_EQ(field(d, 0, "STYLE_1"), "urban");
  EXPECT_EQ(field(d, 0, "name_2"), "ala");

  // GDAL reads each of these values from the same document (one that doesn't
  // also carry "name", which GDAL folds into its own Name field).
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path path = fs::temp_directory_path() / ("kml_fixed_names_" + std::to_string(::getpid()) + ".kml");
  std::ofstream(path, std::ios::binary) << doc("");
  std::string info = run("ogrinfo -ro -al -q '" + path.string() + "' 2>/dev/null");
  fs::remove(path);
  for (const char* value : {"Alameda", "Bay Area", "urban"}) EXPECT_NE(info.find(value), std::string::npos) << info;
  auto plain = read_kml("counties.kml", doc(""));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(field((*plain)[0].layer.dataset, 0, "NAME_1"), "Alameda");
}

// Damaged copies of a real document and of its KMZ never crash the reader.
TEST(KmlRead, SurvivesDamagedDocuments) {
  testing::read_mutations(kDoc, 3000, [](const std::string& s) { (void)read_kml("m.kml", s); });
  std::string kmz = testing::make_zip({{"doc.kml", kDoc}, {"files/a.png", "png"}});
  testing::read_mutations(kmz, 1500, [](const std::string& s) { (void)read_kml("m.kmz", s); });
}

}  // namespace
}  // namespace tolvane::data::kml

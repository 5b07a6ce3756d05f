// CityJSON city models: the document records, face polygons and row texts,
// footprints by level of detail, heights spread to parents, layers and names,
// coordinate systems (checked against cs2cs) and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "data/formats/cityjson/footprint.hpp"
#include "data/formats/cityjson/model.hpp"
#include "data/formats/cityjson/read.hpp"
#include "data/formats/cityjson/records.hpp"
#include "data/io/import.hpp"
#include "mutate.hpp"

namespace tolvane::data::cityjson {
namespace {

using footprint::Face;

std::string attr(const Dataset& d, size_t row, std::string_view field) {
  auto i = d.field_index(field);
  if (!i) return "<no field>";
  return d.features()[row].attrs[*i].fmt();
}

std::vector<std::string> field_names(const Dataset& d) {
  std::vector<std::string> out;
  for (const auto& f : d.fields) out.push_back(f.name);
  return out;
}

double area(const MultiPolygon& mp) {
  double total = 0;
  for (const auto& poly : mp.polygons)
    for (size_t k = 0; k < poly.size(); ++k) {
      double a = 0;
      const Ring& r = poly[k];
      for (size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
      total += (k == 0 ? 1 : -1) * std::fabs(a) / 2;
    }
  return total;
}

bool has_note(const io::ImportedLayer& l, std::string_view text) {
  for (const auto& n : l.notes)
    if (n == text) return true;
  return false;
}

std::string notes_of(const io::ImportedLayer& l) {
  std::string out;
  for (const auto& n : l.notes) out += n + "\n";
  return out;
}

TEST(CityJsonRecords, DocumentsAndObjects) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  std::vector<Case> cases{
      {R"({})", ""},
      {R"({"vertices":[[1,2]]})", "invalid length 2, expected an array of length 3 at line 1 column 18"},
      {R"({"vertices":[[1,2,3,4]]})", "trailing characters at line 1 column 20"},
      {R"({"vertices":[["1",2,3]]})", "invalid type: string \"1\", expected f64 at line 1 column 15"},
      {R"({"vertices":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"type":"CityJSON","type":"CityJSON"})", "duplicate field `type` at line 1 column 27"},
      {R"({"transform":{"scale":[1,1,1]}})", "missing field `translate` at line 1 column 31"},
      {R"({"CityObjects":[]})", "invalid type: sequence, expected a map at line 1 column 16"},
      {R"({"CityObjects":{"a":{"type":}}})", "expected value at line 1 column 29"},
      {R"({} {})", "trailing characters at line 1 column 4"},
      {R"([null, null, [[1,1,1],[0,0,0]], [], null, null, null])", ""},
      {R"([null, null, [[1,1,1],[0,0,0]]])", "invalid length 3, expected struct Doc with 7 elements at line 1 column 31"},
      {R"([null, null, null, [], null, null, null, 5])", "trailing characters at line 1 column 40"},
  };
  for (const auto& c : cases) {
    auto d = read_doc(c.text);
    if (c.error.empty()) EXPECT_TRUE(d) << c.text << ": " << d.error().text();
    else if (d) ADD_FAILURE() << c.text << " read";
    else EXPECT_EQ(d.error().text(), c.error) << c.text;
  }

  auto d = read_doc(R"({"type":"CityJSON","extensions":{"+Noise":{}},"CityObjects":{"b":{"type":"Road"},
    "a":{"type":"Building"},"B":{"type":"Bridge"},"a":{"type":"Tunnel"}},"transform":[[0.001,0.001,0.001],[4,52,0]],
    "appearance":{"materials":[{},{}],"textures":[{}]}})");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_TRUE(d->city_objects);
  std::vector<std::string> ids;
  for (const auto& [id, raw] : *d->city_objects) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(d->city_objects->at("a"), R"({"type":"Tunnel"})");
  EXPECT_EQ(d->transform->translate[1], 52);
  auto a = read_appearance(*d->appearance);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->materials, 2u);
  EXPECT_EQ(a->textures, 1u);
  EXPECT_FALSE(read_appearance(R"({"materials":null})"));

  auto o = read_object(R"({"type":"Building","address":[],"children":["x"],"geometry":[{"type":"Solid","lod":"2.2"}]})");
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->address);
  ASSERT_EQ(o->geometry.size(), 1u);
  EXPECT_TRUE(o->geometry[0].boundaries.is_null());
  EXPECT_FALSE(read_object(R"({"type":"Building","address":null})")->address);
  auto missing = read_object(R"({"attributes":{}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `type`");
  auto head = read_head(R"({"type":"CityJSON","CityObjects":{}})");
  ASSERT_TRUE(head && *head);
  EXPECT_EQ(**head, "CityJSON");
}

Face flat_square(double x, double y, double side, double z) {
  return {{{x, y, z}, {x + side, y, z}, {x + side, y + side, z}, {x, y + side, z}}};
}

TEST(CityJsonFaces, FacePolygonKeepsWhatIsSeenFromAbove) {
  auto kept = footprint::face_polygon(flat_square(0, 0, 10, 3), 100);
  ASSERT_TRUE(kept);
  ASSERT_EQ((*kept)[0].size(), 5u);  // closed once
  EXPECT_EQ((*kept)[0].front(), (*kept)[0].back());
  Face wall{{{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}}};
  EXPECT_FALSE(footprint::face_polygon(wall, 100));
  // |nz| / n exactly 0.05 is not kept; a hair less steep is.
  double t = std::sqrt(1 - 0.05 * 0.05) / 0.05;  // rise per unit of y
  Face steep{{{0, 0, 0}, {1, 0, 0}, {1, 1, t}, {0, 1, t}}};
  EXPECT_FALSE(footprint::face_polygon(steep, 1));
  Face less_steep{{{0, 0, 0}, {1, 0, 0}, {1, 1, t * 0.99}, {0, 1, t * 0.99}}};
  EXPECT_TRUE(footprint::face_polygon(less_steep, 1));
  Face line{{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}};
  EXPECT_FALSE(footprint::face_polygon(line, 1));
  Face two{{{0, 0, 0}, {1, 1, 0}}};
  EXPECT_FALSE(footprint::face_polygon(two, 1));
  Face closed{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}}};
  EXPECT_EQ((*footprint::face_polygon(closed, 4))[0].size(), 4u);
  // A sliver thinner than 1e-4 of the scale yields nothing.
  Face sliver{{{0, 0, 0}, {1000, 0, 0}, {1000, 0.00001, 0}, {0, 0.00001, 0}}};
  EXPECT_FALSE(footprint::face_polygon(sliver, 1000));
}

TEST(CityJsonRows, RowTextsAndRenames) {
  std::set<std::string> renamed;
  auto attrs = rename_attributes(nlohmann::json::parse(R"({"ID":1,"id":"x","note":"say \"hi\"","height_1":3,
      "height":7,"types":"t"})"), renamed);
  std::vector<std::string> names;
  for (const auto& [n, v] : attrs) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"ID_1", "height_2", "height_1", "id_2", "note", "types"}));
  EXPECT_EQ(renamed, (std::set<std::string>{"ID", "height", "id"}));
  std::vector<ObjectRow> objects(1);
  objects[0].id = "NL.IMBAG.Pand.0503100000019695";
  objects[0].type = "Building";
  objects[0].parents = {"A", "B"};
  objects[0].range = HeightRange{2, 12};
  objects[0].attributes = {{"id", "dup"}, {"note", "say \"hi\""}};
  GeometryRow row;
  row.lod = "2.2";
  EXPECT_EQ(*row_text(row, objects),
            R"({"type":"Feature","geometry":null,"properties":{"id":"NL.IMBAG.Pand.0503100000019695","type":"Building",)"
            R"("parent":"A, B","lod":"2.2","z_min":2.0,"z_max":12.0,"height":10.0,"id":"dup","note":"say \"hi\""}})");
  objects[0].parents.clear();
  objects[0].range.reset();
  objects[0].attributes.clear();
  row.lod.reset();
  EXPECT_EQ(*row_text(row, objects),
            R"({"type":"Feature","geometry":null,"properties":{"id":"NL.IMBAG.Pand.0503100000019695","type":"Building",)"
            R"("parent":null,"lod":null,"z_min":null,"z_max":null,"height":null}})");
  row.object = 1;
  EXPECT_FALSE(row_text(row, objects));
}

TEST(CityJsonRows, HeightsSpreadToParentsAndNames) {
  std::vector<ObjectRow> rows(3);
  rows[0].id = "building";
  rows[0].range = HeightRange{0, 12};
  rows[1].id = "part";
  rows[1].parents = {"building", "gone"};
  rows[1].range = HeightRange{10, 30};
  rows[2].id = "installation";
  rows[2].parents = {"part"};
  rows[2].range = HeightRange{-2, 1};
  EXPECT_FALSE(spread_heights(rows));
  EXPECT_EQ(rows[0].range->low, -2);
  EXPECT_EQ(rows[0].range->high, 30);
  // Eleven objects in one chain, listed child first: S = 21, limit 11, and it settles.
  std::vector<ObjectRow> chain(11);
  for (size_t i = 0; i < 11; ++i) {
    chain[i].id = fmt::format("o{}", i);
    if (i + 1 < 11) chain[i].parents = {fmt::format("o{}", i + 1)};
  }
  chain[0].range = HeightRange{1, 2};
  EXPECT_FALSE(spread_heights(chain));
  EXPECT_EQ(chain[10].range->high, 2);
  // The same chain listed parent first takes one pass per level and still settles within the limit.
  std::vector<ObjectRow> reversed(11);
  for (size_t i = 0; i < 11; ++i) {
    reversed[i].id = fmt::format("o{}", i);
    if (i > 0) reversed[i].parents = {fmt::format("o{}", i - 1)};
  }
  reversed[10].range = HeightRange{-5, 40};
  EXPECT_FALSE(spread_heights(reversed));
  EXPECT_EQ(reversed[0].range->low, -5);
  EXPECT_EQ(layer_type_name("+GenericCityObject"), "GenericCityObject");
  EXPECT_EQ(layer_type_name(" +GenericCityObject "), "GenericCityObject");
  EXPECT_EQ(layer_type_name("  "), "CityObject");
  std::set<std::string> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.insert(fmt::format("T{:02}", i));
  EXPECT_TRUE(name_list(seventeen).ends_with("T15 and 1 more"));
  EXPECT_EQ(model_name("tiles/bag.city.json"), "bag");
  EXPECT_EQ(model_name("C:\\data\\Rotterdam.CITY.json"), "Rotterdam");
  EXPECT_EQ(model_name("area.json"), "area");
  EXPECT_EQ(model_name(".json"), ".json");
  EXPECT_EQ(model_name(".city.json"), "city model");
  std::vector<std::pair<std::string, Family>> keys{{"Bridge", kPolygons}, {"Building", kPolygons},
                                                   {"Building", kPoints},  {"Road", kPolygons},
                                                   {"bridge", kPolygons}};
  EXPECT_EQ(layer_names(keys, "delft", keys.size(), keys),
            (std::vector<std::string>{"delft Bridge", "delft Building", "delft Building points", "delft Road",
                                      "delft bridge (2)"}));
}

// A Rotterdam block in RD New with NAP heights (EPSG:7415): a building with a
// LoD 0 footprint and a LoD 2.2 solid, a taller part under it, a road given by
// lines, a tree as a geometry instance, a relief, and objects with problems.
std::string rotterdam(std::string_view metadata = R"("metadata":{"referenceSystem":"https://www.opengis.net/def/crs/EPSG/0/7415"},)") {
  // Vertices in millimetres from (92000, 437000, 0).
  std::string vertices =
      "[0,0,0],[10000,0,0],[10000,10000,0],[0,10000,0],"          // 0-3 ground square, z 0
      "[0,0,12000],[10000,0,12000],[10000,10000,12000],[0,10000,12000],"  // 4-7 roof
      "[2000,2000,10000],[4000,2000,10000],[4000,4000,30000],"       // 8-10 the part
      "[20000,0,0],[30000,0,500],[40000,5000,500],"                  // 11-13 road axis
      "[50000,50000,1000],"                                          // 14 tree reference
      "[0,0,0],[1,0,0]";                                              // 15-16 a short ring
  return fmt::format(R"({{"type":"CityJSON","version":"2.0",{}
"transform":{{"scale":[0.001,0.001,0.001],"translate":[92000,437000,0]}},
"vertices":[{}],
"CityObjects":{{
 "pand1":{{"type":"Building","attributes":{{"bouwjaar":1931,"Type":"woning","naam":"Witte Huis"}},"address":[{{}}],
   "children":["deel1"],
   "geometry":[
    {{"type":"MultiSurface","lod":"0","boundaries":[[[0,1,2,3]]]}},
    {{"type":"Solid","lod":"2.2","boundaries":[[[[0,3,2,1]],[[4,5,6,7]],[[0,1,5,4]],[[1,2,6,5]],[[2,3,7,6]],[[3,0,4,7]]]],
     "semantics":{{"surfaces":[{{"type":"GroundSurface"}},{{"type":"RoofSurface"}},{{"type":"WallSurface"}}],
                  "values":[[0,1,2,2,2,2]]}}}}]}},
 "deel1":{{"type":"BuildingPart","parents":["pand1"],
   "geometry":[{{"type":"MultiSurface","lod":2,"boundaries":[[[8,9,10]],[[15,16,15]]]}}]}},
 "weg":{{"type":"Road","geometry":[{{"type":"MultiLineString","lod":"1","boundaries":[[11,12,13]]}}]}},
 "boom":{{"type":"SolitaryVegetationObject","geometry":[{{"type":"GeometryInstance","boundaries":[14],"template":0}}]}},
 "maaiveld":{{"type":"TINRelief","geometry":[]}},
 "kapot":{{"type":"Building","geometry":[{{"type":"MultiSurface","lod":"1","boundaries":[[[0,1,-1]]]}}]}},
 "lijst":{{"type":"Building","attributes":[1,2],"geometry":[{{"type":"MultiSurface","lod":"1","boundaries":[[[0,1,2,3]]]}},
   {{"type":"Curve","boundaries":[]}}]}},
 "onleesbaar":{{"geometry":[]}}
}},
"appearance":{{"materials":[{{"name":"baksteen"}}]}}}})",
                     metadata, vertices);
}

TEST(CityJsonRead, RotterdamBlockInRdNew) {
  auto r = read_city_model("data/rotterdam.city.json", rotterdam(), std::nullopt, false);
  ASSERT_TRUE(r) << r.error().fmt();
  std::vector<std::string> names;
  for (const auto& l : *r) names.push_back(l.dataset.name);
  EXPECT_EQ(names, (std::vector<std::string>{"rotterdam Building", "rotterdam BuildingPart", "rotterdam Road",
                                             "rotterdam SolitaryVegetationObject"}));
  const io::ImportedLayer& b = (*r)[0];
  const Dataset& bd = b.dataset;
  EXPECT_EQ(bd.crs, Crs::epsg(28992));
  EXPECT_EQ(bd.geometry_type, GeometryKind::Polygon);
  ASSERT_EQ(bd.size(), 3u);  // kapot, lijst, pand1 in id order
  EXPECT_EQ(field_names(bd), (std::vector<std::string>{"id", "type", "parent", "lod", "Type_1", "bouwjaar", "naam",
                                                       "z_min", "z_max", "height"}));
  EXPECT_EQ(attr(bd, 2, "id"), "pand1");
  EXPECT_EQ(attr(bd, 2, "lod"), "0");
  EXPECT_EQ(attr(bd, 2, "Type_1"), "woning");
  EXPECT_EQ(attr(bd, 2, "bouwjaar"), "1931");
  EXPECT_EQ(bd.fields[*bd.field_index("bouwjaar")].ty, FieldType::Integer);
  EXPECT_EQ(attr(bd, 2, "z_min"), "0");
  EXPECT_EQ(attr(bd, 2, "z_max"), "30");  // its part reaches 30 m
  EXPECT_EQ(attr(bd, 2, "height"), "30");
  EXPECT_FALSE(bd.features()[0].geometry);  // kapot: its only geometry is unreadable
  EXPECT_EQ(attr(bd, 1, "bouwjaar"), "<Null>");

  // The LoD 0 square is drawn as it is, in longitude/latitude; corners checked with cs2cs
  // (echo "92000 437000" | cs2cs -f %.10f EPSG:28992 EPSG:4326 → 51.9179153311 4.4714576222).
  const auto& mp = std::get<MultiPolygon>(*bd.features()[2].geometry);
  ASSERT_EQ(mp.polygons.size(), 1u);
  const Ring& ring = mp.polygons[0][0];
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_NEAR(ring[0].y, 51.9179153311, 1e-7);
  EXPECT_NEAR(ring[0].x, 4.4714576222, 1e-7);

  const Dataset& part = (*r)[1].dataset;
  EXPECT_EQ(attr(part, 0, "parent"), "pand1");
  EXPECT_EQ(attr(part, 0, "lod"), "2");
  EXPECT_EQ(attr(part, 0, "z_max"), "30");
  const Dataset& road = (*r)[2].dataset;
  EXPECT_EQ(road.geometry_type, GeometryKind::Polyline);
  EXPECT_TRUE(road.zm_dropped);
  const Dataset& tree = (*r)[3].dataset;
  EXPECT_EQ(tree.geometry_type, GeometryKind::Point);
  EXPECT_TRUE(std::holds_alternative<Point>(*tree.features()[0].geometry));
  EXPECT_EQ(attr(tree, 0, "z_min"), "<Null>");

  EXPECT_EQ(b.skipped, 1u);
  for (std::string_view want : {
           "the file's appearance isn't read: 1 materials and 0 textures are left out",
           "1 city objects couldn't be read and are left out",
           "2 3D city objects are drawn as their footprints, with their lowest and highest Z in z_min and z_max, and "
           "the difference in height",
           "1 city objects have no geometry of their own: they are kept without geometry",
           "1 geometries of city objects have vertex indexes that can't be read and are left out",
           "1 city objects have attributes that aren't names and values, which are left out",
           "the addresses of 1 city objects are left out",
           "1 rings with fewer than three different points are left out",
           "1 geometry instances are drawn as a point at their reference point, with no height",
           "1 TINRelief objects aren't drawn and are left out",
           "geometries of unknown types are left out: Curve",
           "attributes renamed with a number, as these fields are the reader's own: Type",
       })
    EXPECT_TRUE(has_note(b, want)) << want << "\n" << notes_of(b);
}

TEST(CityJsonRead, FootprintsByLevelOfDetail) {
  // A box (10 × 6 m, 8 m high) without semantics at LoD 1.2, and an L-shaped
  // LoD 2.2 solid of two boxes: the footprint is the union of the faces seen from above.
  auto box = [](int base, double x0, double y0, double x1, double y1, double h) {
    (void)base;
    return fmt::format("[{},{},0],[{},{},0],[{},{},0],[{},{},0],[{},{},{}],[{},{},{}],[{},{},{}],[{},{},{}]", x0, y0,
                       x1, y0, x1, y1, x0, y1, x0, y0, h, x1, y0, h, x1, y1, h, x0, y1, h);
  };
  auto shell = [](int b) {
    return fmt::format("[[[{0},{3},{2},{1}]],[[{4},{5},{6},{7}]],[[{0},{1},{5},{4}]],[[{1},{2},{6},{5}]],"
                       "[[{2},{3},{7},{6}]],[[{3},{0},{4},{7}]]]",
                       b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7);
  };
  std::string doc = fmt::format(
      R"({{"type":"CityJSON","version":"1.1","metadata":{{"referenceSystem":"urn:ogc:def:crs:EPSG::28992"}},
"transform":{{"scale":[1,1,1],"translate":[155000,463000,0]}},
"vertices":[{},{},{},{}],
"CityObjects":{{
 "huis":{{"type":"Building","geometry":[{{"type":"Solid","lod":"1.2","boundaries":[{}]}},
   {{"type":"MultiSolid","lod":"2.2","boundaries":[[{}],[{}]]}}]}},
 "muren":{{"type":"Building","geometry":[{{"type":"MultiSurface","lod":2,"boundaries":[[[24,25,29,28]],[[25,26,30,29]]]}}]}}
}}}})",
      box(0, 0, 0, 10, 6, 8), box(8, 0, 0, 10, 6, 8), box(16, 10, 0, 14, 20, 5), box(24, 0, 0, 10, 10, 3), shell(0),
      shell(8), shell(16));
  auto r = read_city_model("lshape.city.json", doc, std::nullopt, false);
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_EQ(r->size(), 1u);
  const Dataset& d = (*r)[0].dataset;
  EXPECT_EQ(d.name, "lshape");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(attr(d, 0, "lod"), "2.2");
  EXPECT_EQ(attr(d, 0, "z_max"), "8");
  // In RD New the L covers 60 + 80 m²; in degrees² at Utrecht, scale by the cs2cs corner spacing.
  // echo "155000 463000\n155001 463000\n155000 463001" | cs2cs -f %.10f EPSG:28992 EPSG:4326
  const double lon_per_m = 5.3872181210 - 5.3872035084, lat_per_m = 52.1551812891 - 52.1551723012;
  double m2 = area(std::get<MultiPolygon>(*d.features()[0].geometry)) / (lon_per_m * lat_per_m);
  EXPECT_NEAR(m2, 140, 0.5);
  // Walls only: the outline of the points.
  double walls = area(std::get<MultiPolygon>(*d.features()[1].geometry)) / (lon_per_m * lat_per_m);
  EXPECT_NEAR(walls, 50, 0.5);  // the triangle of the two walls' corners
  EXPECT_TRUE(has_note((*r)[0], "1 city objects with no faces seen from above are drawn as the outline of their points"))
      << notes_of((*r)[0]);
}

TEST(CityJsonRead, GroundSurfacesOfTheHighestLevel) {
  // LoD 1 and LoD 2 solids both with a GroundSurface: the LoD 2 ground (6 x 4 m) alone is the
  // footprint, drawn as it is; a wall marked ground by a value past the surfaces is not ground.
  std::string doc = R"({"type":"CityJSON","version":"2.0","metadata":{"referenceSystem":"EPSG:28992"},
"transform":{"scale":[1,1,1],"translate":[155000,463000,0]},
"vertices":[[0,0,0],[10,0,0],[10,10,0],[0,10,0],[0,0,5],[0,4,0],[6,4,0],[6,0,0],[0,0,9]],
"CityObjects":{"b":{"type":"Building","geometry":[
 {"type":"Solid","lod":"1","boundaries":[[[[0,3,2,1]],[[0,1,4]]]],
  "semantics":{"surfaces":[{"type":"GroundSurface"},{"type":"WallSurface"}],"values":[[0,1]]}},
 {"type":"Solid","lod":2,"boundaries":[[[[0,5,6,7]],[[0,7,8]]],[[[0,3,2,1]]]],
  "semantics":{"surfaces":[{"type":"GroundSurface"},{"type":"WallSurface"}],"values":[[0,7],[0]]}}]}}})";
  auto r = read_city_model("g.city.json", doc, std::nullopt, false);
  ASSERT_TRUE(r) << r.error().fmt();
  const Dataset& d = (*r)[0].dataset;
  EXPECT_EQ(attr(d, 0, "lod"), "2");
  EXPECT_EQ(attr(d, 0, "z_max"), "9");
  const auto& mp = std::get<MultiPolygon>(*d.features()[0].geometry);
  ASSERT_EQ(mp.polygons.size(), 1u);
  EXPECT_EQ(mp.polygons[0][0].size(), 5u);  // the ground face itself, closed
  // In RD New near Amersfoort the face is 24 m²; degrees² scaled by the cs2cs spacing of one metre.
  const double lon_per_m = 5.3872181210 - 5.3872035084, lat_per_m = 52.1551812891 - 52.1551723012;
  EXPECT_NEAR(area(mp) / (lon_per_m * lat_per_m), 24, 0.1);
}

TEST(CityJsonRead, CoordinateSystems) {
  // Named 7415 and given 4326: read in the given system with a note.
  auto given = read_city_model("a.city.json", rotterdam(), Crs::wgs84(), false);
  ASSERT_TRUE(given);
  EXPECT_TRUE(has_note((*given)[0], "the file names EPSG:28992, and is read in EPSG:4326, the coordinate system given"));
  EXPECT_TRUE(has_note((*given)[0], "coordinates are not longitude/latitude; Tarnwick reads them as WGS 84 and they may "
                                    "draw out of place"));
  auto r = read_city_model("a.city.json", rotterdam(), Crs::epsg(28992), false);
  ASSERT_TRUE(r);
  for (const auto& n : (*r)[0].notes) EXPECT_EQ(n.find("the file names"), std::string::npos) << n;
  // In an archive a default yields to a named, known system.
  r = read_city_model("a.city.json", rotterdam(), Crs::epsg(2263), true);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].dataset.crs, Crs::epsg(28992));
  // Named nothing: the default applies, without a note.
  r = read_city_model("a.city.json", rotterdam(""), Crs::epsg(28992), true);
  ASSERT_TRUE(r) << r.error().fmt();
  for (const auto& n : (*r)[0].notes) EXPECT_EQ(n.find("the file names"), std::string::npos) << n;
  // Named nothing, none given, coordinates not longitude/latitude.
  auto refused = read_city_model("a.city.json", rotterdam(""), std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().fmt().starts_with("a.city.json: it names no coordinate system and its coordinates aren't "
                                                "longitude/latitude"));
  auto unknown = read_city_model("a.city.json", rotterdam(R"("metadata":{"referenceSystem":"Amersfoort / RD"},)"),
                                 std::nullopt, false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().fmt(), "a.city.json: it names a coordinate system Tarnwick doesn't know (Amersfoort / RD)");
  auto noted = read_city_model("a.city.json", rotterdam(R"("metadata":{"referenceSystem":"Amersfoort / RD"},)"),
                               Crs::epsg(28992), false);
  ASSERT_TRUE(noted);
  EXPECT_TRUE(has_note((*noted)[0], "the file names a coordinate system Tarnwick doesn't know (Amersfoort / RD), and "
                                    "is read in EPSG:28992, the coordinate system given"));
  // A longitude/latitude model without metadata.
  std::string lonlat = R"({"type":"CityJSON","version":"2.0","transform":{"scale":[1e-7,1e-7,0.01],"translate":[4.3,52,0]},
    "vertices":[[0,0,0],[1000,0,0],[1000,1000,0],[0,1000,0]],
    "CityObjects":{"x":{"type":"Building","geometry":[{"type":"MultiSurface","lod":"0","boundaries":[[[0,1,2,3]]]}]}}})";
  r = read_city_model("x.city.json", lonlat, std::nullopt, false);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_FALSE((*r)[0].dataset.crs);
  EXPECT_TRUE(has_note((*r)[0], "the file names no coordinate system: its coordinates are read as longitude/latitude"));
  EXPECT_EQ((*r)[0].dataset.name, "x");
}

TEST(CityJsonRead, Refusals) {
  std::string body = R"("transform":{"scale":[1,1,1],"translate":[0,0,0]},"vertices":[])";
  struct Case {
    std::string text;
    std::string error;
  };
  std::vector<Case> cases{
      {R"({"type":"CityJSON","version":"1.0",)" + body + R"(,"CityObjects":{}})",
       "unsupported file type: m.city.json: CityJSON version 1.0: Tarnwick reads 1.1 and 2.0 (cjio upgrades older files)"},
      {R"({"type":"CityJSON","version":"1.10",)" + body + R"(,"CityObjects":{}})",
       "unsupported file type: m.city.json: CityJSON version 1.10: Tarnwick reads 1.1 and 2.0 (cjio upgrades older "
       "files)"},
      {R"({"type":"CityJSON","version":2.0,)" + body + R"(,"CityObjects":{}})",
       "unsupported file type: m.city.json: CityJSON without a version: Tarnwick reads 1.1 and 2.0 (cjio upgrades "
       "older files)"},
      {R"({"type":"CityJSONFeature","version":"2.0",)" + body + "}", "m.city.json: not a CityJSON document"},
      {R"({"type":"CityJSON","version":"2.0","vertices":[],"CityObjects":{}})",
       "m.city.json: CityJSON without its \"transform\", which every CityJSON file must have"},
      {R"({"type":"CityJSON","version":"2.0.1",)" + body + R"(,"CityObjects":{}})", "m.city.json: nothing to draw"},
      {R"({"type":"CityJSON","version":"1.1.3",)" + body + R"(,"CityObjects":null})", "m.city.json: no CityObjects"},
      {R"({"type":"CityJSON","version":"2.0",)" + body +
           R"(,"CityObjects":{"a":{"type":"TINRelief"},"b":{"type":"TINRelief"},"c":{"type":"TINRelief"}}})",
       "m.city.json: nothing to draw: it holds 3 TINRelief objects, which aren't drawn"},
      {R"({"type":"CityJSON","version":"2.0",)" + body + R"(,"CityObjects":{"a":{"attributes":{}}}})",
       "m.city.json: nothing to draw: 1 city objects couldn't be read"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"type\":\"CityJSON\",\"version\":\"2.0\"," + body +
           R"(,"metadata":{"referenceSystem":"EPSG:4978"},"CityObjects":{}})",
       "m.city.json: EPSG:4978 is a geocentric coordinate system, which isn't a map's"},
      {"{\"type\":\"CityJSON\"\xFF}", "m.city.json is not UTF-8 text"},
      {R"({"type":"CityJSON",)", "m.city.json: EOF while parsing a value at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto r = read_city_model("m.city.json", c.text, std::nullopt, false);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().fmt(), c.error) << c.text;
  }
  std::string big(268'435'457, ' ');
  auto r = read_city_model("big.city.json", big, std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "file is too large (268435457 bytes)");
}

TEST(CityJsonRead, FrontDoorAndHostileIndexes) {
  std::string text = rotterdam();
  EXPECT_TRUE(looks_like_cityjson(text));
  EXPECT_FALSE(looks_like_cityjson(R"({"type":"FeatureCollection","features":[],"CityObjects":1})"));
  EXPECT_TRUE(is_cityjson_path("x/Y.CITY.JSON"));
  auto layers = io::read_vector_bytes("block.json", text);
  ASSERT_TRUE(layers) << layers.error().fmt();
  EXPECT_EQ((*layers)[0].layer.dataset.name, "block Building");
  // Indexes that point past the vertices, are negative, fractional or texts make their geometry unreadable.
  for (std::string_view bad : {"17", "-1", "3.0", "\"2\"", "1e3", "18446744073709551615"}) {
    std::string doc = fmt::format(R"({{"type":"CityJSON","version":"2.0","transform":{{"scale":[1,1,1],"translate":[0,0,0]}},
      "vertices":[[4,52,0],[5,52,0],[5,53,0]],
      "CityObjects":{{"a":{{"type":"Building","geometry":[{{"type":"MultiSurface","boundaries":[[[0,1,{}]]]}}]}}}}}})", bad);
    auto r = read_city_model("i.city.json", doc, std::nullopt, false);
    ASSERT_TRUE(r) << bad << ": " << r.error().fmt();
    EXPECT_TRUE(has_note((*r)[0], "1 geometries of city objects have vertex indexes that can't be read and are left out"))
        << bad;
  }
  // Damaged copies of a real model never crash the reader.
  testing::read_mutations(text, 400, [](const std::string& m) { (void)read_city_model("m.city.json", m, std::nullopt, false); });
}

}  // namespace
}  // namespace tolvane::data::cityjson

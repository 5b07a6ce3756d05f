// OpenStreetMap PBF extracts written by the tests: decoding limits and
// refusals, the three layers, multipolygon assembly, and GDAL's reading of
// the same file as the reference for ids and coordinates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/formats/osm/decode.hpp"
#include "data/formats/osm/read.hpp"
#include "data/io/import.hpp"
#include "osm_pbf_bytes.hpp"

namespace {

namespace osm = tolvane::data::osm;
namespace fs = std::filesystem;
using namespace pbf_bytes;
using tolvane::data::DataError;
using tolvane::data::MultiLineString;
using tolvane::data::MultiPolygon;
using tolvane::data::Point;
using tolvane::data::Value;

// A piece of Berlin: a café and a fountain, two streets, a building, and a
// park relation whose outer ring is two ways (one reversed) around a pond.
std::string berlin() {
  BlockWriter nodes;
  nodes.dense({
      {1, 13.3331, 52.5050, {{"amenity", "cafe"}, {"name", "Café Kranzler"}, {"cuisine", "say \"cheese\""}}},
      {2, 13.3500, 52.5145, {{"created_by", "JOSM"}, {"source", "survey"}}},
      {3, 13.3600, 52.5140, {{"amenity", "fountain"}, {"name", "Brunnen\\Süd"}}},
      // street
      {10, 13.3400, 52.5120, {}}, {11, 13.3450, 52.5125, {}}, {12, 13.3500, 52.5130, {}},
      // building square
      {20, 13.3700, 52.5200, {}}, {21, 13.3710, 52.5200, {}}, {22, 13.3710, 52.5206, {}}, {23, 13.3700, 52.5206, {}},
      // park outer corners
      {30, 13.3000, 52.5000, {}}, {31, 13.3200, 52.5000, {}}, {32, 13.3200, 52.5100, {}}, {33, 13.3000, 52.5100, {}},
      // pond inside the park
      {40, 13.3050, 52.5030, {}}, {41, 13.3100, 52.5030, {}}, {42, 13.3100, 52.5060, {}},
      // a second, separate outer
      {50, 13.4000, 52.5000, {}}, {51, 13.4100, 52.5000, {}}, {52, 13.4100, 52.5050, {}},
  });
  BlockWriter ways;
  ways.ways({
      {100, {10, 11, 12}, {{"highway", "residential"}, {"name", "Straße des 17. Juni"}, {"surface", "asphalt"}, {"lanes", "2"}}},
      {101, {20, 21, 22, 23, 20}, {{"building", "yes"}}},
      {102, {20, 21, 22, 23, 20}, {{"area", "no"}, {"building", "yes"}}},
      {103, {30, 31, 32}, {{"leisure", "park"}, {"name", "Tiergarten"}}},  // stands for by its relation
      {104, {30, 33, 32}, {}},                                             // joins only reversed
      {105, {40, 41, 42, 40}, {}},
      {106, {50, 51, 52, 50}, {}},
      {107, {10, 999}, {{"highway", "path"}}},  // node 999 is not in the file
      {108, {10, 11}, {{"highway", "footway"}, {"area", "yes"}}},
  });
  BlockWriter rels;
  rels.relations({
      {200,
       {{1, 103, "outer"}, {1, 104, "outer"}, {1, 105, "inner"}, {1, 106, ""}, {0, 1, "label"}},
       {{"type", "multipolygon"}, {"leisure", "park"}, {"name", "Tiergarten"}}},
      {201, {{1, 100, "outer"}}, {{"type", "multipolygon"}, {"landuse", "grass"}}},  // never closes
      {202, {{1, 100, ""}}, {{"type", "route"}, {"route", "bus"}}},
  });
  return header_block() + nodes.framed() + ways.framed(false) + rels.framed();
}

const Value& field(const tolvane::data::Dataset& ds, size_t row, const char* name) {
  return ds.features()[row].attrs[*ds.field_index(name)];
}

TEST(OsmPbf, ReadsPointsLinesAndMultipolygons) {
  auto layers = osm::read_pbf("/data/berlin-mitte.osm.pbf", berlin());
  ASSERT_TRUE(layers) << layers.error().fmt();
  ASSERT_EQ(layers->size(), 3u);
  const auto& points = (*layers)[0].dataset;
  const auto& lines = (*layers)[1].dataset;
  const auto& polys = (*layers)[2].dataset;
  EXPECT_EQ(points.name, "berlin-mitte points");
  EXPECT_EQ(lines.name, "berlin-mitte lines");
  EXPECT_EQ(polys.name, "berlin-mitte multipolygons");
  ASSERT_EQ(points.fields.size(), 21u);
  EXPECT_EQ(points.fields.back().name, "other_tags");

  // Node 2 has only ignored keys.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(field(points, 0, "osm_id"), Value(int64_t{1}));
  EXPECT_EQ(field(points, 0, "name"), Value(std::string("Café Kranzler")));
  EXPECT_EQ(field(points, 0, "other_tags"), Value(std::string(R"("cuisine"=>"say \"cheese\"")")));
  EXPECT_EQ(field(points, 1, "other_tags"), Value());
  EXPECT_EQ(field(points, 1, "name"), Value(std::string("Brunnen\\Süd")));
  auto p = std::get<Point>(*points.features()[0].geometry);
  EXPECT_DOUBLE_EQ(p.x, 13.3331);
  EXPECT_DOUBLE_EQ(p.y, 52.505);

  // Lines: the street, the building tagged area=no, the footway tagged area=yes but open.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(field(lines, 0, "osm_id"), Value(int64_t{100}));
  EXPECT_EQ(field(lines, 0, "other_tags"), Value(std::string(R"("surface"=>"asphalt","lanes"=>"2")")));
  EXPECT_EQ(field(lines, 1, "osm_id"), Value(int64_t{102}));
  EXPECT_EQ(field(lines, 2, "osm_id"), Value(int64_t{108}));
  EXPECT_EQ(field(lines, 2, "other_tags"), Value(std::string(R"("area"=>"yes")")));
  const auto& street = std::get<MultiLineString>(*lines.features()[0].geometry).lines[0];
  ASSERT_EQ(street.size(), 3u);
  EXPECT_NEAR(street[2].x, 13.35, 1e-9);

  // Areas: the building way first, then the park relation with two polygons,
  // the pond a hole of the first.
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(field(polys, 0, "osm_id"), Value(int64_t{101}));
  EXPECT_EQ(field(polys, 1, "osm_id"), Value(int64_t{200}));
  EXPECT_EQ(field(polys, 1, "type"), Value(std::string("multipolygon")));
  const auto& park = std::get<MultiPolygon>(*polys.features()[1].geometry);
  ASSERT_EQ(park.polygons.size(), 2u);
  ASSERT_EQ(park.polygons[0].size(), 2u);
  EXPECT_EQ(park.polygons[0][0].size(), 5u);
  EXPECT_EQ(park.polygons[1].size(), 1u);

  // Way 107 and relation 201 can't be placed.
  EXPECT_EQ((*layers)[0].skipped, 2u);
  EXPECT_EQ((*layers)[0].notes,
            std::vector<std::string>{"2 ways or relations refer to nodes or ways the file doesn't hold"});
  EXPECT_TRUE((*layers)[1].notes.empty());
}

TEST(OsmPbf, GdalReadsTheSameFile) {
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-osm-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "berlin.osm.pbf";
  std::ofstream(file, std::ios::binary) << berlin();
  std::string out = (dir / "out.txt").string();
  std::string cmd = "OSM_USE_CUSTOM_INDEXING=NO ogrinfo -ro -q '" + file.string() + "' points -where \"osm_id='1'\" >'" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  fs::remove_all(dir);
  EXPECT_NE(text.str().find("Café Kranzler"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("POINT (13.3331 52.505)"), std::string::npos) << text.str();
}

TEST(OsmPbf, AssemblesRingsFromWaysInAnyDirection) {
  auto rings = osm::assemble_rings({{1, 2, 3}, {5, 4, 3}, {5, 6, 1}, {7, 8}, {9, 10, 11, 9}});
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0], (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 1}));
  EXPECT_EQ(rings[1], (std::vector<int64_t>{9, 10, 11, 9}));
  EXPECT_TRUE(osm::assemble_rings({{1, 2, 1}}).empty());  // three ids
}

TEST(OsmPbf, NamesAndContentTest) {
  std::string file = berlin();
  EXPECT_TRUE(osm::looks_like_pbf(file));
  EXPECT_FALSE(osm::looks_like_pbf(file.substr(0, 63)));
  std::string late(64, 'x');
  late.replace(56, 8, "OSMHeade");
  EXPECT_FALSE(osm::looks_like_pbf(late + "r"));
  for (auto [name, want] : std::initializer_list<std::pair<std::string, std::string>>{
           {"x.osm.pbf", "x points"}, {"x.pbf.pbf", "x points"}, {"a/b\\planet.osm.pbf", "planet points"},
           {"dir/\xff.pbf", "osm points"}}) {
    auto l = osm::read_pbf(name, file);
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)[0].dataset.name, want) << name;
  }
  // Through the import's front door, the first layer with a note naming the others.
  auto one = tolvane::data::io::read_layer_bytes("berlin.osm.pbf", file);
  ASSERT_TRUE(one) << one.error().fmt();
  EXPECT_EQ(one->dataset.name, "berlin points");
  auto all = tolvane::data::io::read_vector_bytes("berlin.osm.pbf", file);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
}

std::string blob_with(uint64_t field, int wire) {
  std::string blob;
  if (wire == 0)
    uint_field(blob, field, 5);
  else
    bytes_field(blob, field, "xyz");
  std::string header;
  bytes_field(header, 1, "OSMData");
  uint_field(header, 3, blob.size());
  std::string out = {0, 0, 0, static_cast<char>(header.size())};
  return out + header + blob;
}

TEST(OsmPbf, HostileFilesFailWithTheirCause) {
  const std::string head = header_block();
  std::string big_header = {0, 1, 0, 1};  // 65,537
  std::string max_header = {0, 1, 0, 0};  // 65,536: accepted, then runs past the end
  std::string bomb = block("OSMData", std::string(40'000'000, '\0'));
  std::string packed_ok, packed_over;
  {
    BlockWriter w;
    std::string big(1'048'576, '\x01');
    std::string g;
    std::string d;
    bytes_field(d, 1, big);
    bytes_field(g, 2, d);
    std::string b;
    bytes_field(b, 2, g);
    packed_ok = head + block("OSMData", b);
    d.clear(), g.clear(), b.clear();
    bytes_field(d, 1, big + "\x01");
    bytes_field(g, 2, d);
    bytes_field(b, 2, g);
    packed_over = head + block("OSMData", b);
  }
  BlockWriter only_untagged;
  only_untagged.dense({{1, 10, 50, {}}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"cut length", head + std::string("\0\0", 2), "not a readable OSM PBF file: a block length"},
      {"header too large", head + big_header, "not a readable OSM PBF file: a block header too large"},
      {"header at the limit", head + max_header, "not a readable OSM PBF file: a block header past the end"},
      {"blob past end", head.substr(0, head.size() - 1), "not a readable OSM PBF file: a blob past the end"},
      {"zstd", head + blob_with(7, 0), "unsupported file type: OSM PBF blocks compressed with LZMA, LZ4 or Zstandard"},
      {"lzma", head + blob_with(4, 2), "unsupported file type: OSM PBF blocks compressed with LZMA, LZ4 or Zstandard"},
      {"empty blob", head + blob_with(2, 0), "not a readable OSM PBF file: an empty block"},
      {"damaged zlib", head + blob_with(3, 2), "not a readable OSM PBF file: a damaged or oversized compressed block"},
      {"bomb", head + bomb, "not a readable OSM PBF file: a damaged or oversized compressed block"},
      {"no header", only_untagged.framed(), "not a readable OSM PBF file: no OSMHeader block"},
      {"feature", header_block({"Sort.Type_then_ID "}), "unsupported file type: OSM PBF feature 'Sort.Type_then_ID '"},
      {"packed over", packed_over, "an OSM PBF block holds a list of more than 1048576 values"},
      {"packed ok", packed_ok, "x.pbf: nothing tagged to draw"},
      {"untagged", head + only_untagged.framed(), "x.pbf: nothing tagged to draw"},
      {"tail header", only_untagged.framed() + header_block({"LocationsOnWays"}), "x.pbf: nothing tagged to draw"},
      {"group key", head + block("OSMData", std::string("\x12\x02\x0b\x00", 4)),
       "not a readable OSM PBF file: a field of an unknown wire type"},
  };
  for (const auto& c : cases) {
    auto r = osm::read_pbf("x.pbf", c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().fmt(), c.error) << c.name;
  }
}

TEST(OsmPbf, DecodingDetails) {
  // Granularity 0 reads as 1; a negative one as 100; offsets apply before the scale.
  auto with_granularity = [](int64_t g) {
    std::string d;
    bytes_field(d, 1, packed_delta({7}));
    bytes_field(d, 8, packed_delta({1000}));
    bytes_field(d, 9, packed_delta({2000}));
    std::string grp;
    bytes_field(grp, 2, d);
    std::string b;
    bytes_field(b, 2, grp);
    uint_field(b, 17, static_cast<uint64_t>(g));
    uint_field(b, 19, 500);
    osm::OsmData data;
    EXPECT_TRUE(osm::read_primitive_block(b, data));
    return data.nodes.at(0);
  };
  EXPECT_EQ(with_granularity(0).lat, 15);      // (500 + 1000) / 100
  EXPECT_EQ(with_granularity(-5).lat, 1005);   // (500 + 100000) / 100
  EXPECT_EQ(with_granularity(1000).lon, 20000);

  // A latitude list one short yields one node fewer.
  std::string d;
  bytes_field(d, 1, packed_delta({1, 2, 3}));
  bytes_field(d, 8, packed_delta({1, 2}));
  bytes_field(d, 9, packed_delta({1, 2, 3}));
  std::string grp, b;
  bytes_field(grp, 2, d);
  bytes_field(b, 2, grp);
  osm::OsmData data;
  ASSERT_TRUE(osm::read_primitive_block(b, data));
  EXPECT_EQ(data.nodes.size(), 2u);

  EXPECT_TRUE(osm::is_ignored_key("openGeoDB:x"));
  EXPECT_FALSE(osm::is_ignored_key("openGeoDB"));
  EXPECT_FALSE(osm::is_ignored_key("Source"));
}

}  // namespace

TEST(OsmTags, ChosenKeysTakeTheFirstExactValue) {
  using tolvane::data::osm::OsmTag;
  const std::vector<OsmTag> tags{{"highway", "primary"}, {"name", "Main"}, {"name", "Hauptstraße"}, {"Ref", "B 1"}};
  const std::string_view keys[] = {"name", "highway", "ref", "Name"};
  auto got = tolvane::data::osm::tag_values(keys, tags);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "Main");
  EXPECT_EQ(got[1], "primary");
  EXPECT_FALSE(got[2]) << "keys are compared exactly";
  EXPECT_FALSE(got[3]);
}

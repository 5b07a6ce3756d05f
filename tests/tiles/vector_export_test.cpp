// Vector tile writing and the vector-tile export: the command stream and the
// value table against hand-worked bytes, whole exports read back tile by tile
// from their PMTiles archive and decoded by GDAL's MVT driver, the refusals,
// and the budget's exact limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>

#include <nlohmann/json.hpp>

#include "tiles/pmtiles/reader.hpp"
#include "tiles/vector/encode.hpp"
#include "tiles/vector/export.hpp"
#include "tiles/vector/export_budget.hpp"
#include "tiles/vector/export_geometry.hpp"

namespace tolvane::tiles {
namespace vector_export_test {

using vector_export::export_mvt;

mvt::Tile one_feature(mvt::GeomType type, std::vector<mvt::Part> parts) {
  mvt::Feature f;
  f.geom_type = type;
  f.parts = std::move(parts);
  return mvt::Tile{{mvt::Layer{"l", {f}, 4096}}};
}

TEST(MvtEncode, CommandStreamsAndValues) {
  auto roundtrip = [](const mvt::Tile& t) {
    auto d = mvt::decode_tile(mvt::encode_tile(t));
    EXPECT_TRUE(d) << (d ? "" : d.error());
    return *d;
  };
  // Two one-point parts: one MoveTo of two points (command 17).
  auto pts = mvt::encode_tile(one_feature(mvt::GeomType::Point, {{{1, 2}}, {{3, 5}}}));
  const std::vector<uint8_t> point_geometry{0x22, 0x05, 17, 2, 4, 4, 6};
  EXPECT_NE(std::search(pts.begin(), pts.end(), point_geometry.begin(), point_geometry.end()), pts.end());

  // A line [(0,0),(10,0)] then a part whose deltas start from (10, 0).
  auto lines = mvt::encode_tile(one_feature(mvt::GeomType::LineString, {{{0, 0}, {10, 0}}, {{10, 5}, {20, 5}}}));
  const std::vector<uint8_t> line_geometry{0x22, 12, 9, 0, 0, 10, 20, 0, 9, 0, 10, 10, 20, 0};
  EXPECT_NE(std::search(lines.begin(), lines.end(), line_geometry.begin(), line_geometry.end()), lines.end());

  // A closed square and the same square open encode alike: 9, 26 (LineTo 3), 15.
  auto closed = mvt::encode_tile(one_feature(mvt::GeomType::Polygon, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}));
  auto open = mvt::encode_tile(one_feature(mvt::GeomType::Polygon, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}));
  EXPECT_EQ(closed, open);
  const std::vector<uint8_t> ring{0x22, 11, 9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15};
  EXPECT_NE(std::search(closed.begin(), closed.end(), ring.begin(), ring.end()), closed.end());

  // Values: a whole number as sint64, a fraction as double, text and booleans;
  // 1 and "1" stay apart, equal values share one entry.
  mvt::Feature a, b;
  a.geom_type = b.geom_type = mvt::GeomType::Point;
  a.parts = b.parts = {{{1, 1}}};
  a.id = 7;
  a.properties = {{"n", 1.0}, {"s", std::string("1")}, {"f", 2.5}, {"ok", true}, {"neg", -3.0}};
  b.properties = {{"n", 1.0}, {"name", std::string("Zürich")}};
  mvt::Tile t{{mvt::Layer{"places", {a, b}, 4096}}};
  auto back = roundtrip(t);
  ASSERT_EQ(back.layers.size(), 1u);
  const auto& l = back.layers[0];
  EXPECT_EQ(l.name, "places");
  ASSERT_EQ(l.features.size(), 2u);
  EXPECT_EQ(l.features[0].id, 7u);
  EXPECT_EQ(l.features[0].properties, a.properties);
  EXPECT_EQ(l.features[1].properties, b.properties);
  auto bytes = mvt::encode_tile(t);
  const std::vector<uint8_t> one_int{0x22, 2, 0x30, 2}, minus_three{0x22, 2, 0x30, 5};
  EXPECT_EQ(std::count_if(bytes.begin(), bytes.end() - 3,
                          [&, i = size_t(0)](uint8_t) mutable { return std::equal(one_int.begin(), one_int.end(), bytes.begin() + i++); }),
            1)
      << "the number 1 is stored once";
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), minus_three.begin(), minus_three.end()), bytes.end());

  // Features with nothing to draw are left out; the layer stays.
  auto empty = roundtrip(one_feature(mvt::GeomType::LineString, {{{1, 1}}}));
  ASSERT_EQ(empty.layers.size(), 1u);
  EXPECT_TRUE(empty.layers[0].features.empty());
}

struct Scratch {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tolvane-vexport-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

std::string write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p.string();
}

std::expected<std::vector<uint8_t>, std::string> archive_tile(const std::string& archive, int z, int x, int y) {
  auto slot = std::make_shared<std::promise<std::expected<std::vector<uint8_t>, std::string>>>();
  auto answer = slot->get_future();
  pmtiles::fetch_tile("pmtiles:" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + "@" + archive,
                      [slot](std::expected<remote::Bytes, std::string> r) { slot->set_value(std::move(r)); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected("timeout");
  return answer.get();
}

bool have_ogr() { return std::system("ogrinfo --version > /dev/null 2>&1") == 0; }

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

data::Dataset harbours() {
  data::Dataset ds("Häfen", data::GeometryKind::Point,
                   {{"name", data::FieldType::Text, std::nullopt}, {"berths", data::FieldType::Integer, std::nullopt},
                    {"depth", data::FieldType::Double, std::nullopt}});
  ds.push_feature(data::Geometry{data::Point{0, 0}}, {data::Value("Null Island"), data::Value(int64_t(3)), data::Value()});
  return ds;
}

TEST(VectorExport, PointOnFourTilesReadBackByGdal) {
  auto r = export_mvt(harbours(), {}, 0, 2, "harbours");
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->messages.empty());
  EXPECT_EQ(r->messages[0], "Exported 9 tiles at zooms 0\u20132; clipping buffer is 8/4096 tile units.");
  Scratch s;
  const std::string archive = write(s.dir / "harbours.pmtiles", r->bytes);
  for (auto [z, x, y] : {std::tuple{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 1, 2},
                         {2, 2, 1}, {2, 2, 2}}) {
    auto bytes = archive_tile(archive, z, x, y);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_FALSE(bytes->empty()) << z << "/" << x << "/" << y;
    auto tile = mvt::decode_tile(*bytes);
    ASSERT_TRUE(tile);
    ASSERT_EQ(tile->layers.size(), 1u);
    const auto& f = tile->layers[0].features.at(0);
    EXPECT_EQ(f.properties.size(), 2u) << "the null depth is left out";
    if (z == 1 && x == 0 && y == 0) { EXPECT_EQ(f.parts[0][0], (mvt::TilePoint{4096, 4096})); }
    if (z == 1 && x == 1 && y == 1) { EXPECT_EQ(f.parts[0][0], (mvt::TilePoint{0, 0})); }
  }
  EXPECT_TRUE(archive_tile(archive, 2, 0, 0)->empty());

  if (!have_ogr()) GTEST_SKIP() << "GDAL programs not installed";
  auto tile = archive_tile(archive, 2, 2, 2);
  const std::string path = write(s.dir / "2-2-2.mvt", *tile);
  std::string info = run("ogrinfo -ro -al -oo Z=2 -oo X=2 -oo Y=2 '" + path + "'");
  EXPECT_NE(info.find("Layer name: harbours"), std::string::npos) << info;
  EXPECT_NE(info.find("name (String) = Null Island"), std::string::npos) << info;
  EXPECT_NE(info.find("berths (Integer"), std::string::npos) << info;
  EXPECT_NE(info.find("POINT (0 0)"), std::string::npos) << info;
}

TEST(VectorExport, PolygonWithHoleAndLineAcrossTheSeam) {
  data::Dataset ds("Seen", data::GeometryKind::Polygon, {{"name", data::FieldType::Text, std::nullopt}});
  // A lake of 10° by 10° with an island, south of Lake Constance's latitude.
  data::Polygon lake{{{5, 40}, {15, 40}, {15, 50}, {5, 50}, {5, 40}}, {{8, 43}, {12, 43}, {12, 47}, {8, 47}, {8, 43}}};
  ds.push_feature(data::Geometry{data::MultiPolygon{{lake}}}, {data::Value("Lac Léman")});
  ds.push_feature(std::nullopt, {data::Value("lost")});
  auto r = export_mvt(ds, {}, 3, 3, "lakes");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->messages.size(), 2u);
  EXPECT_EQ(r->messages[1], "Skipped 1 features without geometry.");
  Scratch s;
  const std::string archive = write(s.dir / "lakes.pmtiles", r->bytes);
  // Zoom 3: column 4 covers 0..45°E; row 2 covers about 41..66.5°N.
  auto bytes = archive_tile(archive, 3, 4, 2);
  ASSERT_TRUE(bytes && !bytes->empty());
  auto tile = mvt::decode_tile(*bytes);
  ASSERT_TRUE(tile);
  const auto& f = tile->layers.at(0).features.at(0);
  EXPECT_EQ(f.geom_type, mvt::GeomType::Polygon);
  EXPECT_EQ(f.parts.size(), 2u) << "the exterior cut at the tile edge and the whole island";
  if (have_ogr()) {
    const std::string path = write(s.dir / "3-4-2.mvt", *bytes);
    std::string info = run("ogrinfo -ro -al -oo Z=3 -oo X=4 -oo Y=2 -oo CLIP=NO '" + path + "'");
    EXPECT_NE(info.find("POLYGON (("), std::string::npos) << info;
    EXPECT_NE(info.find("),("), std::string::npos) << "a hole: " << info;
    EXPECT_NE(info.find("Lac Léman"), std::string::npos) << info;
  }

  // A line from 179°E to 179°W is two degrees long: it lies in the two tiles
  // at the seam of zoom 1 and the archive's bounds span the whole world.
  data::Dataset seam("Route", data::GeometryKind::Polyline, {});
  seam.push_feature(data::Geometry{data::MultiLineString{{{{179, 10}, {-179, 10}}}}}, {});
  auto sr = export_mvt(seam, {}, 1, 1, "route");
  ASSERT_TRUE(sr) << sr.error();
  EXPECT_EQ(sr->messages[0], "Exported 2 tiles at zooms 1\u20131; clipping buffer is 8/4096 tile units.");
  auto header = pmtiles::decode_header(sr->bytes);
  ASSERT_TRUE(header);
  EXPECT_NEAR(header->bounds[0], -180, 1e-6);
  EXPECT_NEAR(header->bounds[2], 180, 1e-6);
}

// A country-sized polygon (40° by 30°) whose south coast is a sawtooth of
// 0.05° teeth every 0.02° and whose east coast has a fjord 0.02° wide: at low
// zooms both fold onto themselves on the 4096-unit grid.
data::Dataset folded_country() {
  data::Ring ring;
  for (int i = 0; i <= 2000; ++i) ring.push_back({i * 0.02, i % 2 ? 20.05 : 20.0});
  ring.push_back({40, 34.98});
  ring.push_back({12, 34.98});
  ring.push_back({12, 35.0});
  ring.push_back({40, 35.0});
  ring.push_back({40, 50});
  ring.push_back({0, 50});
  ring.push_back({0, 20});
  data::Dataset ds("Länder", data::GeometryKind::Polygon, {{"name", data::FieldType::Text, std::nullopt}});
  ds.push_feature(data::Geometry{data::MultiPolygon{{{ring}}}}, {data::Value("Faltland")});
  return ds;
}

// Its area in Web Mercator square metres, by the shoelace formula.
double mercator_area(const data::Ring& ring) {
  constexpr double r = 6378137.0;
  auto at = [&](const data::Point& p) {
    return std::pair{p.x * std::numbers::pi / 180 * r, r * std::log(std::tan(std::numbers::pi / 4 + p.y * std::numbers::pi / 360))};
  };
  double a = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    auto [x0, y0] = at(ring[i]);
    auto [x1, y1] = at(ring[i + 1]);
    a += x0 * y1 - x1 * y0;
  }
  return std::fabs(a) / 2;
}

TEST(VectorExport, PolygonFoldedByTheGridIsRepairedNotDropped) {
  auto ds = folded_country();
  auto r = export_mvt(ds, {}, 0, 3, "countries");
  ASSERT_TRUE(r) << r.error();
  bool repaired = false;
  for (const auto& m : r->messages) repaired |= m.find("Repaired ") == 0;
  EXPECT_TRUE(repaired) << "the repair is reported";
  if (!have_ogr()) GTEST_SKIP() << "GDAL programs not installed";
  Scratch s;
  const std::string archive = write(s.dir / "countries.pmtiles", r->bytes);
  const double want = mercator_area(std::get<data::MultiPolygon>(*ds.features()[0].geometry).polygons[0][0]);
  for (int z = 0; z <= 3; ++z) {
    // GDAL's MVT driver reads each tile, clipped to the tile's own square.
    double got = 0;
    int tiles = 0;
    for (int x = 0; x < (1 << z); ++x)
      for (int y = 0; y < (1 << z); ++y) {
        auto bytes = archive_tile(archive, z, x, y);
        ASSERT_TRUE(bytes) << bytes.error();
        if (bytes->empty()) continue;
        ++tiles;
        const std::string path = write(s.dir / (std::to_string(z) + "-" + std::to_string(x) + "-" + std::to_string(y) + ".mvt"), *bytes);
        std::string info = run("ogrinfo -ro -q -oo Z=" + std::to_string(z) + " -oo X=" + std::to_string(x) + " -oo Y=" +
                               std::to_string(y) + " -dialect SQLite -sql \"SELECT SUM(ST_Area(geometry)) AS a, "
                               "MIN(ST_IsValid(geometry)) AS ok FROM countries\" '" + path + "'");
        // A tile holding only the buffer's overlap is empty once clipped: no sum.
        auto at = info.find("a (Real) = ");
        if (at == std::string::npos) {
          EXPECT_NE(info.find("a (String) = (null)"), std::string::npos) << z << "/" << x << "/" << y << ": " << info;
          continue;
        }
        got += std::stod(info.substr(at + 11));
        EXPECT_NE(info.find("ok (Integer) = 1"), std::string::npos) << z << "/" << x << "/" << y << ": " << info;
      }
    EXPECT_GT(tiles, 0) << "zoom " << z;
    EXPECT_NEAR(got / want, 1.0, 0.01) << "zoom " << z << ": " << got << " m² of " << want;
  }
}

// The refusal text of an export, or a marker when it went through.
std::string refusal(const std::expected<vector_export::MvtExport, std::string>& r) {
  return r ? std::string("<exported>") : r.error();
}

TEST(VectorExport, Refusals) {
  auto ds = harbours();
  EXPECT_EQ(refusal(export_mvt(ds, {}, 5, 4, "h")), "zoom range must satisfy 0 <= minZoom <= maxZoom <= 16");
  EXPECT_EQ(refusal(export_mvt(ds, {}, 0, 17, "h")), "zoom range must satisfy 0 <= minZoom <= maxZoom <= 16");
  EXPECT_EQ(refusal(export_mvt(ds, {}, 0, 1, "   ")), "source layer ID must not be empty");
  EXPECT_EQ(refusal(export_mvt(ds, {}, 0, 1, "h", true)), "export requires a complete, fully georeferenced vector layer");
  EXPECT_EQ(refusal(export_mvt(ds, {5}, 0, 1, "h")), "feature row 5 is out of range");

  auto dup = ds;
  dup.fields.push_back({"name", data::FieldType::Text, std::nullopt});
  EXPECT_EQ(refusal(export_mvt(dup, {}, 0, 1, "h")), "MVT fields must have nonempty, unique names");

  auto big = ds;
  big.features_mut()[0].attrs[1] = data::Value(int64_t(9007199254740993));
  EXPECT_EQ(refusal(export_mvt(big, {}, 0, 1, "h")), "field 'berths' contains an integer outside the exact ±2^53 range");
  big.features_mut()[0].attrs[1] = data::Value(int64_t(9007199254740992));
  EXPECT_TRUE(export_mvt(big, {}, 0, 1, "h"));
  auto nan = ds;
  nan.features_mut()[0].attrs[2] = data::Value(std::numeric_limits<double>::infinity());
  EXPECT_EQ(refusal(export_mvt(nan, {}, 0, 1, "h")), "field 'depth' contains a non-finite number");

  data::Dataset polys("p", data::GeometryKind::Polygon, {});
  polys.push_feature(data::Geometry{data::MultiPolygon{{{{{0, 0}, {120, 0}, {-120, 0}, {0, 0}}}}}}, {});
  EXPECT_EQ(refusal(export_mvt(polys, {}, 0, 1, "p")),
            "a polygon winds around the whole world; split it at the antimeridian before export");
  data::Dataset bow("p", data::GeometryKind::Polygon, {});
  bow.push_feature(data::Geometry{data::MultiPolygon{{{{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}}}}}, {});
  EXPECT_EQ(refusal(export_mvt(bow, {}, 0, 1, "p")),
            "feature 1: polygon is topologically invalid after antimeridian unwrapping; repair its rings before export");
  data::Dataset far("p", data::GeometryKind::Point, {});
  far.push_feature(data::Geometry{data::Point{10, 90.0000001}}, {});
  EXPECT_EQ(refusal(export_mvt(far, {}, 0, 1, "p")), "geometry contains a non-finite coordinate or latitude outside ±90°");
  data::Dataset none("p", data::GeometryKind::Point, {});
  none.push_feature(std::nullopt, {});
  EXPECT_EQ(refusal(export_mvt(none, {}, 0, 1, "p")), "no geometry survives clipping and quantization at the requested zooms");

  // A polygon over most of the world (no edge longer than half a world, so it is not taken across the
  // antimeridian) needs about 484 x 216 candidate tiles at zoom 9: refused before cutting.
  data::Dataset wide("p", data::GeometryKind::Polygon, {});
  wide.push_feature(data::Geometry{data::MultiPolygon{
                        {{{{-170, -60}, {0, -60}, {170, -60}, {170, 60}, {0, 60}, {-170, 60}, {-170, -60}}}}}},
                    {});
  EXPECT_EQ(refusal(export_mvt(wide, {}, 0, 9, "p")),
            "feature 1: vector export candidate extent exceeds the 10,000 tile limit; reduce the zoom range or input "
            "extent");
}

TEST(VectorExport, BudgetLimitsAreExact) {
  vector_export::ExportBudget b;
  EXPECT_TRUE(b.reserve(vector_export::kMemoryLimit - 10));
  EXPECT_TRUE(b.reserve(10));
  EXPECT_EQ(b.reserve(1).error(), vector_export::kMemoryMessage);
  EXPECT_EQ(b.release(vector_export::kMemoryLimit + 1).error(), "vector export memory budget accounting underflow");
  vector_export::ExportBudget w;
  EXPECT_TRUE(w.add_work(9999, 1));  // 10,000² = 100,000,000 exactly
  EXPECT_EQ(w.add_candidates(1, 1).error(), vector_export::kWorkMessage);
  // A ring of 10,000 points charges (10,000 + 1)² at assembly.
  data::Dataset ring("r", data::GeometryKind::Polygon, {});
  data::Ring pts;
  for (int i = 0; i < 9999; ++i) {
    double a = 2 * std::numbers::pi * i / 9999;
    pts.push_back({std::cos(a), std::sin(a)});
  }
  pts.push_back(pts.front());
  ring.push_feature(data::Geometry{data::MultiPolygon{{{pts}}}}, {});
  EXPECT_EQ(export_mvt(ring, {}, 0, 0, "r").error(), std::string("feature 1: ") + std::string(vector_export::kWorkMessage));

  data::Dataset props("p", data::GeometryKind::Point,
                      {{"name", data::FieldType::Text, std::nullopt}, {"n", data::FieldType::Integer, std::nullopt}});
  props.push_feature(data::Geometry{data::Point{1, 1}}, {data::Value("abc"), data::Value()});
  EXPECT_EQ(*vector_export::property_bytes(props, props.features()[0]), 280u);
}

}  // namespace vector_export_test
}  // namespace tolvane::tiles

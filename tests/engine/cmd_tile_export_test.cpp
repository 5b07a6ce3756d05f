// Exporting a layer as a vector-tile archive through gp.run: the file written,
// its tiles decoded back, and the layer's selection honoured; the archive
// drawn by the program as the basemap under other data.
#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"
#include "tiles/pmtiles/reader.hpp"
#include "tiles/vector/mvt.hpp"

namespace cmd_tile_export_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;
namespace tiles = tolvane::tiles;

data::Dataset cities() {
  data::Dataset ds("Städte", data::GeometryKind::Point, {{"name", data::FieldType::Text, std::nullopt},
                                                         {"pop", data::FieldType::Integer, std::nullopt}});
  ds.push_feature(data::Geometry{data::Point{13.405, 52.52}}, {data::Value("Berlin"), data::Value(int64_t{3645000})});
  ds.push_feature(data::Geometry{data::Point{2.3522, 48.8566}}, {data::Value("Paris"), data::Value(int64_t{2161000})});
  ds.push_feature(data::Geometry{data::Point{-3.7038, 40.4168}}, {data::Value("Madrid"), data::Value()});
  ds.push_feature(data::Geometry{data::Point{21.0122, 52.2297}}, {data::Value("Warszawa"), data::Value(int64_t{1790000})});
  return ds;
}

tiles::mvt::Tile archive_tile(const std::string& archive, int z, int x, int y) {
  auto slot = std::make_shared<std::promise<std::expected<std::vector<uint8_t>, std::string>>>();
  auto answer = slot->get_future();
  tiles::pmtiles::fetch_tile(
      "pmtiles:" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + "@" + archive,
      [slot](std::expected<tiles::remote::Bytes, std::string> r) { slot->set_value(std::move(r)); });
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto bytes = answer.get();
  EXPECT_TRUE(bytes) << bytes.error();
  auto tile = tiles::mvt::decode_tile(*bytes);
  EXPECT_TRUE(tile) << tile.error();
  return tile ? *tile : tiles::mvt::Tile{};
}

std::vector<std::string> names(const tiles::mvt::Tile& t) {
  std::vector<std::string> out;
  for (const auto& l : t.layers)
    for (const auto& f : l.features)
      for (const auto& [k, v] : f.properties)
        if (k == "name") out.push_back(std::get<std::string>(v));
  return out;
}

TEST(CmdTileExport, VectorLayerToPmtilesReadsBack) {
  tolvane::engine::testing::TempDir dir("tolvane-tile-export-");
  Session s(Project::create("Untitled"));
  cmd::layer::add_layer(s, cities());
  const std::string path = (dir.path / "städte.pmtiles").string();
  auto r = s.run("gp.run", {{"tool", "vectorToPmtiles"},
                            {"params", {{"input", "Städte"}, {"minZoom", 0}, {"maxZoom", 3}, {"output", path}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["file"], path);

  auto world = archive_tile(path, 0, 0, 0);
  ASSERT_EQ(world.layers.size(), 1u);
  EXPECT_EQ(world.layers[0].name, "Städte");
  EXPECT_EQ(names(world), (std::vector<std::string>{"Berlin", "Paris", "Madrid", "Warszawa"}));
  // Berlin at zoom 3 lies in tile 4/2 (x = (13.405 + 180) / 360 * 8 = 4.298, y = 2.63), with Paris
  // (4.05, 2.75) and Warszawa; Madrid (3.92, 3.02) does not.
  auto berlin = archive_tile(path, 3, 4, 2);
  ASSERT_EQ(berlin.layers.size(), 1u);
  EXPECT_EQ(names(berlin), (std::vector<std::string>{"Berlin", "Paris", "Warszawa"}));
  EXPECT_NEAR(berlin.layers[0].features[0].parts[0][0].x, 0.298 * 4096, 1.0);

  // Only the selected rows are exported, and the source-layer name is the one given.
  s.active_map_mut().layers.back().selection = {1};
  const std::string sel = (dir.path / "paris.pmtiles").string();
  r = s.run("gp.run", {{"tool", "vectorToPmtiles"},
                       {"params",
                        {{"input", "Städte"}, {"minZoom", 0}, {"maxZoom", 0}, {"sourceLayer", "cities"}, {"output", sel}}}});
  ASSERT_TRUE(r) << r.error();
  auto only = archive_tile(sel, 0, 0, 0);
  ASSERT_EQ(only.layers.size(), 1u);
  EXPECT_EQ(only.layers[0].name, "cities");
  EXPECT_EQ(names(only), (std::vector<std::string>{"Paris"}));

  // A refused export writes nothing.
  const std::string bad = (dir.path / "bad.pmtiles").string();
  r = s.run("gp.run", {{"tool", "vectorToPmtiles"},
                       {"params", {{"input", "Städte"}, {"minZoom", 0}, {"maxZoom", 17}, {"output", bad}}}});
  EXPECT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(bad));
}


std::vector<uint8_t> png_pixels(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  return rgba;
}

TEST(CmdTileExport, RasterLayerToPmtilesHoldsItsTiles) {
  if (std::system("gdal_create --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GDAL programs not installed";
  tolvane::engine::testing::TempDir dir("tolvane-raster-tiles-");
  // A red GeoTIFF over 0..90°E, 0..66.51°N: exactly tile 2/2/1 at zoom 2.
  const std::string tif = (dir.path / "rot.tif").string();
  std::string make = "gdal_create -q -of GTiff -outsize 90 60 -bands 3 -ot Byte -burn 200 -burn 30 -burn 30 "
                     "-a_srs EPSG:4326 -a_ullr 0 66.51326044311186 90 0 '" + tif + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Session s(Project::create("Untitled"));
  auto added = s.run("layer.addData", {{"path", tif}});
  ASSERT_TRUE(added) << added.error();
  const std::string out = (dir.path / "rot.pmtiles").string();
  auto r = s.run("gp.run", {{"tool", "rasterToPmtiles"},
                            {"params", {{"input", "rot"}, {"minZoom", 2}, {"maxZoom", 2}, {"output", out}}}});
  ASSERT_TRUE(r) << r.error();
  auto slot = std::make_shared<std::promise<std::expected<std::vector<uint8_t>, std::string>>>();
  auto answer = slot->get_future();
  tiles::pmtiles::fetch_tile("pmtiles:2/2/1@" + out, [slot](std::expected<tiles::remote::Bytes, std::string> b) {
    slot->set_value(std::move(b));
  });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto png = answer.get();
  ASSERT_TRUE(png) << png.error();
  auto px = png_pixels(std::string(png->begin(), png->end()));
  ASSERT_EQ(px.size(), 256u * 256 * 4);
  EXPECT_EQ(px[(128 * 256 + 128) * 4], 200);
  EXPECT_EQ(px[(128 * 256 + 128) * 4 + 3], 255);

  EXPECT_FALSE(s.run("gp.run", {{"tool", "rasterToPmtiles"},
                                {"params", {{"input", "rot"}, {"minZoom", 0}, {"maxZoom", 9}, {"output", out + "2"}}}}));
  EXPECT_FALSE(std::filesystem::exists(out + "2"));
}

TEST(CmdTileExport, ExportedArchiveIsDrawnAsABasemap) {
  tolvane::engine::testing::TempDir dir("tolvane-tile-basemap-");
  using tolvane::engine::testing::run_cli;
  using tolvane::engine::testing::slurp;
  const std::string lakes = dir.file("lakes.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "Vänern"}, "geometry": {"type": "Polygon", "coordinates":
 [[[0, 0], [40, 0], [40, 40], [0, 40], [0, 0]], [[15, 15], [15, 25], [25, 25], [25, 15], [15, 15]]]}}]})");
  const std::string ports = dir.file("ports.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "A"}, "geometry": {"type": "Point", "coordinates": [-5, -5]}},
{"type": "Feature", "properties": {"name": "B"}, "geometry": {"type": "Point", "coordinates": [45, 45]}}]})");
  const std::string archive = (dir.path / "lakes.pmtiles").string();
  auto made = run_cli({"run", "--data", lakes, "--cmd",
                       R"(gp.run={"tool": "vectorToPmtiles", "params": {"input": "lakes", "minZoom": 0, "maxZoom": 5, )"
                       R"("output": ")" + archive + R"("}})"},
                      dir.path);
  ASSERT_EQ(made.code, 0) << made.err;

  const std::string plain = (dir.path / "plain.png").string(), with = (dir.path / "with.png").string();
  auto a = run_cli({"render", ports, plain, "--width", "300", "--height", "300"}, dir.path);
  ASSERT_EQ(a.code, 0) << a.err;
  auto b = run_cli({"render", ports, with, "--basemap", archive, "--width", "300", "--height", "300"}, dir.path);
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.err.find("warning"), std::string::npos) << b.err;
  auto p = png_pixels(slurp(plain)), q = png_pixels(slurp(with));
  ASSERT_EQ(p.size(), q.size());
  size_t changed = 0;
  for (size_t i = 0; i < p.size(); i += 4)
    if (std::abs(p[i] - q[i]) + std::abs(p[i + 1] - q[i + 1]) + std::abs(p[i + 2] - q[i + 2]) > 12) ++changed;
  // The lake covers most of the view (its island and the margins stay clear).
  EXPECT_GT(changed, p.size() / 4 / 3);
  EXPECT_LT(changed, p.size() / 4 * 9 / 10);
}

}  // namespace cmd_tile_export_test

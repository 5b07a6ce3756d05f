// Rasters reaching the map from file contents: layer.addDataBytes's checks,
// the kind a file name picks, pictures without coordinates placed over the
// view, the saved default style and the notices of a new raster layer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include <nlohmann/json.hpp>

#include "data/formats/tiff/write.hpp"
#include "data/raster/raster_data.hpp"
#include "engine/cmd/raster/add.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace cmd_raster_add_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
namespace dr = tolvane::data::raster;

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += k[(n >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= uint32_t{bytes[i + 1]} << 8;
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A DEM of the Vosges (EPSG:4326) as GeoTIFF bytes.
std::vector<uint8_t> dem_tif(uint32_t w = 6, uint32_t h = 4) {
  std::vector<float> v(size_t(w) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 350.5f + 37.25f * static_cast<float>(i);
  auto r = dr::RasterData::from_cells("vosges", w, h, {v}, {6.8, 48.3, 0.05, -0.05}, data::Crs::wgs84(), std::nullopt,
                                      dr::ColourModel::grey(), "Float32");
  EXPECT_TRUE(r);
  auto bytes = data::tiff::write_geotiff(*r, 0);
  EXPECT_TRUE(bytes);
  return *bytes;
}

double merc_y(double lat) { return std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360)) * 6378137; }
double merc_x(double lon) { return lon * std::numbers::pi / 180 * 6378137; }

TEST(CmdRasterAdd, AddDataBytesChecksItsParametersInOrder) {
  struct Case {
    json params;
    std::string error;
  };
  const Case cases[] = {
      {json{{"data", "AAAA"}}, "fileName is required"},
      {json{{"fileName", 5}, {"data", "AAAA"}}, "fileName is required"},
      {json::array(), "fileName is required"},
      {json{{"fileName", "a.tif"}}, "data is required"},
      {json{{"fileName", "a.tif"}, {"data", "QUJD\nREVG"}}, "data: invalid symbol 10, offset 4"},
      {json{{"fileName", "a.tif"}, {"data", "QUI"}}, "data: invalid length"},
      {json{{"fileName", "a.tif"}, {"data", "QUI=="}}, "data: invalid length"},
      {json{{"fileName", "a.tif"}, {"data", "QUJ="}}, "data: invalid last symbol 74, offset 2"},
      {json{{"fileName", "blob.bin"}, {"data", base64({0xff, 0xfe, 0x00, 0x80})}}, "blob.bin is not a text file"},
      {json{{"fileName", "scan.png"}, {"data", ""}, {"as", "Scan"}}, R"(unknown "as": "Scan" ("scan"))"},
      {json{{"fileName", "scan.png"}, {"data", ""}, {"as", 1}}, R"(unknown "as": 1 ("scan"))"},
      {json{{"fileName", "grid.asc"}, {"data", ""}, {"as", "scan"}}, R"(grid.asc: "as": "scan" opens a TIFF, PNG or JPEG)"},
  };
  Session s(Project::create("Untitled"));
  for (const auto& c : cases) {
    auto r = s.run("layer.addDataBytes", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error) << c.params.dump();
    EXPECT_TRUE(s.active_map().layers.empty());
  }
  EXPECT_TRUE(s.undo_stack.empty());
}

TEST(CmdRasterAdd, UploadedGeoTiffIsKeptInTheProject) {
  Session s(Project::create("Untitled"));
  auto bytes = dem_tif();
  auto r = s.run("layer.addDataBytes", {{"fileName", "uploads/vosges.tif"}, {"data", base64(bytes)}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"layer", (*r)["layer"]}, {"width", 6}, {"height", 4}, {"bands", 1}}));
  const auto& l = s.active_map().layers.at(0);
  EXPECT_EQ(l.name, "vosges");
  ASSERT_TRUE(l.raster);
  EXPECT_EQ(l.raster->file_name, "uploads/vosges.tif");
  ASSERT_TRUE(l.raster->embedded);
  EXPECT_EQ(*l.raster->embedded, bytes);
  EXPECT_FALSE(l.raster->path);
  // Text under a name of no raster kind goes to the text adder.
  auto csv = std::string("name,lon,lat\nCol de la Schlucht,7.02,48.06\n");
  auto t = s.run("layer.addDataBytes", {{"fileName", "cols.csv"},
                                        {"data", base64(std::vector<uint8_t>(csv.begin(), csv.end()))},
                                        {"x", "lon"},
                                        {"y", "lat"}});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(s.active_map().layers.at(0).dataset.size(), 1u);
}

TEST(CmdRasterAdd, AScanIsPlacedOverTheCurrentView) {
  Session s(Project::create("Untitled"));
  // A view showing longitudes -10..10 and latitudes 40..60 exactly.
  s.viewport_width = 1000;
  const double res = (merc_x(10) - merc_x(-10)) / 1000;
  s.viewport_height = (merc_y(60) - merc_y(40)) / res;
  s.active_map_mut().camera.center = {0, (merc_y(60) + merc_y(40)) / 2};
  s.active_map_mut().camera.res = res;
  // A 1000 x 500 picture: phi 50, c = cos 50; its aspect width 0.9 x 20 x 2 / c
  // exceeds 18, so it is 18 wide and 18 x 0.5 x c high.
  auto r = dr::RasterData::from_cells("scan", 1000, 500, {std::vector<float>(500000, 7)}, {0, 0, 1, -1},
                                      data::Crs::wgs84(), std::nullopt, dr::ColourModel::grey(), "UInt8");
  ASSERT_TRUE(r);
  auto unplaced = dr::RasterData::to_unreferenced(std::move(*r));
  ASSERT_TRUE(unplaced);
  auto added = cmd::raster::add_raster_layer(s, "scan", map::RasterLayer::from_raster_data(std::move(*unplaced), "scan.png"));
  ASSERT_TRUE(added) << added.error();
  const double c = std::cos(50 * std::numbers::pi / 180), bh = 18 * 0.5 * c;
  ASSERT_TRUE(added->contains("placedOver"));
  const json& box = (*added)["placedOver"];
  EXPECT_NEAR(box[0].get<double>(), -9, 1e-6);
  EXPECT_NEAR(box[1].get<double>(), 50 - bh / 2, 1e-6);
  EXPECT_NEAR(box[2].get<double>(), 9, 1e-6);
  EXPECT_NEAR(box[3].get<double>(), 50 + bh / 2, 1e-6);
  EXPECT_EQ((*added)["georeferenced"], false);
  EXPECT_EQ((*added)["note"], "it has no coordinates, so it is drawn over the current view until it is georeferenced");
  EXPECT_EQ(s.notices.back().text,
            "scan: it has no coordinates, so it is drawn over the current view until it is georeferenced");
  const auto& l = s.active_map().layers.at(0);
  ASSERT_TRUE(l.raster->placement);
  EXPECT_NEAR((*l.raster->placement)[0], -9, 1e-6);
  EXPECT_NEAR(l.raster->data->bounds[3], 50 + bh / 2, 1e-6);
}

TEST(CmdRasterAdd, SavedDefaultStyleAppliesOnlyToUntouchedGreyStretches) {
  Session s(Project::create("Untitled"));
  s.default_raster_style.invert = true;
  auto r = s.run("layer.addDataBytes", {{"fileName", "a.tif"}, {"data", base64(dem_tif())}});
  ASSERT_TRUE(r) << r.error();
  const auto& style = s.active_map().layers.at(0).raster->style;
  EXPECT_TRUE(std::get<map::StretchRenderer>(style.renderer.v).invert);
  // Names repeat as "a (2)"; the first layer fitted the view, the second leaves it.
  const auto camera = s.active_map().camera;
  ASSERT_TRUE(s.run("layer.addDataBytes", {{"fileName", "A.tif"}, {"data", base64(dem_tif(3, 3))}}));
  EXPECT_EQ(s.active_map().layers.at(0).name, "A (2)");
  EXPECT_EQ(s.active_map().camera.center, camera.center);
  EXPECT_EQ(s.active_map().camera.res, camera.res);
}

// An uploaded raster travels inside the saved project and opens from it.
TEST(RasterAdd, UploadedRasterIsSavedWithItsBytesAndOpensAgain) {
  Session s(Project::create("Untitled"));
  const auto bytes = dem_tif();
  ASSERT_TRUE(s.run("layer.addDataBytes", {{"fileName", "vosges.tif"}, {"data", base64(bytes)}}));
  const auto path = std::filesystem::temp_directory_path() / "tolvane-raster-upload-saved.tolv";
  std::filesystem::remove(path);
  auto saved = s.run("project.saveAs", {{"path", path.string()}});
  ASSERT_TRUE(saved) << saved.error();
  Session t(Project::create("Other"));
  auto opened = t.run("project.open", {{"path", path.string()}});
  std::filesystem::remove(path);
  ASSERT_TRUE(opened) << opened.error();
  const auto& l = t.active_map().layers.at(0);
  ASSERT_TRUE(l.raster && l.raster->embedded && l.raster->data) << l.raster->load_error.value_or("");
  EXPECT_EQ(*l.raster->embedded, bytes);
  EXPECT_EQ(l.raster->file_name, "vosges.tif");
  EXPECT_EQ(l.raster->data->width, 6u);
  EXPECT_EQ(l.raster->style, s.active_map().layers.at(0).raster->style);
}

}  // namespace cmd_raster_add_test

// Raster layers in saved projects: a styled DEM made by gdal_translate saved,
// opened in a new session and drawn to the same pixels; a raster whose file
// went missing stays in the project with its error until it is repaired; raster
// files taken into map files; reading notes of many rasters grouped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alps_dem.hpp"
#include "engine/cmd/items/save.hpp"
#include "engine/cmd/raster/notes.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "temp_dir.hpp"

namespace raster_project_test {

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
using tolvane::engine::testing::TempDir;

bool have_gdal() { return std::system("gdal_translate --version > /dev/null 2>&1") == 0; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path make_dem(const fs::path& dir) { return tolvane::testing::alps_dem(dir, true); }

map::RasterStyle inverted_grey() {
  map::RasterStyle st;
  st.renderer.v = map::StretchRenderer{0, map::Ramp::gray(), true};
  st.stretch.kind = map::Stretch::Kind::Custom;
  st.stretch.min = 400;
  st.stretch.max = 3200;
  st.mask.values = {1610};
  return st;
}

struct Frame {
  render::RenderView view;
  std::vector<uint8_t> rgba;  // width x height x 4
};

Frame draw(Session& s) {
  Frame f;
  f.view = cmd::share::export_view(s, 640, 480, 96);
  auto r = render::render_map(s.active_map_mut(), f.view, false, false, false);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return f;
  const auto& px = r->canvas.pixmap();
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      auto c = px.pixel(x, y);
      f.rgba.insert(f.rgba.end(), {c.r, c.g, c.b, c.a});
    }
  return f;
}

// The pixel at a cell centre of the DEM.
const uint8_t* cell_pixel(const Frame& f, int col, int row) {
  const double lon = 6.0 + (col + 0.5) * 0.25, lat = 47.0 - (row + 0.5) * 0.25;
  const double mx = lon * std::numbers::pi / 180 * 6378137;
  const double my = std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360)) * 6378137;
  const int x = static_cast<int>((mx - f.view.center_x) / f.view.resolution + f.view.width / 2);
  const int y = static_cast<int>(f.view.height / 2 - (my - f.view.center_y) / f.view.resolution);
  EXPECT_TRUE(x >= 0 && x < 640 && y >= 0 && y < 480) << col << "," << row;
  return &f.rgba[(static_cast<size_t>(std::clamp(y, 0, 479)) * 640 + std::clamp(x, 0, 639)) * 4];
}

json raster_record(const fs::path& project) {
  auto j = json::parse(slurp(project));
  return j["maps"][0]["layers"][0]["raster"];
}

TEST(RasterProject, StyledDemOpensInANewSessionAndDrawsTheSamePixels) {
  if (!have_gdal()) GTEST_SKIP() << "gdal_translate is not installed";
  TempDir dir("tolvane-raster-project-");
  const fs::path tif = make_dem(dir.path);
  Session s(Project::create("Alpes"));
  auto added = s.run("layer.addData", {{"path", tif.string()}});
  ASSERT_TRUE(added) << added.error();
  s.project.maps[0].layers[0].raster->style = inverted_grey();
  const Frame before = draw(s);
  const fs::path project = dir.path / "alpes.tolv";
  ASSERT_TRUE(s.run("project.saveAs", {{"path", project.string()}}));

  // The record as written, key for key, with the path relative to the project.
  const std::string text = slurp(project);
  const std::string want =
      R"("raster":{"path":"./dem.tif","file_name":null,"style":{"renderer":{"Stretch":{"band":0,"ramp":{"Matplotlib":"gray"},)"
      R"("invert":true}},"stretch":{"Custom":{"min":400.0,"max":3200.0}},"dra":false,"resampling":"Nearest",)"
      R"("brightness":0.0,"contrast":0.0,"gamma":1.0,"rotation":0.0,"mask":{"values":[1610.0],"inside":false}}})";
  EXPECT_NE(text.find(want), std::string::npos) << text.substr(text.find("\"raster\""), 600);

  Session t(Project::create("Other"));
  auto opened = t.run("project.open", {{"path", project.string()}});
  ASSERT_TRUE(opened) << opened.error();
  const auto& layer = t.project.maps[0].layers.at(0);
  ASSERT_TRUE(layer.raster && layer.raster->data) << layer.raster->load_error.value_or("");
  EXPECT_EQ(layer.raster->style, inverted_grey());
  EXPECT_EQ(*layer.raster->path, fs::absolute(tif).string());
  const Frame after = draw(t);
  ASSERT_EQ(after.rgba.size(), before.rgba.size());
  EXPECT_TRUE(after.rgba == before.rgba);

  // Hand arithmetic: 420 m is 20/2800 up the range, inverted 0.9929 of white;
  // 3220 m is past the top, inverted black; 1610 m is masked and shows the map.
  const uint8_t* west = cell_pixel(after, 0, 2);
  EXPECT_NEAR(west[0], 253, 2);
  EXPECT_EQ(west[0], west[1]);
  EXPECT_EQ(west[1], west[2]);
  const uint8_t* east = cell_pixel(after, 7, 2);
  EXPECT_LE(east[0], 2);
  const uint8_t* masked = cell_pixel(after, 3, 1);
  const uint8_t* beside = cell_pixel(after, 3, 2);  // 1620 m: grey 255 * (1 - 1220/2800) = 144
  EXPECT_NEAR(beside[0], 144, 2);
  EXPECT_FALSE(masked[0] == masked[1] && masked[1] == masked[2] && std::abs(masked[0] - 144) < 8);

  // Opening and saving again changes nothing.
  ASSERT_TRUE(t.run("project.save", json::object()));
  EXPECT_EQ(slurp(project), text);
}

TEST(RasterProject, MissingRasterStaysWithItsErrorUntilRepaired) {
  if (!have_gdal()) GTEST_SKIP() << "gdal_translate is not installed";
  TempDir dir("tolvane-raster-missing-");
  const fs::path tif = make_dem(dir.path);
  const fs::path project = dir.path / "alpes.tolv";
  {
    Session s(Project::create("Alpes"));
    ASSERT_TRUE(s.run("layer.addData", {{"path", tif.string()}}));
    s.project.maps[0].layers[0].raster->style = inverted_grey();
    ASSERT_TRUE(s.run("project.saveAs", {{"path", project.string()}}));
  }
  const std::string saved = slurp(project);
  fs::create_directories(dir.path / "moved");
  fs::rename(tif, dir.path / "moved" / "dem.tif");

  Session t(Project::create("Other"));
  auto opened = t.run("project.open", {{"path", project.string()}});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(t.project.maps[0].layers.size(), 1u);
  const auto& layer = t.project.maps[0].layers[0];
  ASSERT_TRUE(layer.raster);
  EXPECT_FALSE(layer.raster->data);
  ASSERT_TRUE(layer.raster->load_error);
  bool told = false;
  for (const auto& n : t.notices) told = told || n.text == "dem: " + *layer.raster->load_error;
  EXPECT_TRUE(told) << *layer.raster->load_error;
  // The system's words alone ("No such file or directory") don't say which file.
  EXPECT_EQ(layer.raster->load_error->rfind(tif.string() + ": i/o: ", 0), 0u) << *layer.raster->load_error;
  auto info = t.run("info.project", json::object());
  ASSERT_TRUE(info) << info.error();
  const json& entry = (*info)["layers"][0];
  EXPECT_EQ(entry["missing"], true) << entry.dump();
  EXPECT_TRUE(entry["size"].is_null());
  EXPECT_EQ(entry["renderer"], "Stretch");
  EXPECT_TRUE(draw(t).rgba.size() == 640u * 480 * 4);  // drawn without it

  // Saved again, the layer keeps its record.
  const fs::path again = dir.path / "again.tolv";
  ASSERT_TRUE(t.run("project.saveAs", {{"path", again.string()}}));
  EXPECT_EQ(raster_record(again), raster_record(project));
  EXPECT_EQ(slurp(project), saved);

  // Repairs that don't fit the style are refused and change nothing.
  const std::string moved = (dir.path / "moved" / "dem.tif").string();
  // (A failed command puts the project back, so the layer is looked up each time.)
  t.project.maps[0].layers[0].raster->style.renderer.v = map::RgbRenderer{0, 1, 2};
  auto r = t.run("layer.repairSource", {{"path", moved}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), moved + " has 1 band(s); the layer's style draws band 3: choose a raster with at least 3 bands");
  t.project.maps[0].layers[0].raster->style.renderer.v = map::ColormapRenderer{};
  r = t.run("layer.repairSource", {{"path", moved}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), moved + " has no color palette; the layer's Colormap style uses the file's palette: choose a "
                               "raster with a color palette");
  EXPECT_FALSE(t.project.maps[0].layers[0].raster->data);

  t.project.maps[0].layers[0].raster->style = inverted_grey();
  r = t.run("layer.repairSource", {{"path", moved}});
  ASSERT_TRUE(r) << r.error();
  const auto& fixed = *t.project.maps[0].layers[0].raster;
  ASSERT_TRUE(fixed.data);
  EXPECT_FALSE(fixed.load_error);
  EXPECT_EQ(fixed.path, moved);
  EXPECT_EQ(fixed.style, inverted_grey());
  EXPECT_NEAR(cell_pixel(draw(t), 0, 2)[0], 253, 2);
}

TEST(RasterProject, UploadedAndTakenInRastersTravelInsideTheFile) {
  if (!have_gdal()) GTEST_SKIP() << "gdal_translate is not installed";
  TempDir dir("tolvane-raster-embedded-");
  const fs::path tif = make_dem(dir.path);
  const std::string bytes = slurp(tif);
  Session s(Project::create("Alpes"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", tif.string()}}));
  const uint32_t id = s.project.maps[0].layers[0].id;

  // A map file carries the raster's bytes instead of its path.
  uint64_t budget = cmd::items::kRasterFileBudget;
  auto copy = cmd::items::embed_raster_file(s.project.maps[0].layers[0], budget);
  ASSERT_TRUE(copy.raster->embedded);
  EXPECT_EQ(std::string(copy.raster->embedded->begin(), copy.raster->embedded->end()), bytes);
  EXPECT_EQ(copy.raster->file_name, "dem.tif");
  EXPECT_FALSE(copy.raster->path);
  EXPECT_EQ(budget, cmd::items::kRasterFileBudget - bytes.size());
  EXPECT_EQ(s.project.maps[0].layers[0].raster->path, fs::absolute(tif).string());  // the project keeps its path
  uint64_t small = bytes.size() - 1;
  auto kept = cmd::items::embed_raster_file(s.project.maps[0].layers[0], small);
  EXPECT_FALSE(kept.raster->embedded);
  EXPECT_EQ(kept.raster->path, fs::absolute(tif).string());
  EXPECT_EQ(small, bytes.size() - 1);

  auto item = cmd::items::save_item(s, "map", json::object());
  ASSERT_TRUE(item) << item.error();
  EXPECT_NE(item->find(R"("raster":{"path":null,"file_name":"dem.tif","embedded":")"), std::string::npos);

  // A project package opens with the raster read from its kept bytes, even
  // with the file gone.
  const fs::path package = dir.path / "alpes.tolvpkg";
  auto packed = s.run("project.package", {{"path", package.string()}});
  ASSERT_TRUE(packed) << packed.error();
  fs::remove(tif);
  Session t(Project::create("Other"));
  auto opened = t.run("project.open", {{"path", package.string()}});
  ASSERT_TRUE(opened) << opened.error();
  const auto* layer = t.project.maps[0].layer_by_id(id);
  ASSERT_TRUE(layer && layer->raster);
  ASSERT_TRUE(layer->raster->data) << layer->raster->load_error.value_or("");
  EXPECT_EQ(layer->raster->data->width, 8u);
  EXPECT_EQ(layer->raster->file_name, "dem.tif");
}

TEST(RasterProject, NotesOfManyRastersAreGrouped) {
  const std::string rounded = " values were rounded as the file was read: pixels are held as 32-bit floats, exact for whole "
                              "numbers up to 16,777,216 and to about 7 significant digits";
  struct Case {
    std::vector<std::pair<std::string, std::string>> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{{"dem1", "3" + rounded}, {"dem2", "7" + rounded}, {"dem3", "12" + rounded}, {"dem4", "4" + rounded},
        {"dem5", "9" + rounded}},
       {"5 rasters (dem1, dem2, dem3, \u2026), each: 3\u201312" + rounded}},
      {{{"dem1", "3" + rounded}, {"dem2", "7" + rounded}, {"dem3", "12" + rounded}},
       {"dem1: 3" + rounded, "dem2: 7" + rounded, "dem3: 12" + rounded}},
      {{{"a", "no palette"}, {"b", "no palette"}}, {"2 rasters (a, b): no palette"}},
      {{{"a", "band 007 skipped"}, {"b", "band 007 skipped"}}, {"2 rasters (a, b): band 7 skipped"}},
      {{{"a", "band 007 skipped"}}, {"a: band 7 skipped"}},
      {{{"a", "tile 1 of 9"}, {"b", "tile 2 of 9"}, {"c", "tile 1 of 9"}, {"d", "tile 2 of 9"}},
       {"4 rasters (a, b, c, \u2026), each: tile 1\u20132 of 9"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Session s(Project::create("Notes"));
    const size_t before = s.notices.size();
    cmd::raster::report_grouped_notes(s, c.in);
    std::vector<std::string> got;
    for (size_t i = before; i < s.notices.size(); ++i) got.push_back(s.notices[i].text);
    EXPECT_EQ(got, c.out);
  }
}

}  // namespace raster_project_test

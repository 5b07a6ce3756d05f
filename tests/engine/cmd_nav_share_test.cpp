// Fitting the view, stepping through it, and the export view and picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"

namespace cmd_nav_share_test {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kCities = TOLVANE_FIXTURES "/cities.geojson";

TEST(CmdNav, ZoomFullFitsVisibleDataElseTheWorld) {
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("map.zoomFull", nullptr));
  ASSERT_EQ(s.project.maps.size(), 1u);  // made on demand
  auto world = s.run("map.extent", nullptr);
  ASSERT_TRUE(world) << world.error();
  EXPECT_LE((*world)["extent"][0].get<double>(), -170.0);

  ASSERT_TRUE(s.run("layer.addData", {{"path", kCities}}));
  ASSERT_TRUE(s.run("map.zoomWorld", nullptr));
  ASSERT_TRUE(s.run("map.zoomFull", nullptr));
  auto e = s.run("map.extent", nullptr);
  ASSERT_TRUE(e);
  auto box = (*e)["extent"];
  // The four points span lon -60..60, lat -40..40; the view holds them with a margin.
  EXPECT_LT(box[0].get<double>(), -60);
  EXPECT_GT(box[2].get<double>(), 60);
  EXPECT_LT(box[1].get<double>(), -40);
  EXPECT_GT(box[3].get<double>(), 40);
  EXPECT_GT(box[0].get<double>(), -120);  // not the world box

  // Hidden layers do not count.
  ASSERT_TRUE(s.run("layer.visibility", {{"visible", false}}));
  ASSERT_TRUE(s.run("map.zoomFull", nullptr));
  auto hidden = s.run("map.extent", nullptr);
  EXPECT_LE((*hidden)["extent"][0].get<double>(), -170.0);
}

TEST(CmdNav, ZoomToExtentChecksItsBoxAndHistorySteps) {
  Session s(Project::create("Untitled"));
  const std::string err = "extent is [minLon, minLat, maxLon, maxLat], west before east and south before north";
  for (json bad : {json(nullptr), json::array({1, 2, 3}), json::array({10, 0, 5, 5}), json::array({0, 5, 10, 5}),
                   json::array({0, 0, 200, 5}), json::array({"0", 0, 1, 1})}) {
    auto r = s.run("map.zoomToExtent", {{"extent", bad}});
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error(), err);
  }
  ASSERT_TRUE(s.run("map.zoomToExtent", {{"extent", {0, 0, 10, 10}}}));
  const auto first = s.active_map().camera;
  ASSERT_TRUE(s.run("map.zoomWorld", nullptr));
  ASSERT_TRUE(s.run("map.prevExtent", nullptr));
  EXPECT_EQ(s.active_map().camera, first);
  ASSERT_TRUE(s.run("map.nextExtent", nullptr));
  auto none = s.run("map.nextExtent", nullptr);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("no next extent"), std::string::npos);
}

TEST(CmdShare, ExportViewSizeRatioAndResolution) {
  Session s(Project::create("Untitled"));
  s.viewport_width = 1600;
  s.viewport_height = 900;
  s.active_map_mut().camera.res = 1000;
  const double res = 1000;
  struct Case {
    std::optional<double> w, h, dpi;
    double want_w, want_h, want_ratio, want_res_factor;
  } cases[] = {
      {{}, {}, {}, 1600, 900, 1, 1},
      {10, {}, {}, 16, 900, 1, 100},  // 1600/16 wider than 900/900
      {100000, {}, {}, 8000, 900, 1, 1},
      {800, {}, {}, 800, 900, 1, 2},
      {{}, {}, 1000, 1600, 900, 6, 1},
      {{}, {}, 10, 1600, 900, 0.5, 1},
      {{}, {}, 192, 1600, 900, 2, 1},
  };
  for (const auto& c : cases) {
    auto v = cmd::share::export_view(s, c.w, c.h, c.dpi);
    EXPECT_EQ(v.width, c.want_w);
    EXPECT_EQ(v.height, c.want_h);
    EXPECT_DOUBLE_EQ(v.pixel_ratio, c.want_ratio);
    EXPECT_DOUBLE_EQ(v.resolution, res * c.want_res_factor);
  }
  s.active_map_mut().camera.res = 30000;
  EXPECT_EQ(cmd::share::export_view(s, 10, {}, {}).resolution, 160000);  // 3e6 stops at the limit
}

TEST(CmdShare, ExportMapWritesWholeFilesAndReportsThem) {
  auto dir = fs::temp_directory_path() / ("tolvane-cmd-share-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", kCities}}));
  for (const char* name : {"m.png", "m.PDF", "m.svg"}) {
    auto path = (dir / name).string();
    auto r = s.run("share.exportMap", {{"path", path}, {"width", 320}, {"height", 200}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["path"], path);
    EXPECT_EQ((*r)["bytes"].get<uint64_t>(), fs::file_size(path));
    EXPECT_EQ(s.notices.back().text, "Exported " + path);
  }
  std::ifstream pdf(dir / "m.PDF", std::ios::binary);
  std::string head(5, '\0');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");

  EXPECT_EQ(s.run("share.exportMap", json::object()).error(), "path is required");
  auto missing_dir = (dir / "no" / "such" / "m.png").string();
  auto bad = s.run("share.exportMap", {{"path", missing_dir}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind(missing_dir, 0), 0u) << bad.error();
  EXPECT_FALSE(fs::exists(missing_dir));
  fs::remove_all(dir);
}

}  // namespace cmd_nav_share_test

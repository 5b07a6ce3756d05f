// The Ambrel runner through the session: locating it, its tools in the tool
// listing, a tool run through gp.run whose output comes back as a layer in
// longitude/latitude, and installing and removing it from a release served
// on loopback, checked against its published SHA-256.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ambrel/fake_runner.hpp"
#include "ambrel/install.hpp"
#include "analysis/registry.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/session.hpp"
#include "tiles/http_server.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace fs = std::filesystem;
namespace fake = tolvane::ambrel::fake;

std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct AmbrelSession : ::testing::Test {
  fake::Scratch dir{"tolvane-cmd-ambrel-"};
  void SetUp() override {
    ::setenv("TOLVANE_APP_DATA_DIR", (dir.path / "appdata").c_str(), 1);
    ::setenv("FAKE_AMBREL_LOG", (dir.path / "runs.jsonl").c_str(), 1);
    fake::reset_runner();
    tolvane::analysis::refresh_provider("ambrel");
  }
  void TearDown() override {
    fake::reset_runner();
    tolvane::analysis::refresh_provider("ambrel");
    for (const char* v : {"TOLVANE_APP_DATA_DIR", "FAKE_AMBREL_LOG", "TOLVANE_AMBREL_RELEASE_URL"}) ::unsetenv(v);
  }
  std::vector<json> runs() const {
    std::vector<json> out;
    std::ifstream in(dir.path / "runs.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

constexpr const char* kSwissPlaces = R"({"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"name": "Zürich", "kanton": "ZH"}, "geometry": {"type": "Point", "coordinates": [8.5417, 47.3769]}},
 {"type": "Feature", "properties": {"name": "Genève", "kanton": "GE"}, "geometry": {"type": "Point", "coordinates": [6.1432, 46.2044]}},
 {"type": "Feature", "properties": {"name": "Lugano", "kanton": "TI"}, "geometry": {"type": "Point", "coordinates": [8.9511, 46.0037]}},
 {"type": "Feature", "properties": {"name": "Sankt Moritz", "kanton": "GR"}, "geometry": {"type": "Point", "coordinates": [9.8355, 46.4908]}}]})";

// cs2cs's answer for one point of UTM zone 32 north, either way.
std::pair<double, double> cs2cs(double a, double b, bool inverse) {
  std::string from = "+proj=longlat +datum=WGS84", to = "+proj=utm +zone=32 +datum=WGS84";
  if (inverse) std::swap(from, to);
  auto text = command_output(fmt::format("echo '{:.6f} {:.6f}' | cs2cs -f %.9f {} +to {}", a, b, from, to));
  double x = 0, y = 0;
  std::istringstream(text) >> x >> y;
  return {x, y};
}

TEST_F(AmbrelSession, ALocatedRunnersToolRunsThroughGpRunAndComesBackInLongitudeLatitude) {
  Session s(Project::create("Untitled"));
  auto status = s.run("gp.ambrel", json::object());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["available"], false);
  EXPECT_EQ((*status)["path"], nullptr);
  EXPECT_EQ((*status)["tools"], 0);

  auto runner = fake::write_program(dir.path / "bin" / "ambrel", fake::fake_runner_script());
  auto located = s.run("gp.setAmbrel", {{"path", "  " + runner + " "}});
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(*located, (json{{"supported", true}, {"web", false}, {"available", true}, {"installed", false},
                            {"path", runner}, {"version", "ambrel-cli 1.4.0"}, {"tools", 6},
                            {"download", tolvane::ambrel::kReleasePage}}));

  auto listing = s.run("gp.tools", json::object());
  ASSERT_TRUE(listing);
  json shift;
  for (const auto& t : *listing)
    if (t["id"] == "ambrel:shift") shift = t;
  EXPECT_EQ(shift["name"], "Shift Features");
  EXPECT_EQ(shift["toolbox"], "Ambrel › Vector › Geometry");
  const auto* tool = tolvane::analysis::find_tool("ambrel:shift");
  ASSERT_NE(tool, nullptr);
  EXPECT_TRUE(cmd::gp::is_ambrel_tool(*tool));
  EXPECT_FALSE(cmd::gp::is_ambrel_tool(*tolvane::analysis::find_tool("buffer")));

  auto added = s.run("layer.addData", {{"path", dir.file("swiss_places.geojson", kSwissPlaces)}});
  ASSERT_TRUE(added) << added.error();
  auto ran = s.run("gp.run", {{"tool", "ambrel:shift"}, {"params", {{"input", "swiss_places"}, {"distance", "1000"}}}});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ((*ran)["layers"].size(), 1u);
  const Layer* out = s.active_map().layer_by_id((*ran)["layers"][0].get<uint32_t>());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->name, "Shift Features");
  ASSERT_EQ(out->dataset.size(), 4u);
  const auto& ds = out->dataset;
  auto name_field = ds.field_index("name"), crs_field = ds.field_index("crs_in"), east_field = ds.field_index("easting"),
       north_field = ds.field_index("northing");
  ASSERT_TRUE(name_field && crs_field && east_field && north_field);
  const std::pair<const char*, std::pair<double, double>> places[] = {
      {"Zürich", {8.5417, 47.3769}}, {"Genève", {6.1432, 46.2044}}, {"Lugano", {8.9511, 46.0037}},
      {"Sankt Moritz", {9.8355, 46.4908}}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& f = ds.features()[i];
    ASSERT_NE(f.attrs[*name_field].as_text(), nullptr);
    EXPECT_EQ(*f.attrs[*name_field].as_text(), places[i].first);
    // The runner got UTM zone 32 north, the system chosen for data around 8° E.
    ASSERT_NE(f.attrs[*crs_field].as_text(), nullptr);
    EXPECT_EQ(*f.attrs[*crs_field].as_text(), "urn:ogc:def:crs:EPSG::32632");
    auto [e, n] = cs2cs(places[i].second.first, places[i].second.second, false);
    EXPECT_NEAR(f.attrs[*east_field].is_number().value_or(0), e, 1e-3);
    EXPECT_NEAR(f.attrs[*north_field].is_number().value_or(0), n, 1e-3);
    auto [lon, lat] = cs2cs(e + 1000, n, true);
    const auto& p = std::get<tolvane::data::Point>(*f.geometry);
    EXPECT_NEAR(p.x, lon, 1e-7);
    EXPECT_NEAR(p.y, lat, 1e-7);
  }

  // The default distance passes nothing; the work folder is gone after each run.
  ASSERT_TRUE(s.run("gp.run", {{"tool", "ambrel:shift"}, {"params", {{"input", "swiss_places"}, {"distance", "5.0"}}}}));
  auto logged = runs();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["opts"]["distance"], "1000");
  EXPECT_FALSE(logged[1]["opts"].contains("distance"));
  std::string input = logged[0]["opts"]["input"];
  EXPECT_TRUE(input.ends_with("/in0-swiss_places.geojson")) << input;
  std::string cwd = logged[0]["cwd"];
  EXPECT_EQ(fs::path(input).parent_path(), fs::path(cwd));
  EXPECT_TRUE(fs::path(cwd).filename().string().starts_with("tolvane-gp-"));
  EXPECT_FALSE(fs::exists(cwd));

  auto failed = s.run("gp.run", {{"tool", "ambrel:fail"}, {"params", json::object()}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Fail: problem 1\nproblem 2\n")) << failed.error();
  ASSERT_EQ(s.project.gp_history.size(), 3u);
  EXPECT_EQ(json::parse(s.project.gp_history[2].stored)["ok"], false);

  auto text = s.run("gp.setAmbrel", {{"path", dir.file("notes.txt", "ambrel-cli")}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), (dir.path / "notes.txt").string() + " is not a Ambrel runner");
  auto cleared = s.run("gp.setAmbrel", {{"path", "   "}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["available"], false);
  EXPECT_EQ((*cleared)["tools"], 0);
}

TEST_F(AmbrelSession, ARasterOnDiskIsPassedByPathAndTheRasterOutputBecomesALayer) {
  // A small elevation grid above Zürich, made a GeoTIFF by gdal_translate.
  auto grid = dir.file("uetliberg.asc",
                       "ncols 4\nnrows 3\nxllcorner 8.4900\nyllcorner 47.3490\ncellsize 0.001\nNODATA_value -9999\n"
                       "852 860 869 871\n848 855 862 866\n841 850 857 861\n");
  auto tif = (dir.path / "uetliberg.tif").string();
  ASSERT_EQ(std::system(fmt::format("gdal_translate -q -of GTiff '{}' '{}'", grid, tif).c_str()), 0);
  Session s(Project::create("Untitled"));
  ASSERT_TRUE(s.run("gp.setAmbrel", {{"path", fake::write_program(dir.path / "bin" / "ambrel", fake::fake_runner_script())}}));
  auto added = s.run("layer.addData", {{"path", tif}});
  ASSERT_TRUE(added) << added.error();
  auto ran = s.run("gp.run", {{"tool", "ambrel:slope"}, {"params", {{"dem", "uetliberg"}}}});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ((*ran)["layers"].size(), 1u) << ran->dump();
  const Layer* out = s.active_map().layer_by_id((*ran)["layers"][0].get<uint32_t>());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->name, "Slope");
  ASSERT_TRUE(out->raster && out->raster->data);
  EXPECT_EQ(out->raster->data->width, 4u);
  EXPECT_EQ(out->raster->data->height, 3u);
  EXPECT_NEAR(out->raster->data->bounds[0], 8.49, 1e-9);
  EXPECT_NEAR(out->raster->data->bounds[3], 47.352, 1e-9);
  auto logged = runs();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["opts"]["dem"], tif);  // read where it is, not copied
}

TEST_F(AmbrelSession, InstallingChecksThePublishedDigestAndUninstallingRemovesTheRunner) {
  const std::string target(tolvane::ambrel::target_name());
  const std::string asset = "ambrel-1.2.0-" + target + ".tar.gz";
  auto script = dir.file("payload/ambrel", fake::fake_runner_script());
  auto archive = dir.path / "release.tar.gz";
  auto made = command_output(fmt::format(
      "python3 -c \"import tarfile,sys; t=tarfile.open(sys.argv[1],'w:gz'); i=t.gettarinfo(sys.argv[2],"
      "'ambrel-1.2.0/bin/ambrel'); i.mode=0o755; t.addfile(i,open(sys.argv[2],'rb')); t.close(); print('ok')\" '{}' '{}'",
      archive.string(), script));
  ASSERT_EQ(made, "ok\n");
  std::string bytes = read_all(archive);
  std::string digest = command_output("sha256sum '" + archive.string() + "'").substr(0, 64);
  ASSERT_EQ(digest.size(), 64u);

  std::string published = "0000000000000000000000000000000000000000000000000000000000000000  " + asset + "\n";
  tolvane::tiles::test::HttpServer server([&](const tolvane::tiles::test::HttpRequest& r) {
    tolvane::tiles::test::HttpResponse res;
    if (r.path == "/release") {
      res.body = json{{"tag_name", "1.2.0"},
                      {"assets", {{{"name", asset + ".sha256"}, {"browser_download_url", server.url("/sum")}},
                                  {{"name", asset}, {"browser_download_url", server.url("/archive")}}}}}
                     .dump();
    } else if (r.path == "/sum") {
      res.body = published;
    } else if (r.path == "/archive") {
      res.body = bytes;
    } else {
      res.status = 404;
    }
    return res;
  });
  ::setenv("TOLVANE_AMBREL_RELEASE_URL", server.url("/release").c_str(), 1);
  Session s(Project::create("Untitled"));
  const fs::path folder = dir.path / "appdata" / "ambrel";

  auto refused = s.run("gp.installAmbrel", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), asset + ": the download doesn't match its published checksum");
  EXPECT_FALSE(fs::exists(folder));

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  published = upper + "  " + asset + "\n";
  auto installed = s.run("gp.installAmbrel", json::object());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["path"], (folder / "ambrel").string());
  EXPECT_EQ((*installed)["status"]["installed"], true);
  EXPECT_EQ((*installed)["status"]["version"], "ambrel-cli 1.4.0");
  EXPECT_EQ((*installed)["status"]["tools"], 6);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  auto removed = s.run("gp.uninstallAmbrel", json::object());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["available"], false);
  EXPECT_EQ((*removed)["tools"], 0);
  EXPECT_FALSE(fs::exists(folder));
  auto again = s.run("gp.uninstallAmbrel", json::object());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the Ambrel runner isn't installed");
}

}  // namespace

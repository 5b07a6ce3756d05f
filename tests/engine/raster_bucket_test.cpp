// Raster layers whose file lies in a storage bucket ("s3://"): a project that
// names one downloads it in the background when it opens, and the settled
// drawing waits for it; the bucket is a loopback server answering S3-style
// object paths, reached through a storage connection to that endpoint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "alps_dem.hpp"
#include "data/s3/registry.hpp"
#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "render/render_view.hpp"
#include "temp_dir.hpp"
#include "tiles/http_server.hpp"
#include "tiles/remote/range_fetcher.hpp"

namespace raster_bucket_test {

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;
using tolvane::engine::testing::TempDir;
using tolvane::tiles::test::HttpRequest;
using tolvane::tiles::test::HttpResponse;
using tolvane::tiles::test::HttpServer;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bucket is served by a session storage connection whose endpoint is the
// loopback server, so "s3://bucket/key" is its object path "/bucket/key".
struct LoopbackBucket {
  explicit LoopbackBucket(const HttpServer& server) {
    data::s3::S3Connection c;
    c.name = "loopback";
    c.endpoint = server.url("");
    c.buckets = {"hoehen-proeven"};
    auto added = data::s3::add_connection(c);
    EXPECT_TRUE(added) << (added ? "" : added.error());
    tiles::remote::install_range_fetcher();
  }
  ~LoopbackBucket() { data::s3::remove_connection("loopback"); }
};

fs::path make_dem(const fs::path& dir) { return tolvane::testing::alps_dem(dir); }

std::vector<uint8_t> pixels(const render::RenderedFrame& f) {
  const auto& px = f.canvas.pixmap();
  auto d = px.data();
  return {d.begin(), d.end()};
}

// A saved project whose raster layer reads `address` instead of its file.
fs::path project_reading(Session& s, const fs::path& dir, const std::string& address) {
  const fs::path project = dir / "bucket.tolv";
  EXPECT_TRUE(s.run("project.saveAs", {{"path", project.string()}}));
  auto j = json::parse(slurp(project));
  j["maps"][0]["layers"][0]["raster"]["path"] = address;
  std::ofstream(project, std::ios::binary) << j.dump();
  return project;
}

TEST(RasterBucket, ProjectRasterIsDownloadedFromItsBucketAndDrawn) {
  if (std::system("gdal_translate --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdal_translate is not installed";
  TempDir dir("tolvane-raster-bucket-");
  const fs::path tif = make_dem(dir.path);
  const std::string bytes = slurp(tif);
  HttpServer server([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/hoehen-proeven/alpen/dem.tif") return tiles::test::serve_bytes(r, bytes);
    return {404, {}, "<Error><Code>NoSuchKey</Code></Error>"};
  });
  LoopbackBucket bucket(server);

  Session s(Project::create("Alpes"));
  ASSERT_TRUE(s.run("layer.addData", {{"path", tif.string()}}));
  const auto view = cmd::share::export_view(s, 640, 480, 96);
  auto local = render::render_map_settled(s.active_map_mut(), view, false);
  ASSERT_TRUE(local) << local.error();
  const fs::path project = project_reading(s, dir.path, "s3://hoehen-proeven/alpen/dem.tif");

  Session t(Project::create("Other"));
  auto opened = t.run("project.open", {{"path", project.string()}});
  ASSERT_TRUE(opened) << opened.error();
  auto drawn = render::render_map_settled(t.active_map_mut(), view, false);
  ASSERT_TRUE(drawn) << drawn.error();
  const auto& layer = t.project.maps[0].layers.at(0);
  ASSERT_TRUE(layer.raster);
  ASSERT_TRUE(layer.raster->data) << layer.raster->load_error.value_or("still downloading");
  EXPECT_FALSE(layer.raster->load_error);
  EXPECT_EQ(layer.raster->data->width, 8u);
  EXPECT_TRUE(pixels(*drawn) == pixels(*local)) << "the downloaded DEM draws as the local file does";
  bool asked = false;
  for (const auto& r : server.requests()) asked = asked || r.path == "/hoehen-proeven/alpen/dem.tif";
  EXPECT_TRUE(asked);

  // An object the bucket doesn't hold leaves the layer with the fetch's error
  // and the map drawn without it.
  const fs::path missing = project_reading(s, dir.path, "s3://hoehen-proeven/fehlt.tif");
  Session u(Project::create("Other"));
  ASSERT_TRUE(u.run("project.open", {{"path", missing.string()}}));
  auto without = render::render_map_settled(u.active_map_mut(), view, false);
  ASSERT_TRUE(without) << without.error();
  const auto& gone = u.project.maps[0].layers.at(0);
  EXPECT_FALSE(gone.raster->data);
  ASSERT_TRUE(gone.raster->load_error);
  EXPECT_NE(gone.raster->load_error->find("404"), std::string::npos) << *gone.raster->load_error;
  EXPECT_FALSE(gone.raster->pending_read);
}

}  // namespace raster_bucket_test

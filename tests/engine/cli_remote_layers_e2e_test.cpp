// Files added by web address from a loopback server that honours byte
// ranges: the program draws them exactly as it draws the same file on disk.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/flatgeobuf/writer.hpp"
#include "data/formats/parquet/geoparquet_write.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"
#include "tiles/http_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::data;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::slurp;
using tolvane::engine::testing::TempDir;
namespace web = tolvane::tiles::test;

// 3,000 squares with a hole over Hordaland, "navn" in Norwegian.
Dataset squares() {
  Dataset ds("kommuner", GeometryKind::Polygon,
             {Field{"nr", FieldType::Integer, std::nullopt}, Field{"navn", FieldType::Text, std::nullopt}});
  for (int i = 0; i < 3000; ++i) {
    double x = 5.0 + (i % 60) * 0.04, y = 59.5 + (i / 60) * 0.02;
    ds.push_feature(MultiPolygon{{{{{x, y}, {x + 0.03, y}, {x + 0.03, y + 0.015}, {x, y + 0.015}, {x, y}},
                                   {{x + 0.01, y + 0.005}, {x + 0.02, y + 0.005}, {x + 0.01, y + 0.01}, {x + 0.01, y + 0.005}}}}},
                    {Value(int64_t(i)), Value("Bømlo " + std::to_string(i))});
  }
  return ds;
}

std::string draw(const std::string& add, const TempDir& dir, const std::string& png) {
  auto r = run_cli({"run", "--cmd", add, "--cmd", "map.zoomFull", "--cmd",
                    "share.exportMap={\"path\":\"" + png + "\"}"},
                   dir.path, &dir.path);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.err;
}

TEST(RemoteLayersE2E, GeoParquetAndFlatGeobufByAddressDrawAsTheFileOnDisk) {
  TempDir dir("tolvane-remote-e2e-");
  auto parquet = parquet::write_geoparquet(squares());
  ASSERT_TRUE(parquet);
  auto fgb = fgb::write_dataset(squares(), Crs::wgs84());
  ASSERT_TRUE(fgb);
  const std::string pq_bytes(parquet->begin(), parquet->end());
  web::HttpServer server([&](const web::HttpRequest& r) {
    if (r.path.starts_with("/none/")) return web::HttpResponse{404, {}, "<html><title>Not Found</title></html>"};
    return web::serve_bytes(r, r.path.ends_with(".fgb") ? fgb->bytes : pq_bytes);
  });
  dir.file("kommuner.parquet", pq_bytes);
  dir.file("kommuner.fgb", fgb->bytes);

  draw(R"(layer.addData={"path":"kommuner.parquet"})", dir, "disk.png");
  const std::string pq_url = server.url("/data/kommuner.parquet");
  const std::string err = draw(R"(layer.addUrl={"url":")" + pq_url + R"("})", dir, "web.png");
  EXPECT_NE(err.find("kommuner: 3000 features, read in place by range from its address, a view at a time"),
            std::string::npos)
      << err;
  ASSERT_TRUE(fs::exists(dir.path / "web.png"));
  EXPECT_EQ(slurp(dir.path / "web.png"), slurp(dir.path / "disk.png"));

  draw(R"(layer.addData={"path":"kommuner.fgb"})", dir, "disk-fgb.png");
  draw(R"(layer.addUrl={"url":")" + server.url("/data/kommuner.fgb") + R"("})", dir, "web-fgb.png");
  ASSERT_TRUE(fs::exists(dir.path / "web-fgb.png"));
  EXPECT_EQ(slurp(dir.path / "web-fgb.png"), slurp(dir.path / "disk-fgb.png"));

  // Addresses that aren't files read in place, and a missing file.
  auto ftp = run_cli({"run", "--cmd", R"(layer.addUrl={"url":"ftp://example.org/a.fgb"})"}, dir.path, &dir.path);
  EXPECT_NE(ftp.code, 0);
  // (notices pass through the sanitiser, which hides the address forms)
  EXPECT_NE(ftp.err.find("ftp://example.org/a.fgb: give an "), std::string::npos) << ftp.err;
  EXPECT_NE(ftp.err.find(" address (Add Data opens files)"), std::string::npos) << ftp.err;
  const std::string gone = server.url("/none/x.parquet");
  auto missing = run_cli({"run", "--cmd", R"(layer.addUrl={"url":")" + gone + R"("})"}, dir.path, &dir.path);
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.err.find(gone), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;
}

}  // namespace

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/external/gdal_vector.hpp"
#include "data/formats/flatgeobuf/reader.hpp"
#include "data/external/program.hpp"

namespace fs = std::filesystem;

namespace tolvane::data {
namespace {

using std::chrono::seconds;

TEST(ExternalProgram, ArgumentsPassAsTheyAreAndOutputsAreKept) {
  auto sh = ext_program::find("TOLVANE_TEST_NO_SUCH_VAR", "sh");
  ASSERT_TRUE(sh);
  // Shell words in an argument are never interpreted by the runner.
  auto echo = ext_program::find("TOLVANE_TEST_NO_SUCH_VAR", "printf");
  ASSERT_TRUE(echo);
  auto r = ext_program::run(*echo, {"%s|", "a; rm -rf /tmp/x", "$(id)", "-f", "it's \"quoted\""}, seconds(30), "GDAL",
                            std::nullopt);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->out, "a; rm -rf /tmp/x|$(id)|-f|it's \"quoted\"|");
  EXPECT_EQ(r->exit_code, 0);

  auto failed = ext_program::run(*sh, {"-c", "echo broken >&2; exit 3"}, seconds(30), "GDAL", std::nullopt);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->err, "broken\n");
  EXPECT_TRUE(failed->out.empty());

  auto slow = ext_program::run(*sh, {"-c", "sleep 30"}, seconds(1), "GDAL", std::nullopt);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().fmt().find("GDAL ran for more than 0 minutes"), std::string::npos) << slow.error().fmt();

  auto missing = ext_program::run("/no/such/program", {}, seconds(5), "GDAL", std::nullopt);
  EXPECT_FALSE(missing);
}

TEST(ExternalProgram, WorkspaceBoundsWhatTheProgramWrites) {
  fs::path ws = fs::temp_directory_path() / ("tolvane-ws-" + std::to_string(::getpid()));
  fs::remove_all(ws);
  fs::create_directories(ws);
  auto sh = ext_program::find("TOLVANE_TEST_NO_SUCH_VAR", "sh");
  ASSERT_TRUE(sh);
  auto r = ext_program::run(*sh, {"-c", "head -c 1001 /dev/zero > \"$TMPDIR/scratch\""}, seconds(30), "GDAL",
                            ext_program::WorkspaceLimit{ws, 1000});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().fmt().find("GDAL: temporary workspace exceeds its 1000-byte limit; conversion stopped"),
            std::string::npos)
      << r.error().fmt();
  fs::remove_all(ws);
  fs::create_directories(ws);
  fs::path deep = ws;
  for (int i = 0; i < 17; ++i) deep /= "d";
  fs::create_directories(deep);
  auto nested = ext_program::check_workspace(ws, 1000);
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().fmt().find("temporary workspace is nested too deeply"), std::string::npos);
  fs::remove_all(ws);
}

TEST(ExternalProgram, OnlyAbsoluteFoldersAreSearched) {
  fs::path dir = fs::temp_directory_path() / ("tolvane-find-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "ogrinfo") << "#!/bin/sh\n";
  fs::permissions(dir / "ogrinfo", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);
  ::setenv("PATH", ".", 1);
  ::setenv("TOLVANE_TEST_BIN", "relative/folder", 1);
  EXPECT_FALSE(ext_program::find("TOLVANE_TEST_BIN", "ogrinfo"));
  ::setenv("TOLVANE_TEST_BIN", dir.c_str(), 1);
  EXPECT_EQ(ext_program::find("TOLVANE_TEST_BIN", "ogrinfo"), dir / "ogrinfo");
  ::unsetenv("TOLVANE_TEST_BIN");
  ::setenv("PATH", old_path.c_str(), 1);
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}

TEST(GdalVector, PathsKindsAndRefusals) {
  EXPECT_TRUE(gdal::is_gdal_vector_path("/data/Roads.TAB"));
  EXPECT_TRUE(gdal::is_gdal_vector_path("/data/site.dwg"));
  EXPECT_FALSE(gdal::is_gdal_vector_path("/data/roads.shp"));
  EXPECT_EQ(gdal::kind_of_type("Multi Point"), gdal::GeometryKind::Points);
  EXPECT_EQ(gdal::kind_of_type("Compound Curve"), gdal::GeometryKind::Lines);
  EXPECT_EQ(gdal::kind_of_type("3D Multi Polygon"), gdal::GeometryKind::Polygons);
  EXPECT_EQ(gdal::kind_of_type("Unknown (any)"), gdal::GeometryKind::None);
  auto bad = gdal::open_vector("/data/x.tab", std::nullopt, std::string("-t_srs"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fmt(), "crs '-t_srs': give a code such as EPSG:2263");
}

// A MapInfo table GDAL made: listed, converted once, reused, and refused
// with the install advice when the programs are absent.
TEST(GdalVector, ConvertsWhatOgr2ogrCanRead) {
  if (!gdal::has_vector_programs()) GTEST_SKIP() << "the GDAL programs are not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane-gdal-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "towns.geojson") << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Zürich"},"geometry":{"type":"Polygon","coordinates":[[[8.45,47.32],[8.62,47.32],[8.62,47.43],[8.45,47.43],[8.45,47.32]]]}},
{"type":"Feature","properties":{"name":"Bern"},"geometry":{"type":"Point","coordinates":[7.44,46.95]}}]})";
  std::string cmd = "cd '" + dir.string() + "' && ogr2ogr -q -f 'MapInfo File' towns.tab towns.geojson 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ::setenv("TOLVANE_GDAL_CACHE", (dir / "cache").c_str(), 1);
  auto opened = gdal::open_vector(dir / "towns.tab", std::nullopt, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().fmt();
  ASSERT_EQ(opened->layers.size(), 2u);  // points and polygons of a mixed layer
  EXPECT_EQ(opened->layers[0].display_name, "towns (points)");
  EXPECT_EQ(opened->layers[1].display_name, "towns (polygons)");
  auto inode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  const auto before = inode(opened->layers[1].path);
  auto again = gdal::open_vector(dir / "towns.tab", std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(inode(again->layers[1].path), before);  // reused, not converted again
  // The conversions are FlatGeobuf files with a spatial index, in longitude/latitude.
  EXPECT_EQ(opened->layers[1].path.extension(), ".fgb");
  auto src = fgb::file_source(opened->layers[1].path.string());
  ASSERT_TRUE(src);
  auto header = fgb::read_header(**src);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->features_count, 1u);
  EXPECT_GT(header->index_size, 0u);
  EXPECT_EQ(header->crs_code, 4326);
  // A saved layer reads the same cache entry again.
  auto cached = gdal::open_vector_cached(dir / "towns.tab", "TOWNS", gdal::GeometryKind::Polygons, std::nullopt);
  ASSERT_TRUE(cached) << cached.error().fmt();
  ASSERT_TRUE(cached->path);
  EXPECT_EQ(inode(*cached->path), before);
  auto no_lines = gdal::open_vector_cached(dir / "towns.tab", "towns", gdal::GeometryKind::Lines, std::nullopt);
  ASSERT_TRUE(no_lines);
  EXPECT_FALSE(no_lines->path);

  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  auto absent = gdal::open_vector(dir / "towns.tab", std::nullopt, std::nullopt);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().fmt(), "unsupported file type: " + std::string(gdal::kNeedsGdal));
  ::unsetenv("TOLVANE_GDAL_CACHE");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::data

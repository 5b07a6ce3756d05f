// City models and drawings with hatches drawn by the real program.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::testing::run_cli;
using tolvane::engine::testing::TempDir;

TEST(CityCadE2E, RendersCityModelsAndHatches) {
  TempDir dir("tolvane-city-cad-e2e-");
  dir.file("blok.city.json", R"({"type":"CityJSON","version":"2.0",
"metadata":{"referenceSystem":"https://www.opengis.net/def/crs/EPSG/0/7415"},
"transform":{"scale":[0.001,0.001,0.001],"translate":[92000,437000,0]},
"vertices":[[0,0,0],[40000,0,0],[40000,30000,0],[0,30000,0],[0,0,15000],[40000,0,15000],[40000,30000,15000],[0,30000,15000]],
"CityObjects":{"pand":{"type":"Building","attributes":{"naam":"Stadhuis"},"geometry":[{"type":"Solid","lod":"1.2",
 "boundaries":[[[[0,3,2,1]],[[4,5,6,7]],[[0,1,5,4]],[[1,2,6,5]],[[2,3,7,6]],[[3,0,4,7]]]]}]}}})");
  auto r = run_cli({"render", "blok.city.json", "city.png"}, dir.path, &dir.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(fs::file_size(dir.path / "city.png"), 1000u);

  dir.file("plot.dxf",
           "0\nSECTION\n2\nENTITIES\n0\nHATCH\n8\nGrass\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n92\n2\n72\n"
           "0\n73\n1\n93\n4\n10\n8.5\n20\n47.3\n10\n8.6\n20\n47.3\n10\n8.6\n20\n47.4\n10\n8.5\n20\n47.4\n97\n0\n75\n0\n"
           "98\n0\n0\nENDSEC\n0\nEOF\n");
  auto h = run_cli({"render", "plot.dxf", "plot.png"}, dir.path, &dir.path);
  ASSERT_EQ(h.code, 0) << h.err;
  EXPECT_GT(fs::file_size(dir.path / "plot.png"), 1000u);
}

}  // namespace

// The bundled Natural Earth countries drawn by `tolvane-cli render`: polygons
// cut at ±180 degrees (Russia, Fiji, Antarctica) stay where they lie instead of
// running as bands across the map. The picture is read back by libpng.
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "png_picture.hpp"
#include "run_cli.hpp"

namespace {

namespace fs = std::filesystem;

using tolvane::engine::testing::decode_png;
using tolvane::engine::testing::Picture;

TEST(RenderSeamE2E, CountriesCutAtTheSeamDrawNoBands) {
  fs::path dir = fs::temp_directory_path() / ("tolvane-render-seam-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string world = (fs::path(TOLVANE_FIXTURES) / ".." / ".." / "data" / "world" / "countries-110m.geojson").string();
  auto r = tolvane::engine::testing::run_cli({"render", world, "map.png"}, dir, &dir);
  ASSERT_EQ(r.code, 0) << r.err;
  auto pic = decode_png(dir / "map.png");
  fs::remove_all(dir);
  ASSERT_TRUE(pic);
  ASSERT_EQ(pic->width, 1600u);
  ASSERT_EQ(pic->height, 900u);
  // Open ocean on the rows where Fiji (about 16S) and Russia's Chukotka pieces
  // (about 65N to 71N) used to run from edge to edge: the Pacific, the South
  // Atlantic, the Indian Ocean, the Bering and Norwegian Seas. The layer fill
  // and its outline are orange-brown; sea, graticule and the base map are not.
  struct Span {
    uint32_t y, x0, x1;
  } spans[] = {
      {491, 360, 600}, {491, 710, 820}, {491, 930, 1100},
      {192, 420, 480}, {192, 750, 860}, {220, 720, 830}, {228, 770, 825},
  };
  for (const auto& s : spans) {
    uint32_t layer_pixels = 0;
    for (uint32_t x = s.x0; x < s.x1; ++x) {
      const uint8_t* p = pic->at(x, s.y);
      if (p[0] > p[2] + 40) ++layer_pixels;
    }
    EXPECT_EQ(layer_pixels, 0u) << "row " << s.y << " from " << s.x0 << " to " << s.x1;
  }
  // Russia itself is still drawn: its interior near 100E, 62N.
  const uint8_t* siberia = pic->at(1050, 300);
  EXPECT_GT(siberia[0], siberia[2] + 40);
}

}  // namespace

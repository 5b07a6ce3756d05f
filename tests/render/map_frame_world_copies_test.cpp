// A flat Web Mercator view that reaches past the seam shows the built-in land
// again there, as the world repeats east and west of it.
#include <gtest/gtest.h>

#include <cmath>

#include "map/map.hpp"
#include "map/projection/map_projection.hpp"
#include "render/map/frame.hpp"

namespace map_frame_world_copies_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kHalf = 20037508.342789244;
constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

bool is(const Rgba8& c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b; }

// Pixel row of a latitude in a view centred on the equator, one degree of
// longitude per pixel, 180 rows.
uint32_t row_of(double lat) {
  double y = std::log(std::tan(M_PI / 4 + lat * M_PI / 360)) * 6378137.0;
  return static_cast<uint32_t>(90 - y / kMetresPerDegree);
}

TEST(MapFrameWorldCopies, LandRepeatsPastTheSeam) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Paper;
  // Centred on the seam: the left half shows 0..180 E, the right half the
  // next world's 180 W..0.
  RenderView view{360, 180, 1, kHalf, 0, kMetresPerDegree, 0, 0, 0};
  auto f = render_map(m, view, false, false, false);
  ASSERT_TRUE(f) << f.error();
  auto at = [&](double lon_east_of_seam, double lat) {
    return f->canvas.pixmap().pixel(static_cast<uint32_t>(180 + lon_east_of_seam), row_of(lat));
  };
  // Away from the graticule's round degrees.
  EXPECT_TRUE(is(at(-75, 62.5), 246, 245, 241));   // Siberia, 105 E: this world
  EXPECT_TRUE(is(at(128, -10.5), 246, 245, 241));  // Brazil, 52 W: the next world
  EXPECT_TRUE(is(at(82, 38.5), 246, 245, 241));    // Kansas, 98 W
  EXPECT_TRUE(is(at(152, 2.5), 221, 228, 234));    // Atlantic, 28 W: sea
}

TEST(MapFrameWorldCopies, ShiftsCoverTheBoxAndOnlyInWebMercator) {
  const double world = 2 * kHalf;
  EXPECT_EQ(world_copy_shifts(nullptr, {-1e6, -1e6, 1e6, 1e6}), std::vector<double>{0.0});
  EXPECT_EQ(world_copy_shifts(nullptr, {-kHalf - 1, 0, kHalf + 1, 1}), (std::vector<double>{-world, 0.0, world}));
  EXPECT_EQ(world_copy_shifts(nullptr, {kHalf + 1, 0, kHalf + 2, 1}), std::vector<double>{world});
  EXPECT_EQ(world_copy_shifts(nullptr, {-1e12, 0, 1e12, 1}).size(), 2u * kMaxWorldCopies + 1);
  EXPECT_EQ(world_copy_shifts(nullptr, {1, 1, 0, 0}), std::vector<double>{0.0});
  auto moll = map::MapProjection::cached("mollweide");
  EXPECT_EQ(world_copy_shifts(moll.get(), {-1e8, 0, 1e8, 1}), std::vector<double>{0.0});
}

}  // namespace map_frame_world_copies_test

// The other bodies' basemap table and its lookup by id.
#include <gtest/gtest.h>

#include "geom/planetary_basemaps.hpp"

namespace tolvane::geom::planetary {
namespace {

TEST(PlanetaryBasemaps, LookupByIdWithOrWithoutPrefix) {
  ASSERT_EQ(basemaps().size(), 20u);
  const PlanetaryBasemap* hill = &basemaps()[7];
  EXPECT_EQ(hill->id, "planet-mars-hillshade");
  EXPECT_EQ(find_basemap("planet-mars-hillshade"), hill);
  EXPECT_EQ(find_basemap("mars-hillshade"), hill);
  EXPECT_EQ(find_basemap(" mars-hillshade \t"), hill);
  EXPECT_EQ(find_basemap("Mars-hillshade"), nullptr);
  EXPECT_EQ(find_basemap("planet-"), nullptr);
  EXPECT_EQ(find_basemap(""), nullptr);
  const PlanetaryBasemap* grey = find_basemap("mars-mola-gray");
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->max_zoom, 9);
  EXPECT_TRUE(grey->tms);
  std::string want(kSiblingTileHost);
  want += "/opm/mars-mola-gray/{z}/{x}/{y}.png";
  EXPECT_EQ(address(*grey), want);
  const PlanetaryBasemap* moon = find_basemap("moon-basemap-v0-1");
  ASSERT_NE(moon, nullptr);
  EXPECT_FALSE(moon->tms);
  EXPECT_TRUE(address(*moon).starts_with(kMapCdnHost));
  for (const auto& b : basemaps()) EXPECT_TRUE(address(b).starts_with("https://")) << b.id;
}

}  // namespace
}  // namespace tolvane::geom::planetary

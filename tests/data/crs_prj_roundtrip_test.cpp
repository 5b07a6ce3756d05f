// .prj files through the WKT reader, the projection and the WKT writer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "data/crs/projection.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/wkt/to_proj.hpp"

using namespace tolvane::data;

namespace {
std::string fixture(const char* name) {
  std::string path = TOLVANE_FIXTURES;
  path += "/prj/";
  path += name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(CrsPrjFile, EsriStatePlaneInFeetTransformsAndWritesBack) {
  auto read = crs::wkt::to_proj(fixture("state_plane_feet.prj"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->note);
  EXPECT_EQ(read->crs.code_text(), "NAD_1983_StatePlane_California_III_FIPS_0403_Feet");
  auto p = read->crs.projection();
  ASSERT_TRUE(p) << p.error();
  // echo "37.8 -122.4" | ConicProj -c 37.06666666666667 38.43333333333333 -l -120.5 -e 6378137 1/298.257222101
  //   -> -167310.593662 7128.988816; the origin latitude 36.5 gives y -138844.803948.
  constexpr double ft = 0.3048006096012192;
  auto xy = p->forward(-122.4, 37.8);
  ASSERT_TRUE(xy);
  EXPECT_NEAR(xy->first, -167310.593662 / ft + 6561666.666666666, 0.001 / ft);
  EXPECT_NEAR(xy->second, (7128.988816 + 138844.803948) / ft + 1640416.666666667, 0.001 / ft);

  auto wkt = read->crs.to_wkt();
  ASSERT_TRUE(wkt);
  EXPECT_NE(wkt->find(R"(PROJECTION["Lambert_Conformal_Conic_2SP"])"), std::string::npos) << *wkt;
  EXPECT_NE(wkt->find(R"(UNIT["unknown",0.3048006096012192])"), std::string::npos) << *wkt;
  auto again = crs::wkt::to_proj(*wkt);
  ASSERT_TRUE(again) << again.error();
  auto q = again->crs.projection();
  ASSERT_TRUE(q);
  auto xy2 = q->forward(-122.4, 37.8);
  ASSERT_TRUE(xy2);
  EXPECT_NEAR(xy2->first, xy->first, 1e-6);
  EXPECT_NEAR(xy2->second, xy->second, 1e-6);
}

TEST(CrsPrjFile, EpsgSystemsRoundTripThroughTheirAuthority) {
  for (uint16_t code : {uint16_t{32633}, uint16_t{2056}, uint16_t{27700}}) {
    auto wkt = Crs::epsg(code).to_wkt();
    ASSERT_TRUE(wkt) << code;
    auto back = crs::wkt::to_proj(*wkt);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->crs, Crs::epsg(code));
  }
  auto swiss = Crs::epsg(2056).to_wkt();
  EXPECT_NE(swiss->find(R"(DATUM["CH1903+")"), std::string::npos) << *swiss;
  EXPECT_EQ(crs::wkt::to_proj(*Crs::wgs84().to_wkt())->crs, Crs::wgs84());
  EXPECT_EQ(crs::wkt::to_proj(*Crs::web_mercator().to_wkt())->crs, Crs::web_mercator());
}

TEST(CrsPrjFile, TruncatedFileIsAnErrorNotACrash) {
  auto r = crs::wkt::to_proj(fixture("truncated.prj"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "expected ',' in PARAMETER");
}

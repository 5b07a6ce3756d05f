// Reference values below come from GeographicLib's command-line tools or
// EPSG Guidance Note 7-2, never from our own PROJ adapter.
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/proj_text.hpp"
#include "data/crs/projection.hpp"
#include "data/crs/registry.hpp"

using namespace tolvane::data;
using crs::Projection;

namespace {

Projection projection_of(const Crs& c) {
  auto p = c.projection();
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
  return p ? *p : Projection::identity();
}

}  // namespace

TEST(CrsEpsg, FromCodeAliasesRangeAndTables) {
  EXPECT_EQ(crs::from_epsg_code(4326), Crs::wgs84());
  for (uint32_t c : {3785u, 3857u, 102100u, 102113u, 900913u}) EXPECT_EQ(crs::from_epsg_code(c), Crs::web_mercator());
  EXPECT_EQ(crs::from_epsg_code(65536), std::nullopt);
  EXPECT_EQ(crs::from_epsg_code(102101), std::nullopt);
  EXPECT_EQ(crs::from_epsg_code(32633), Crs::epsg(32633));
  EXPECT_EQ(crs::from_epsg_code(9039), Crs::epsg(9039));  // the program's own table
  EXPECT_EQ(crs::from_epsg_code(1), std::nullopt);
  EXPECT_EQ(crs::from_epsg_code(65535), std::nullopt);
}

TEST(CrsEpsg, OwnTableIsSortedAndWellFormedAndWinsOverTheGeneralTable) {
  auto rows = crs::extra_epsg_table();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) {
      EXPECT_LT(rows[i - 1].code, rows[i].code);
    }
    EXPECT_TRUE(rows[i].proj.ends_with("+no_defs")) << rows[i].code;
    EXPECT_TRUE(rows[i].proj.starts_with("+proj=")) << rows[i].code;
  }
  EXPECT_EQ(crs::proj_text_for_epsg(9821),
            "+proj=tmerc +lat_0=0 +lon_0=30.5 +k=1 +x_0=300000 +y_0=0 +ellps=krass +towgs84=24,-121,-76,0,0,0,0 "
            "+units=m +no_defs");
  EXPECT_EQ(crs::general_epsg_text(9821), std::nullopt);
  EXPECT_EQ(crs::general_epsg_text(1999), std::nullopt);
}

TEST(CrsEpsg, AzimuthalEquidistantRowsFollowTheCapability) {
  bool aeqd = crs::azimuthal_equidistant_supported();
  EXPECT_EQ(crs::from_epsg_code(27701).has_value(), aeqd);
  if (aeqd) {
    EXPECT_EQ(crs::unsupported_epsg_message(27701), "the coordinate system EPSG:27701 isn't supported");
  } else {
    EXPECT_EQ(crs::unsupported_epsg_message(27701),
              "the coordinate system EPSG:27701 (azimuthal equidistant) can't be used in the web app: open the "
              "file in the desktop app");
  }
  EXPECT_EQ(crs::unsupported_epsg_message(1), "the coordinate system EPSG:1 isn't supported");
}

TEST(CrsValue, CodeTextAndKinds) {
  EXPECT_EQ(Crs::wgs84().code_text(), "EPSG:4326");
  EXPECT_EQ(Crs::web_mercator().code_text(), "EPSG:3857");
  EXPECT_EQ(Crs::epsg(32633).code_text(), "EPSG:32633");
  EXPECT_EQ(Crs::custom(999999).code_text(), "EPSG:0");
  EXPECT_TRUE(Crs::epsg(9053).is_geographic());
  EXPECT_FALSE(Crs::epsg(9039).is_geographic());
  EXPECT_FALSE(Crs::web_mercator().is_geographic());
  EXPECT_TRUE(Crs::epsg(4978).is_geocentric());
  EXPECT_FALSE(Crs::epsg(32633).is_geocentric());
}

TEST(CrsProjection, WebMercatorFormulas) {
  Projection p = projection_of(Crs::web_mercator());
  auto pole = p.forward(180, 90);
  ASSERT_TRUE(pole);
  EXPECT_DOUBLE_EQ(pole->first, 20037508.342789244);
  EXPECT_NEAR(pole->second, 20037508.34, 0.01);
  // EPSG Guidance Note 7-2, Popular Visualisation Pseudo Mercator example:
  // 24°22'54.433"N 100°20'00.000"W -> E -11169055.58, N 2800000.00.
  auto gn = p.forward(-(100 + 20.0 / 60), 24 + 22.0 / 60 + 54.433 / 3600);
  ASSERT_TRUE(gn);
  EXPECT_NEAR(gn->first, -11169055.58, 0.005);
  EXPECT_NEAR(gn->second, 2800000.00, 0.005);
  auto back = p.inverse(p.forward(10, 50)->first, p.forward(10, 50)->second);
  EXPECT_NEAR(back->first, 10, 1e-12);
  EXPECT_NEAR(back->second, 50, 1e-12);
  EXPECT_EQ(p.inverse(0, 0), (crs::XY{0, 0}));
  EXPECT_EQ(projection_of(Crs::wgs84()).forward(0, NAN), std::nullopt);
}

struct PointCase {
  const char* what;
  Crs crs;
  double lon, lat, x, y;
};

TEST(CrsProjection, LibrarySystemsMatchIndependentReferencesWithinAMillimetre) {
  const PointCase cases[] = {
      // echo "52 15" | GeoConvert -u -p 4  ->  33n 500000.0000 5761038.2126
      {"UTM 33N", Crs::epsg(32633), 15, 52, 500000.0000, 5761038.2126},
      // echo "-33.9 18.4" | GeoConvert -u -p 4  ->  34s 259583.2217 6245888.0454
      {"UTM 34S", Crs::epsg(32734), 18.4, -33.9, 259583.2217, 6245888.0454},
      // Krassowsky grid with a three-parameter shift (own-table row 9821):
      //   echo "50.45 30.52 0" | CartConvert -p 6 -> X Y Z; subtract (24,-121,-76);
      //   CartConvert -r -e 6378245 1/298.3 -> 50.45012850653187 30.52163919425831;
      //   TransverseMercatorProj -e 6378245 1/298.3 -l 30.5 -k 1 -> 1536.930465 5591014.868074
      {"national grid with towgs84", Crs::epsg(9821), 30.52, 50.45, 301536.930465, 5591014.868074},
  };
  for (const auto& c : cases) {
    Projection p = projection_of(c.crs);
    auto xy = p.forward(c.lon, c.lat);
    ASSERT_TRUE(xy) << c.what;
    EXPECT_NEAR(xy->first, c.x, 0.001) << c.what;
    EXPECT_NEAR(xy->second, c.y, 0.001) << c.what;
    auto ll = p.inverse(c.x, c.y);
    ASSERT_TRUE(ll) << c.what;
    EXPECT_NEAR(ll->first, c.lon, 1e-8) << c.what;
    EXPECT_NEAR(ll->second, c.lat, 1e-8) << c.what;
  }
}

// Systems on a datum PROJ knows several transformations for must still be
// shifted to WGS 84: the binding PROJ offers, else the first Helmert
// transformation of its ranking. References: for each code, the first
// operation listed by
//   projinfo -s EPSG:<code> -t EPSG:4326 --spatial-test intersects -o PROJ
// whose pipeline is a Helmert shift (no grid) -- the EPSG transformation named
// in each row -- run through `cct -d 9` on the point (PROJ 9.1.1, proj.db of
// EPSG 10.076). The 27700 point is the Ordnance Survey's (-1.5, 52) example.
struct DatumCase {
  uint16_t code;
  double x, y;      // in the system (longitude, latitude for geographic ones)
  double lon, lat;  // WGS 84
};

TEST(CrsProjection, EpsgSystemsKeepTheirDatumShiftWithinAMetre) {
  const DatumCase cases[] = {
      {27700, 434423.007, 233624.375, -1.499999991, 51.999999998},    // OSGB36 to WGS 84 (6)
      {28992, 155000, 463000, 5.387203508, 52.155172301},            // Amersfoort to WGS 84 (4)
      {23031, 500000, 5000000, 2.998813411, 45.151634634},           // ED50 to WGS 84 (1)
      {4277, -1.5, 52, -1.501468393, 52.000432094},                  // OSGB36 to WGS 84 (6)
      {3003, 1520000, 5030000, 9.255287320, 45.423056816},           // Monte Mario to WGS 84 (4)
      {3004, 2520000, 4530000, 14.999911413, 40.921045728},          // Monte Mario to WGS 84 (4)
      {27200, 2510000, 6023150, 173.000142952, -40.998276722},       // NZGD49 to WGS 84 (2)
      {29903, 200000, 250000, -8.000738628, 53.500211626},           // TM75 to WGS 84 (2)
      {3110, 2500000, 4500000, 145.001299967, -36.998490291},        // AGD66 to WGS 84 (18)
      {20255, 500000, 5800000, 147.001284299, -37.945932086},        // AGD66 to WGS 84 (18)
      {26711, 500000, 4000000, -117.000896042, 36.146573875},        // NAD27 to WGS 84 (3)
      {32040, 2000000, 400000, -99.000336148, 28.933714890},         // NAD27 to WGS 84 (6), US feet
      {4267, -100, 40, -100.000436620, 40.000071961},                // NAD27 to WGS 84 (3)
      {2100, 500000, 4200000, 24.001702294, 37.950184731},           // GGRS87 to WGS 84 (1)
      {31467, 3500000, 5500000, 8.998963564, 49.636710642},          // DHDN to WGS 84 (2)
      {4289, 5.387638889, 52.156160556, 5.387203509, 52.155172302},  // Amersfoort to WGS 84 (4)
      {23030, 400000, 4500000, -4.183864054, 40.642925217},          // ED50 to WGS 84 (1)
      {4230, 10, 50, 9.998864620, 49.999198592},                     // ED50 to WGS 84 (1)
  };
  for (const auto& c : cases) {
    Projection p = projection_of(Crs::epsg(c.code));
    auto ll = p.inverse(c.x, c.y);
    ASSERT_TRUE(ll) << c.code;
    double north_m = (ll->second - c.lat) * 111320;
    double east_m = (ll->first - c.lon) * 111320 * std::cos(c.lat * M_PI / 180);
    EXPECT_LT(std::hypot(north_m, east_m), 1.0) << "EPSG:" << c.code << " " << *crs::proj_text_for_epsg(c.code);
    auto back = p.forward(c.lon, c.lat);
    ASSERT_TRUE(back) << c.code;
    double tolerance = Crs::epsg(c.code).is_geographic() ? 1e-5 : 1.0;
    EXPECT_NEAR(back->first, c.x, tolerance) << c.code;
    EXPECT_NEAR(back->second, c.y, tolerance) << c.code;
  }
}

TEST(CrsEpsg, VerticalSystemsAreNotCoordinateSystemsOfTheMap) {
  for (uint32_t code : {5703u, 5773u}) {
    EXPECT_EQ(crs::from_epsg_code(code), std::nullopt) << code;
    EXPECT_EQ(crs::unsupported_epsg_message(code), fmt::format("the coordinate system EPSG:{} isn't supported", code));
    auto parsed = Crs::parse(fmt::format("EPSG:{}", code));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), fmt::format("unknown coordinate system EPSG:{}", code));
  }
  // A compound system keeps its horizontal part.
  EXPECT_TRUE(crs::from_epsg_code(5555).has_value());
}

TEST(CrsProjection, EsriCodeResolvesAndTransforms) {
  auto text = crs::proj_text_for_esri(102008);
  ASSERT_TRUE(text);
  auto c = crs::register_definition({std::string(*text), "ESRI:102008", {}, {}, {}}, false);
  ASSERT_TRUE(c) << c.error();
  Projection p = projection_of(*c);
  // echo "45 -75" | ConicProj -a 20 60 -l -96 -e 6378137 1/298.257222101 -> 1544411.431031 388339.099289
  // echo "40 -96" | (same)                                                  -> 0 -374124.124524
  auto xy = p.forward(-75, 45);
  ASSERT_TRUE(xy);
  EXPECT_NEAR(xy->first, 1544411.431031, 0.001);
  EXPECT_NEAR(xy->second, 388339.099289 + 374124.124524, 0.001);
}

TEST(CrsProjection, GeographicLibrarySystemsStayInDegrees) {
  Projection p = projection_of(Crs::epsg(9053));
  EXPECT_EQ(p.kind(), Projection::Kind::Proj);
  auto xy = p.forward(10, 50);
  ASSERT_TRUE(xy);
  EXPECT_NEAR(xy->first, 10, 1e-9);
  EXPECT_NEAR(xy->second, 50, 1e-9);
  auto back = p.inverse(10, 50);
  EXPECT_NEAR(back->second, 50, 1e-9);
}

TEST(CrsProjection, Errors) {
  auto unknown = Crs::epsg(1).projection();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown coordinate system EPSG:1");
  auto custom = Crs::custom(999999).projection();
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error(), "an unknown custom coordinate system");
}

TEST(CrsProjection, CacheSharesOneProjectionAndRemembersFailures) {
  auto a = crs::cached_projection(32633);
  auto b = crs::cached_projection(32633);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(crs::cached_projection(1), nullptr);
  EXPECT_EQ(crs::cached_projection(1), nullptr);
}

TEST(CrsProjection, MetresPerUnit) {
  EXPECT_DOUBLE_EQ(crs::metres_per_unit(4326), 111319.49079327358);
  EXPECT_DOUBLE_EQ(crs::metres_per_unit(3857), 1);
  EXPECT_DOUBLE_EQ(crs::metres_per_unit(2227), 0.3048006096012192);  // NAD83 / California zone 3 (ftUS)
  EXPECT_DOUBLE_EQ(crs::metres_per_unit(1), 1);
}

TEST(CrsProjection, UnitTexts) {
  auto u = crs::unit_in_proj_text("+proj=tmerc +vto_meter=0.3048", "+vunits=", "+vto_meter=");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->metre);
  EXPECT_EQ(u->text, "0.3048 m");
  EXPECT_TRUE(crs::unit_in_proj_text("+vunits=m", "+vunits=", "+vto_meter=")->metre);
  EXPECT_EQ(crs::unit_in_proj_text("+proj=utm", "+vunits=", "+vto_meter="), std::nullopt);
  EXPECT_EQ(Crs::epsg(2227).vertical_unit_name(), "us-ft");
  EXPECT_EQ(Crs::epsg(32633).vertical_unit_name(), std::nullopt);
}

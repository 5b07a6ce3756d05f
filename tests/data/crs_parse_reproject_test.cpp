#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/crs/parse.hpp"
#include "data/crs/proj_text.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/reproject.hpp"

using namespace tolvane::data;
using tolvane::geom::Extent;

namespace {
std::string error_of(std::string_view text) {
  auto r = Crs::parse(text);
  return r ? std::string("<ok>") : r.error();
}
}  // namespace

TEST(CrsParse, CodesUrnsAndNames) {
  for (const char* t : {"EPSG:4326", "epsg:4326", "4326", "urn:ogc:def:crs:EPSG::4326",
                        "http://www.opengis.net/def/crs/EPSG/0/4326", "OGC:CRS84", "  EPSG:+4326 "}) {
    EXPECT_EQ(Crs::parse(t), Crs::wgs84()) << t;
  }
  EXPECT_EQ(Crs::parse("EPSG:102100"), Crs::web_mercator());
  EXPECT_EQ(Crs::parse("102100"), Crs::web_mercator());
  EXPECT_EQ(Crs::parse("EPSG:32633"), Crs::epsg(32633));
  EXPECT_EQ(error_of("ESRI:102100"), "'ESRI:102100': give a coordinate system as EPSG:<code>, WKT, or +proj string");
  EXPECT_EQ(error_of("EPSG:99999"), "unknown coordinate system EPSG:99999");
  EXPECT_EQ(error_of("EPSG:"), "'EPSG:': give a coordinate system as EPSG:<code>, WKT, or +proj string");
  EXPECT_EQ(error_of("EPSG:abc"), "'EPSG:abc': give a coordinate system as EPSG:<code>, WKT, or +proj string");
  EXPECT_EQ(error_of("EPSG:99999999999"),
            "'EPSG:99999999999': give a coordinate system as EPSG:<code>, WKT, or +proj string");
}

TEST(CrsParse, Vn2000Names) {
  EXPECT_EQ(error_of("VN-2000"),
            "coordinate system 'VN-2000' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), "
            "'VN-2000 / UTM zone 49N' (vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / 'VN-2000 / TM-3')");
  EXPECT_EQ(Crs::parse("VN-2000 / UTM zone 48N"), Crs::epsg(3405));
  EXPECT_EQ(Crs::parse("vn2000Utm49"), Crs::epsg(3406));
  EXPECT_EQ(Crs::parse("VN-2000 / TM-3"), Crs::epsg(5897));
  EXPECT_EQ(error_of("VN2000 zone 50"), "unknown coordinate system 'VN2000 zone 50'");
}

TEST(CrsParse, ProjStringsAreCheckedThenRegistered) {
  auto a = Crs::parse("+PROJ=merc +lon_0=7 +datum=WGS84 +units=m");
  ASSERT_TRUE(a) << a.error();
  auto entry = crs::registered_definition(*a);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->proj.starts_with("+proj=merc"));
  EXPECT_EQ(a->code_text(), "Custom PROJ");
  EXPECT_EQ(Crs::parse("+PROJ=merc +lon_0=7 +datum=WGS84 +units=m"), *a);

  EXPECT_EQ(error_of("+proj=longlat +nadgrids=ntv1_can.dat"),
            "parameter '+nadgrids=ntv1_can.dat' is not allowed in coordinate system definition");
  EXPECT_EQ(error_of("+proj=longlat +init=epsg:4326"),
            "parameter '+init=epsg:4326' is not allowed in coordinate system definition");
  EXPECT_EQ(error_of("+proj=pipeline +step +proj=longlat"),
            "parameter '+proj=pipeline' is not allowed in coordinate system definition");
  EXPECT_EQ(error_of("+proj=longlat +ellps=/etc/passwd"),
            "file path in parameter is not allowed in coordinate system definition");
  EXPECT_EQ(error_of("+proj=longlat +ellps=..x"), "file path in parameter is not allowed in coordinate system definition");

  std::string long_text = "+proj=longlat +datum=WGS84 +no_defs";
  std::string at_limit = long_text + std::string(1024 - long_text.size(), ' ') ;
  at_limit.back() = 'x';  // 1024 bytes, an unknown trailing parameter
  EXPECT_NE(error_of(at_limit), "coordinate system definition is too long");
  EXPECT_EQ(error_of(at_limit + "y"), "coordinate system definition is too long");
  EXPECT_TRUE(crs::is_forbidden_parameter(" GeoidGrids ", "x"));
  EXPECT_FALSE(crs::is_forbidden_parameter("proj", "tmerc"));
}

TEST(CrsReproject, SourceTransformFallsBackWithANote) {
  std::vector<std::string> notes;
  auto t = crs::source_transform(Crs::epsg(1), notes);
  EXPECT_EQ(t.crs, Crs::wgs84());
  EXPECT_FALSE(t.projection);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "unknown coordinate system EPSG:1; read as longitude/latitude");
  auto ok = crs::source_transform(Crs::epsg(32633), notes);
  EXPECT_TRUE(ok.projection);
  EXPECT_EQ(notes.size(), 1u);
}

TEST(CrsReproject, BoxesBothWays) {
  std::vector<std::string> notes;
  auto t = crs::source_transform(Crs::web_mercator(), notes);
  Extent world{-180, -90, 180, 90};
  Extent projected = crs::project_lon_lat_extent(t, world);
  ASSERT_TRUE(projected.is_valid());
  EXPECT_NEAR(projected.max_x, 20037508.342789244, 1e-6);
  EXPECT_NEAR(projected.max_y, 20037508.34, 0.01);  // latitudes clamped to 89.9, then to the Mercator limit
  Extent back = crs::transform_extent(t, projected);
  EXPECT_NEAR(back.min_x, -180, 1e-9);
  EXPECT_NEAR(back.max_y, 85.05112878, 1e-6);
  EXPECT_EQ(crs::transform_extent(t, Extent{10, 10, 0, 0}), Extent::empty());
  EXPECT_EQ(crs::project_lon_lat_extent(t, Extent{200, 0, 300, 10}), Extent::empty());

  auto grid = crs::project_bbox(*t.projection, Extent{0, 0, 10, 10});
  ASSERT_TRUE(grid);
  EXPECT_NEAR(grid->max_x, 1113194.9079327357, 1e-6);
  EXPECT_FALSE(crs::project_bbox(*t.projection, Extent{NAN, 0, NAN, 1}));
}

TEST(CrsReproject, GeometriesFailWhole) {
  std::vector<std::string> notes;
  auto t = crs::source_transform(Crs::epsg(32633), notes);
  MultiLineString line{{{{500000, 5761038.2126}, {600000, 5761038.2126}}}};
  auto g = crs::transform_geometry(t, line);
  ASSERT_TRUE(g);
  const auto& pts = std::get<MultiLineString>(*g).lines[0];
  EXPECT_NEAR(pts[0].x, 15, 1e-8);
  EXPECT_NEAR(pts[0].y, 52, 1e-8);
  MultiLineString bad{{{{500000, 5761038.2126}, {NAN, 0}}}};
  EXPECT_FALSE(crs::transform_geometry(t, bad));
  auto identity = crs::source_transform(Crs::wgs84(), notes);
  EXPECT_EQ(crs::transform_geometry(identity, Point{1, 2}), Geometry(Point{1, 2}));
}

TEST(CrsReproject, NamesAndAxisOrder) {
  EXPECT_EQ(crs::epsg_code_from_name("urn:ogc:def:crs:OGC:1.3:CRS84"), 4326u);
  EXPECT_EQ(crs::epsg_code_from_name("EPSG:3857"), 3857u);
  EXPECT_EQ(crs::epsg_code_from_name("urn:ogc:def:crs:EPSG::4326"), 4326u);
  EXPECT_EQ(crs::epsg_code_from_name("EPSG:"), std::nullopt);
  EXPECT_EQ(crs::epsg_code_from_name("WGS84"), std::nullopt);
  EXPECT_EQ(crs::epsg_code_from_name("EPSG:99999999999"), std::nullopt);
  EXPECT_TRUE(crs::is_crs84_name("  crs:84 "));
  EXPECT_FALSE(crs::is_crs84_name("CRS84x"));
  EXPECT_TRUE(crs::axes_look_swapped(Extent{10, 50, 11, 51}, Extent{49, 9, 52, 12}, false));
  EXPECT_FALSE(crs::axes_look_swapped(Extent{10, 50, 11, 51}, Extent{10, 50, 11, 51}, true));
  EXPECT_TRUE(crs::axes_look_swapped(Extent{0, 0, 1, 1}, std::nullopt, true));
  auto both = crs::overlap_in_both_axis_orders(10, 51, 1, 1, Extent{49, 9, 52, 12});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->first, 0);
  EXPECT_EQ(both->second, 1);
}

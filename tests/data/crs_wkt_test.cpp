#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "data/crs/crs.hpp"
#include "data/crs/projection.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/wkt/datum.hpp"
#include "data/crs/wkt/node.hpp"
#include "data/crs/wkt/to_proj.hpp"
#include "data/crs/wkt/wkt2.hpp"
#include "data/crs/wkt/writer.hpp"

using namespace tolvane::data;
using namespace tolvane::data::crs;

namespace {

std::expected<WktNode, std::string> read(std::string_view text) {
  WktCursor c{text, 0};
  return wkt::parse_node(c, 0);
}

std::string reader_error(std::string_view text) {
  auto r = read(text);
  return r ? "<ok>" : r.error();
}

std::string convert_error(std::string_view text) {
  auto r = wkt::to_proj(text);
  return r ? "<ok>" : r.error();
}

// The registered PROJ text behind a converted WKT.
std::string proj_of(std::string_view text) {
  auto r = wkt::to_proj(text);
  if (!r) return "error: " + r.error();
  auto e = registered_definition(r->crs);
  return e ? e->proj : r->crs.code_text();
}

std::string nested(int levels) {
  std::string s = "A[";
  for (int i = 0; i < levels; ++i) s += "B[";
  s += "1";
  for (int i = 0; i < levels; ++i) s += "]";
  return s + "]";
}

const char* kGeogWgs84 =
    R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]])";

std::string projcs(std::string_view name, std::string_view projection, std::string_view params,
                   std::string_view unit = R"(UNIT["Meter",1])", std::string_view geog = kGeogWgs84) {
  return "PROJCS[\"" + std::string(name) + "\"," + std::string(geog) + ",PROJECTION[\"" + std::string(projection) +
         "\"]" + std::string(params) + "," + std::string(unit) + "]";
}

}  // namespace

TEST(WktReader, ErrorsAndShapes) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"UNIT[\"m\",1)", "expected ',' in UNIT"},
      {"UNIT[\"m\",1,]", "unexpected text in UNIT"},
      {"UNIT[,1]", "unexpected text in UNIT"},
      {"UNIT[\"m\",1-2]", "'1-2' isn't a number"},
      {"UNIT[\"m]", "a quoted name isn't closed"},
      {"+proj=longlat", "the coordinate system isn't WKT"},
      {"UNIT \"m\"", "expected '[' after UNIT"},
      {"UNIT[", "unexpected text in UNIT"},
      {"UNIT[\"m\" 1]", "expected ',' in UNIT"},
      {nested(33), "the coordinate system is nested too deeply"},
      {nested(32), "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_error(c.text), c.want) << c.text;

  auto square = read(R"(AXIS["x",EAST ])");
  auto round = read(R"(AXIS("x",EAST))");
  ASSERT_TRUE(square && round);
  ASSERT_EQ(square->children.size(), 2u);
  EXPECT_EQ(square->children[1].kind, WktValue::Kind::Word);
  EXPECT_EQ(square->children[1].text, "EAST");
  EXPECT_EQ(round->children[1].text, "EAST");
  auto empty = read("UNIT[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->children.empty());
  auto quoted = read("N[\"a\"\"b\",-.5e1,\"\xff\"]");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->children[0].text, "a\"b");
  EXPECT_EQ(quoted->children[1].number, -5);
  EXPECT_EQ(quoted->children[2].text, "\xEF\xBF\xBD");
}

TEST(WktReader, NamesNormaliseAndNumbersPrintShort) {
  EXPECT_EQ(wkt::normalize_name("Geocentric Datum of Australia 1994"), "GEOCENTRIC_DATUM_OF_AUSTRALIA_1994");
  EXPECT_EQ(wkt::normalize_name("D_WGS_1984"), "D_WGS_1984");
  EXPECT_EQ(wkt::normalize_name("CH1903+"), "CH1903");
  EXPECT_EQ(wkt::normalize_name(" - -"), "");
  EXPECT_EQ(wkt::shortest_decimal(500000), "500000");
  EXPECT_EQ(wkt::shortest_decimal(0.0001), "0.0001");
  EXPECT_EQ(wkt::shortest_decimal(-0.0), "-0");
  EXPECT_EQ(wkt::number_text(-0.0), "0");
  EXPECT_EQ(wkt::number_text(1e9), "1000000000");
  EXPECT_EQ(wkt::quote("a\"b"), "\"a\"\"b\"");
}

TEST(WktToProj, GeographicSystems) {
  EXPECT_EQ(wkt::to_proj(std::string("\xEF\xBB\xBF\r\n") + kGeogWgs84)->crs, Crs::wgs84());
  EXPECT_EQ(convert_error(std::string(kGeogWgs84) + " x"), "text follows the coordinate system");
  EXPECT_EQ(proj_of(R"(GEOGCS["Paris",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]],PRIMEM["Paris",2.33722917],UNIT["Degree",0.0174532925199433]])"),
            "+proj=longlat +datum=WGS84 +pm=2.33722917 +no_defs");
  EXPECT_EQ(convert_error(R"(GEOGCS["g",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]],UNIT["Grad",0.01570796326794897]])"),
            "angles in Grad aren't supported");
  EXPECT_EQ(convert_error(R"(GEOCCS["g",DATUM["D_WGS_1984"]])"), "GEOCCS coordinate systems aren't supported");

  auto tokyo = wkt::to_proj(
      R"(GEOGCS["Tokyo",DATUM["Tokyo",SPHEROID["Bessel 1841",6377397.155,299.1528128]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
  ASSERT_TRUE(tokyo) << tokyo.error();
  EXPECT_EQ(tokyo->note,
            "the datum Tokyo has no conversion to WGS 84 in the file, so positions may be off by up to a few hundred "
            "metres");
  EXPECT_EQ(registered_definition(tokyo->crs)->proj, "+proj=longlat +a=6377397.155 +rf=299.1528128 +no_defs");
  EXPECT_EQ(tokyo->crs.code_text(), "Tokyo");
}

TEST(WktToProj, ProjectedShortcutsAndParameters) {
  EXPECT_EQ(wkt::to_proj(projcs("WGS_1984_Web_Mercator_Auxiliary_Sphere", "Mercator_Auxiliary_Sphere",
                                R"(,PARAMETER["False_Easting",5])"))
                ->crs,
            Crs::web_mercator());
  EXPECT_EQ(wkt::to_proj(projcs("WGS_1984_UTM_Zone_33N", "Transverse_Mercator", ""))->crs, Crs::epsg(32633));
  auto with_authority = projcs("x", "Transverse_Mercator", R"(,PARAMETER["Central_Meridian",99])") ;
  with_authority.insert(with_authority.size() - 1, R"(,AUTHORITY["EPSG","32633"])");
  EXPECT_EQ(wkt::to_proj(with_authority)->crs, Crs::epsg(32633));

  const char* tm = R"(,PARAMETER["False_Easting",500000],PARAMETER["False_Northing",0],PARAMETER["Central_Meridian",9],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0])";
  EXPECT_EQ(proj_of(projcs("WGS_84_UTM_zone_61N", "Transverse_Mercator", tm)),
            "+proj=tmerc +lat_0=0 +k_0=0.9996 +lon_0=9 +x_0=500000 +y_0=0 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(proj_of(projcs("feet", "Transverse_Mercator", tm, R"(UNIT["Foot_US",0.3048006096012192])")),
            "+proj=tmerc +lat_0=0 +k_0=0.9996 +lon_0=9 +x_0=152400.3048006096 +y_0=0 +datum=WGS84 "
            "+to_meter=0.3048006096012192 +no_defs");
  EXPECT_EQ(proj_of(projcs("lcc", "Lambert_Conformal_Conic", R"(,PARAMETER["Standard_Parallel_1",45])")),
            "+proj=lcc +lat_1=45 +lat_2=45 +lat_0=0 +k_0=1 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(proj_of(projcs("polar", "Polar_Stereographic", R"(,PARAMETER["Latitude_Of_Origin",-71])")),
            "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(proj_of(projcs("om", "Hotine_Oblique_Mercator", R"(,PARAMETER["Azimuth",30])")),
            "+proj=omerc +lat_0=0 +lonc=0 +alpha=30 +gamma=30 +k_0=1 +no_uoff +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 "
            "+units=m +no_defs");

  struct Case {
    std::string text;
    std::string want;
  } errors[] = {
      {projcs("r", "Robinson", ""), "the Robinson projection isn't supported"},
      {projcs("e", "", ""), "the projection isn't named"},
      {projcs("h", "Hotine_Oblique_Mercator_Azimuth_Center", R"(,PARAMETER["Azimuth",90])"),
       "a Hotine projection with its azimuth at 90° (or 270°) isn't supported"},
      {projcs("h", "Hotine_Oblique_Mercator_Azimuth_Center", ""),
       "the Hotine_Oblique_Mercator_Azimuth_Center projection has no azimuth"},
      {projcs("k", "Krovak", "", R"(UNIT["m",1],AXIS["X",SOUTH],AXIS["Y",WEST])"),
       "axes pointing west or south aren't supported"},
  };
  for (const auto& c : errors) EXPECT_EQ(convert_error(c.text), c.want) << c.text;
}

// French NTF (Paris) Lambert zones state their projection angles in grads, the
// unit of their GEOGCS. The texts are those of `projinfo -o WKT1_ESRI EPSG:2757x`
// and `gdalsrsinfo -o wkt1 EPSG:2757x` (its outer AUTHORITY left out, so the
// parameters are read). Neither carries a datum shift, so positions stay on
// NTF: each reference is `cs2cs -f %.9f EPSG:2757x EPSG:4275` (NTF, degrees
// from Greenwich) of a point near Lille, Paris, Toulouse and Ajaccio.
TEST(WktToProj, ProjectedAnglesInGradsAreReadInGrads) {
  struct Zone {
    const char* esri_name;
    const char* ogc_name;
    const char* false_easting;
    const char* false_northing;
    const char* latitude;  // grads
    const char* scale;
    double x, y, lat, lon;
  } zones[] = {
      {"I", "I", "600000", "1200000", "55", "0.999877341", 650955, 1325838, 50.629199709, 3.057305584},
      {"II", "II", "600000", "2200000", "52", "0.99987742", 601099, 2428688, 48.856598380, 2.352197030},
      {"III", "III", "600000", "3200000", "49", "0.999877499", 527904, 3145365, 43.604696934, 1.444198609},
      {"IV", "IV", "234.358", "4185861.369", "46.85", "0.99994471", 530623, 4178454, 41.919197981, 8.736903004},
  };
  for (const auto& z : zones) {
    std::string esri =
        std::string(R"w(PROJCS["NTF_Paris_Lambert_Zone_)w") + z.esri_name +
        R"w(",GEOGCS["GCS_NTF_Paris",DATUM["D_NTF",SPHEROID["Clarke_1880_IGN",6378249.2,293.466021293627]],PRIMEM["Paris",2.33722917],UNIT["Grad",0.0157079632679489]],PROJECTION["Lambert_Conformal_Conic"],PARAMETER["False_Easting",)w" +
        z.false_easting + R"w(],PARAMETER["False_Northing",)w" + z.false_northing +
        R"w(],PARAMETER["Central_Meridian",0.0],PARAMETER["Standard_Parallel_1",)w" + z.latitude +
        R"w(],PARAMETER["Scale_Factor",)w" + z.scale + R"w(],PARAMETER["Latitude_Of_Origin",)w" + z.latitude +
        R"w(],UNIT["Meter",1.0]])w";
    std::string ogc =
        std::string(R"w(PROJCS["NTF (Paris) / Lambert zone )w") + z.ogc_name +
        R"w(",GEOGCS["NTF (Paris)",DATUM["Nouvelle_Triangulation_Francaise_Paris",SPHEROID["Clarke 1880 (IGN)",6378249.2,293.466021293627,AUTHORITY["EPSG","7011"]],AUTHORITY["EPSG","6807"]],PRIMEM["Paris",2.33722917,AUTHORITY["EPSG","8903"]],UNIT["grad",0.0157079632679489,AUTHORITY["EPSG","9105"]],AUTHORITY["EPSG","4807"]],PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",)w" +
        z.latitude + R"w(],PARAMETER["central_meridian",0],PARAMETER["scale_factor",)w" + z.scale +
        R"w(],PARAMETER["false_easting",)w" + z.false_easting + R"w(],PARAMETER["false_northing",)w" +
        z.false_northing + R"w(],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH]])w";
    for (const std::string& text : {esri, ogc}) {
      auto r = wkt::to_proj(text);
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->note.has_value()) << "no shift to WGS 84 in the file";
      auto p = r->crs.projection();
      ASSERT_TRUE(p) << p.error();
      auto ll = p->inverse(z.x, z.y);
      ASSERT_TRUE(ll) << text;
      double north_m = (ll->second - z.lat) * 111320;
      double east_m = (ll->first - z.lon) * 111320 * std::cos(z.lat * M_PI / 180);
      EXPECT_LT(std::hypot(north_m, east_m), 1.0) << text << "\n" << registered_definition(r->crs)->proj;
    }
  }
  // WKT2 gives each angle its own unit; the rewriting into WKT1 must not apply grads twice.
  auto wkt2 = wkt::to_proj(
      R"w(PROJCRS["NTF (Paris) / Lambert zone II",BASEGEOGCRS["NTF (Paris)",DATUM["Nouvelle Triangulation Francaise (Paris)",ELLIPSOID["Clarke 1880 (IGN)",6378249.2,293.466021293627,LENGTHUNIT["metre",1]]],PRIMEM["Paris",2.5969213,ANGLEUNIT["grad",0.0157079632679489]]],CONVERSION["Lambert zone II",METHOD["Lambert Conic Conformal (1SP)",ID["EPSG",9801]],PARAMETER["Latitude of natural origin",52,ANGLEUNIT["grad",0.0157079632679489],ID["EPSG",8801]],PARAMETER["Longitude of natural origin",0,ANGLEUNIT["grad",0.0157079632679489],ID["EPSG",8802]],PARAMETER["Scale factor at natural origin",0.99987742,SCALEUNIT["unity",1],ID["EPSG",8805]],PARAMETER["False easting",600000,LENGTHUNIT["metre",1],ID["EPSG",8806]],PARAMETER["False northing",2200000,LENGTHUNIT["metre",1],ID["EPSG",8807]]],CS[Cartesian,2],AXIS["easting (X)",east,ORDER[1],LENGTHUNIT["metre",1]],AXIS["northing (Y)",north,ORDER[2],LENGTHUNIT["metre",1]]])w");
  ASSERT_TRUE(wkt2) << wkt2.error();
  auto paris = wkt2->crs.projection()->inverse(601099, 2428688);
  ASSERT_TRUE(paris);
  EXPECT_NEAR(paris->second, 48.856598380, 1e-5);
  EXPECT_NEAR(paris->first, 2.352197030, 1e-5);
  // A geographic system in grads is still refused rather than misread.
  EXPECT_EQ(convert_error(R"w(GEOGCS["GCS_NTF_Paris",DATUM["D_NTF",SPHEROID["Clarke_1880_IGN",6378249.2,293.466021293627]],PRIMEM["Paris",2.33722917],UNIT["Grad",0.0157079632679489]])w"),
            "angles in Grad aren't supported");
}

// Esri .prj files name their datum without a shift; a recognised datum takes
// the EPSG system's shift, so positions land where cs2cs puts them. Texts from
// `projinfo -o WKT1_ESRI EPSG:<code>`; references as in the EPSG table test
// (the first Helmert operation of projinfo -s EPSG:<code> -t EPSG:4326, run
// through cct -d 9).
TEST(WktToProj, EsriDatumsTakeTheirEpsgShift) {
  struct Case {
    const char* text;
    double x, y, lon, lat;
  } cases[] = {
      {R"w(PROJCS["British_National_Grid",GEOGCS["GCS_OSGB_1936",DATUM["D_OSGB_1936",SPHEROID["Airy_1830",6377563.396,299.3249646]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",400000.0],PARAMETER["False_Northing",-100000.0],PARAMETER["Central_Meridian",-2.0],PARAMETER["Scale_Factor",0.9996012717],PARAMETER["Latitude_Of_Origin",49.0],UNIT["Meter",1.0]])w",
       434423.007, 233624.375, -1.499999991, 51.999999998},
      {R"w(PROJCS["RD_New",GEOGCS["GCS_Amersfoort",DATUM["D_Amersfoort",SPHEROID["Bessel_1841",6377397.155,299.1528128]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Double_Stereographic"],PARAMETER["False_Easting",155000.0],PARAMETER["False_Northing",463000.0],PARAMETER["Central_Meridian",5.38763888888889],PARAMETER["Scale_Factor",0.9999079],PARAMETER["Latitude_Of_Origin",52.1561605555556],UNIT["Meter",1.0]])w",
       155000, 463000, 5.387203508, 52.155172301},
      {R"w(PROJCS["ED_1950_UTM_Zone_31N",GEOGCS["GCS_European_1950",DATUM["D_European_1950",SPHEROID["International_1924",6378388.0,297.0]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",3.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]])w",
       500000, 5000000, 2.998813411, 45.151634634},
  };
  for (const auto& c : cases) {
    auto r = wkt::to_proj(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->note) << *r->note;
    auto p = r->crs.projection();
    ASSERT_TRUE(p) << p.error();
    auto ll = p->inverse(c.x, c.y);
    ASSERT_TRUE(ll);
    double north_m = (ll->second - c.lat) * 111320;
    double east_m = (ll->first - c.lon) * 111320 * std::cos(c.lat * M_PI / 180);
    EXPECT_LT(std::hypot(north_m, east_m), 1.0) << registered_definition(r->crs)->proj;
  }
}

TEST(WktDatum, NamesShiftsAndSpheroids) {
  auto datum = [](std::string_view text) {
    auto r = read(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : WktNode{};
  };
  auto d1 = datum(R"(DATUM["D_D_WGS_1984"])");
  EXPECT_EQ(wkt::wgs84_equivalent_datum(&d1), "+datum=WGS84");
  auto d2 = datum(R"(DATUM["WGS84 ensemble"])");
  EXPECT_EQ(wkt::wgs84_equivalent_datum(&d2), "+datum=WGS84");
  auto rdn = datum(R"(DATUM["Rete Dinamica Nazionale 2008",SPHEROID["GRS 1980",6378137,298.257222101]])");
  EXPECT_EQ(wkt::wgs84_equivalent_datum(&rdn), "+ellps=GRS80 +towgs84=0,0,0");
  auto rdn_bessel = datum(R"(DATUM["Rete Dinamica Nazionale 2008",SPHEROID["Bessel",6377397.155,299.1528128]])");
  EXPECT_EQ(wkt::wgs84_equivalent_datum(&rdn_bessel), std::nullopt);
  auto osgb = datum(R"(DATUM["D_OSGB_1936",SPHEROID["Airy_1830",6377563.396,299.3249646]])");
  ASSERT_TRUE(wkt::datum_epsg_definition(&osgb));
  EXPECT_NE(wkt::datum_epsg_definition(&osgb)->find("+ellps=airy"), std::string::npos);
  auto osgb_grs = datum(R"(DATUM["D_OSGB_1936",SPHEROID["GRS",6378137,298.257222101]])");
  EXPECT_EQ(wkt::datum_epsg_definition(&osgb_grs), std::nullopt);
  auto ed50 = datum(R"(DATUM["D_D_ED50",SPHEROID["Intl",6378388,297]])");
  EXPECT_EQ(wkt::datum_epsg_definition(&ed50), std::nullopt);

  auto t5 = datum("DATUM[\"x\",TOWGS84[1,2,3,4,5]]");
  EXPECT_EQ(wkt::towgs84_values(&t5), std::nullopt);
  auto t3 = datum("DATUM[\"x\",TOWGS84[1,\"a\",2,3]]");
  EXPECT_EQ(wkt::towgs84_values(&t3), (std::vector<double>{1, 2, 3}));

  auto geog = [&](std::string_view d) { return datum("GEOGCS[\"g\"," + std::string(d) + "]"); };
  auto nad_zero = geog(R"(DATUM["NAD83",SPHEROID["GRS",6378137,298.257222101],TOWGS84[0,0,0,0,0,0,0]])");
  EXPECT_EQ(wkt::datum_proj_text(&nad_zero), "+ellps=GRS80 +towgs84=0,0,0");
  auto nad_shift = geog(R"(DATUM["NAD83",SPHEROID["GRS",6378137,298.257222101],TOWGS84[1,0,0]])");
  EXPECT_EQ(wkt::datum_proj_text(&nad_shift), "+a=6378137 +rf=298.257222101 +towgs84=1,0,0");
  auto amersfoort = geog(R"(DATUM["D_Amersfoort",SPHEROID["Bessel",6377397.155,299.1528128],TOWGS84[565.2,50,465.2]])");
  EXPECT_EQ(wkt::datum_proj_text(&amersfoort), "+a=6377397.155 +rf=299.1528128 +towgs84=565.2,50,465.2");
  auto sphere = geog(R"(DATUM["s",SPHEROID["s",6371000,0]])");
  EXPECT_EQ(wkt::datum_proj_text(&sphere), "+a=6371000 +b=6371000");
  auto no_spheroid = geog(R"(DATUM["s"])");
  EXPECT_EQ(wkt::datum_proj_text(&no_spheroid), "+datum=WGS84");
  EXPECT_EQ(wkt::datum_proj_text(nullptr), "+datum=WGS84");
}

TEST(WktVersion2, ProjectedGeographicCompoundAndBound) {
  const char* base =
      R"(BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]]])";
  auto tm = [&](std::string_view unit, std::string_view fe_unit, std::string_view lat_unit) {
    return std::string("PROJCRS[\"tm\",") + base +
           R"(,CONVERSION["c",METHOD["Transverse Mercator",ID["EPSG",9807]],PARAMETER["Latitude of natural origin",0,)" +
           std::string(lat_unit) +
           R"(],PARAMETER["Longitude of natural origin",9,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,)" +
           std::string(fe_unit) + R"(],PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],CS[Cartesian,2],AXIS["E",east],AXIS["N",north],)" +
           std::string(unit) + "]";
  };
  EXPECT_EQ(proj_of(tm(R"(LENGTHUNIT["metre",1])", R"(LENGTHUNIT["metre",1])", R"(ANGLEUNIT["degree",0.0174532925199433])")),
            "+proj=tmerc +lat_0=0 +k_0=0.9996 +lon_0=9 +x_0=500000 +y_0=0 +datum=WGS84 +units=m +no_defs");
  // A system in US feet with the false easting in metres: stored in feet, scaled back to metres.
  auto feet = proj_of(tm(R"(LENGTHUNIT["US survey foot",0.3048006096012192])", R"(LENGTHUNIT["metre",1])",
                         R"(ANGLEUNIT["grad",0.01570796326794897])"));
  EXPECT_NE(feet.find("+x_0=500000"), std::string::npos) << feet;
  EXPECT_NE(feet.find("+to_meter=0.3048006096012192"), std::string::npos) << feet;

  auto west = std::string("PROJCRS[\"w\",") + base +
              R"(,CONVERSION["c",METHOD["Transverse Mercator"]],CS[Cartesian,2],AXIS["x",west],AXIS["y",north]])";
  EXPECT_EQ(convert_error(west), "axes pointing west or south aren't supported");
  EXPECT_EQ(convert_error(R"(PROJCRS["p",CONVERSION["c",METHOD["Transverse Mercator"]]])"),
            "the projected system has no base geographic system");
  EXPECT_EQ(convert_error(R"(GEOGCRS["g",DATUM["d",ELLIPSOID["e",6378137,298.257223563]],CS[Cartesian,3]])"),
            "Cartesian coordinate systems aren't supported");
  EXPECT_EQ(convert_error(R"(GEOGCRS["g",DATUM["d",ELLIPSOID["e"]]])"), "the ellipsoid e has no semi-major axis");
  auto km = wkt::geographic_from_wkt2(*read(R"(GEOGCRS["g",DATUM["d",ELLIPSOID["e",6378.137,298.257223563,LENGTHUNIT["km",1000]]]])"), true);
  ASSERT_TRUE(km);
  EXPECT_EQ(wkt::first_number(*wkt::child(*wkt::child(*km, "DATUM"), "SPHEROID")), 6378137);

  std::string ensemble = R"(GEOGCRS["WGS 84",ENSEMBLE["World Geodetic System 1984 ensemble",ELLIPSOID["WGS 84",6378137,298.257223563]],CS[ellipsoidal,2],ID["EPSG",4326]])";
  EXPECT_EQ(wkt::to_proj(ensemble)->crs, Crs::wgs84());

  std::string vert = R"(VERTCRS["h",VDATUM["v"]])";
  EXPECT_EQ(wkt::to_proj("COMPOUNDCRS[\"c\"," + ensemble + "," + vert + "]")->crs, Crs::wgs84());
  EXPECT_EQ(convert_error("COMPOUNDCRS[\"c\"," + vert + "]"), "the compound coordinate system has no horizontal part");
  std::string deep = ensemble;
  for (int i = 0; i < 3; ++i) deep = "BOUNDCRS[SOURCECRS[" + deep + "]]";
  deep = "COMPOUNDCRS[\"c\"," + deep + "]";  // four wrappers are read
  ASSERT_TRUE(wkt::to_proj(deep));
  EXPECT_EQ(wkt::to_proj(deep)->crs, Crs::wgs84());
  deep = "BOUNDCRS[SOURCECRS[" + deep + "]]";
  EXPECT_EQ(convert_error(deep), "the coordinate system is nested too deeply");

  auto bound = [&](std::string_view method, std::string_view params) {
    return std::string(R"(BOUNDCRS[SOURCECRS[GEOGCRS["Airy",DATUM["OSGB 1936",ELLIPSOID["Airy 1830",6377563.396,299.3249646]],CS[ellipsoidal,2]]],TARGETCRS[GEOGCRS["WGS 84"]],ABRIDGEDTRANSFORMATION["t",METHOD[)") +
           std::string(method) + "]" + std::string(params) + "]]";
  };
  const char* xyz =
      R"(,PARAMETER["X-axis translation",446.448,ID["EPSG",8605]],PARAMETER["Y-axis translation",-125.157,ID["EPSG",8606]],PARAMETER["Z-axis translation",542.06,ID["EPSG",8607]])";
  EXPECT_EQ(proj_of(bound("\"Geocentric translations\"", xyz)),
            "+proj=longlat +a=6377563.396 +rf=299.3249646 +towgs84=446.448,-125.157,542.06 +no_defs");
  std::string rotations = std::string(xyz) +
                          R"(,PARAMETER["X-axis rotation",0.15],PARAMETER["Y-axis rotation",0.247],PARAMETER["Z-axis rotation",0.842],PARAMETER["Scale difference",1.0000204894,SCALEUNIT["unity",1]])";
  EXPECT_EQ(proj_of(bound("\"Coordinate Frame rotation\",ID[\"EPSG\",9607]", rotations)),
            "+proj=longlat +a=6377563.396 +rf=299.3249646 +towgs84=446.448,-125.157,542.06,-0.15,-0.247,-0.842,20.4894 "
            "+no_defs");
  EXPECT_EQ(proj_of(bound("\"Position Vector transformation\"", rotations)),
            "+proj=longlat +a=6377563.396 +rf=299.3249646 +towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,20.4894 "
            "+no_defs");
  EXPECT_EQ(convert_error(R"(BOUNDCRS[TARGETCRS[GEOGCRS["WGS 84"]]])"), "the bound coordinate system has no source");

  auto radians = read(R"(T[PARAMETER["X-axis rotation",4.84813681109536e-06,ANGLEUNIT["radian",1]],PARAMETER["Scale difference",20.4894]])");
  EXPECT_NEAR(*wkt::abridged_parameter(radians->children, 8608, "X_AXIS_ROTATION", wkt::ParameterUnit::Rotation), 1, 1e-12);
  EXPECT_EQ(wkt::abridged_parameter(radians->children, 8611, "SCALE_DIFFERENCE", wkt::ParameterUnit::Scale), 20.4894);
}

TEST(WktWriter, FixedTextsAndRebuiltDefinitions) {
  EXPECT_EQ(Crs::wgs84().to_wkt()->size(), 302u);
  EXPECT_EQ(Crs::web_mercator().to_wkt()->size(), 681u);
  auto reg = [](std::string proj) {
    auto c = register_definition({std::move(proj), "Test", {}, {}, {}}, false);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? c->to_wkt() : std::nullopt;
  };
  EXPECT_EQ(reg("+proj=longlat +datum=WGS84 +no_defs"),
            R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
  EXPECT_EQ(reg("+proj=longlat +datum=potsdam +no_defs"),
            R"(GEOGCS["Deutsches_Hauptdreiecksnetz",DATUM["Deutsches_Hauptdreiecksnetz",SPHEROID["Bessel 1841",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
  auto potsdam_own = reg("+proj=longlat +datum=potsdam +towgs84=1,2,3 +no_defs");
  EXPECT_NE(potsdam_own->find("TOWGS84[1,2,3]"), std::string::npos);
  auto sphere = reg("+proj=longlat +R=6371000 +no_defs");
  EXPECT_NE(sphere->find(R"(SPHEROID["unnamed",6371000,0])"), std::string::npos) << *sphere;
  auto intl = reg("+proj=longlat +ellps=intl +rf=296 +no_defs");
  EXPECT_NE(intl->find(R"(SPHEROID["International 1924",6378388,296])"), std::string::npos) << *intl;
  EXPECT_FALSE(register_definition({"+proj=longlat +datum=WGS84 +nadgrids=@null +no_defs", "", {}, {}, {}}, false));
  EXPECT_EQ(reg("+proj=longlat +datum=WGS84 +axis=neu +no_defs"), std::nullopt);
  EXPECT_TRUE(reg("+proj=longlat +datum=WGS84 +axis=enu +no_defs"));
  auto paris = reg("+proj=longlat +datum=WGS84 +pm=paris +no_defs");
  EXPECT_NE(paris->find(R"(PRIMEM["Paris",2.33722917)"), std::string::npos) << *paris;
  auto numeric_pm = reg("+proj=longlat +datum=WGS84 +pm=2.337229 +no_defs");
  EXPECT_NE(numeric_pm->find(R"(PRIMEM["unnamed",2.337229])"), std::string::npos) << *numeric_pm;

  auto tm = reg("+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996 +x_0=400000 +y_0=-100000 +ellps=GRS80 +units=m +no_defs");
  EXPECT_EQ(tm,
            R"(PROJCS["Test",GEOGCS["GRS 1980 ellipsoid",DATUM["Unknown based on GRS 1980 ellipsoid",SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",49],PARAMETER["central_meridian",-2],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",400000],PARAMETER["false_northing",-100000],UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH]])");
  auto feet = reg("+proj=tmerc +lon_0=-120 +x_0=609601.2192024384 +ellps=GRS80 +units=us-ft +no_defs");
  EXPECT_NE(feet->find(R"(PARAMETER["false_easting",2000000])"), std::string::npos) << *feet;
  EXPECT_NE(feet->find(R"(UNIT["US survey foot",0.3048006096012192])"), std::string::npos) << *feet;

  auto utm = Crs::epsg(32733).to_wkt();
  ASSERT_TRUE(utm);
  EXPECT_NE(utm->find(R"(PARAMETER["central_meridian",15])"), std::string::npos) << *utm;
  EXPECT_NE(utm->find(R"(PARAMETER["false_northing",10000000])"), std::string::npos);
  EXPECT_TRUE(utm->ends_with(R"(,AUTHORITY["EPSG","32733"]])"));
  EXPECT_EQ(Crs::custom(999999).to_wkt(), std::nullopt);
}

TEST(WktWriter, ProjectionParameterTable) {
  auto run = [](std::string proj, const Crs& c = Crs::wgs84()) {
    return wkt::projection_parameters(parameter_list(proj), 1, c);
  };
  auto lcc1 = run("+proj=lcc +lat_1=45 +lat_2=45");
  EXPECT_EQ(lcc1->first, "Lambert_Conformal_Conic_1SP");
  EXPECT_EQ(lcc1->second[0].value, 45);
  EXPECT_EQ(run("+proj=lcc +lat_1=45 +lat_2=47")->first, "Lambert_Conformal_Conic_2SP");
  auto polar = run("+proj=stere +lat_0=-90 +lat_ts=-71");
  EXPECT_EQ(polar->first, "Polar_Stereographic");
  EXPECT_EQ(polar->second.size(), 4u);  // no scale factor
  EXPECT_EQ(run("+proj=stere +lat_0=89.9")->first, "Stereographic");
  EXPECT_EQ(run("+proj=merc +lat_ts=0")->first, "Mercator_2SP");
  EXPECT_EQ(run("+proj=omerc"), std::nullopt);
  EXPECT_EQ(run("+proj=omerc +alpha=30")->second[3].value, 30);
  EXPECT_EQ(run("+proj=utm +zone=61"), std::nullopt);
  EXPECT_EQ(run("+proj=utm +zone=33.5")->second[1].value, 18);
  EXPECT_EQ(run("+proj=krovak", Crs::epsg(5513)), std::nullopt);
  EXPECT_EQ(run("+proj=eqearth")->second.size(), 3u);
  EXPECT_EQ(run("+proj=robin"), std::nullopt);
}

// Hostile text: mutations of a real .prj text must give a result or an error,
// never a crash (run under the sanitizers in the debug-asan preset).
void parse_mutations() {
  const std::string base =
      R"(PROJCS["x",GEOGCS["g",DATUM["D_OSGB_1936",SPHEROID["Airy",6377563.396,299.3249646],TOWGS84[446.448,-125.157,542.06]],PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]],PROJECTION["Hotine_Oblique_Mercator_Azimuth_Center"],PARAMETER["Azimuth",45],PARAMETER["Scale_Factor",0.9996],UNIT["Meter",1]])";
  const char alphabet[] = "[](),\"+-.eE0123456789 ABCDGHIMNOPRSTUWXYZ_";
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 3000; ++i) {
    std::string t = base;
    int edits = 1 + next() % 4;
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % t.size();
      switch (next() % 3) {
        case 0:
          t[at] = alphabet[next() % (sizeof alphabet - 1)];
          break;
        case 1:
          t.erase(at, 1 + next() % 8);
          break;
        default:
          t.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
      }
      if (t.empty()) t = "[";
    }
    auto r = Crs::parse(t);
    if (!r && r.error().empty()) std::exit(1);
  }
  std::exit(0);
}

TEST(WktReader, MutatedTextsNeverCrash) {
  // A child process: successful parses fill the process-wide registry.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parse_mutations(), testing::ExitedWithCode(0), "");
}

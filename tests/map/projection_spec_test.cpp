#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "map/projection/spec.hpp"
#include "map/projection/valid_area.hpp"

using namespace tolvane::map;
using namespace tolvane::map::projection;

namespace {

std::string message(std::string_view text) {
  auto r = parse_spec(text);
  auto* m = std::get_if<std::string>(&r);
  return m ? *m : "<spec>";
}

ProjectionSpec spec(std::string_view text) {
  auto r = parse_spec(text);
  auto* s = std::get_if<ProjectionSpec>(&r);
  EXPECT_NE(s, nullptr) << text << ": " << (s ? "" : std::get<std::string>(r));
  return s ? *s : ProjectionSpec{};
}

}  // namespace

TEST(ProjectionSpec, PresetsByIdNameAndParameters) {
  EXPECT_EQ(spec("ROBINSON").proj, "+proj=robin +lon_0=0 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(spec("Robinson").name, "Robinson");
  EXPECT_EQ(spec("LAMBERT CONFORMAL CONIC").name, "Lambert Conformal Conic");
  EXPECT_EQ(spec("VN-2000 / UTM zone 49N").name, "VN-2000 / UTM zone 49N");
  EXPECT_EQ(spec("robinson +lon_0=0").name, "Robinson");
  auto r180 = spec("robinson +lon_0=180");
  EXPECT_EQ(r180.proj, "+proj=robin +lon_0=-180 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(r180.name, "Robinson (lon_0=-180)");
  EXPECT_EQ(spec("robinson +LON_0 = 150").name, "Robinson (lon_0=150)");
  EXPECT_EQ(spec("albers +lat_2=30 +lon_0=10").name, "Albers Equal Area Conic (lon_0=10, lat_2=30)");
  EXPECT_EQ(append_parameters("robinson", std::vector<std::pair<std::string, double>>{{"lon_0", 150}, {"lat_0", -12.5}}),
            "robinson +lon_0=150 +lat_0=-12.5");
}

TEST(ProjectionSpec, Messages) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"albers +lat_1=-50",
       "standard parallels -50 and 50 (the preset's own) average within 0.5° of the equator, which makes no cone: "
       "pick a cylindrical projection"},
      {"usaAlbers +lon_0=10", "usaAlbers takes no parameters"},
      {"robinson +lat_1=10", "robinson takes lon_0, not 'lat_1'"},
      {"albers +lat_1=95", "lat_1 is from -89 to 89 degrees, not 95"},
      {"robinson +lon_0=abc", "lon_0 is a number of degrees, not 'abc'"},
      {"robinson +lon_0=+150", "lon_0 is a number of degrees, not ''"},
      {"robinson +lon_0", "a parameter is +key=value, not '+lon_0'"},
      {"robinson +lon_0=1 +lon_0=2", "lon_0 is given twice"},
      {"+proj=robin", "PROJ strings aren't taken: pick a preset, or an EPSG or ESRI code"},
      {"+", "unknown projection '+'"},
      {"EPSG:3857 +lon_0=10", "only presets take parameters: 'EPSG:3857' isn't one"},
      {"EPSG:3857 +x", "unknown projection 'EPSG:3857 +x'"},
      {"EPSG:", "unknown projection 'EPSG:'"},
      {"ESRI:", "unknown coordinate system 'ESRI:'"},
      {"ESRI:0099999999999", "unknown coordinate system ESRI:99999999999"},
      {"EPSG:70000", "unknown coordinate system EPSG:70000"},
      {"EPSG:007", "unknown coordinate system EPSG:7"},
      {"EPSG:4326", "EPSG:4326 is in degrees: pick a projected coordinate system"},
      {"EPSG:4978", "EPSG:4978 isn't a map projection"},
      {"local:1,2,3", "a local view is local:lon,lat"},
      {"local:1", "a local view is local:lon,lat"},
      {"Local:1,2", "unknown projection 'Local:1,2'"},
      {"VN2000:Atlantis", "unknown projection 'VN2000:Atlantis'"},
      {"", "unknown projection ''"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text), c.want) << c.text;
  EXPECT_EQ(message("VN-2000"),
            "coordinate system 'VN-2000' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), "
            "'VN-2000 / UTM zone 49N' (vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / 'VN-2000 / TM-3')");
}

TEST(ProjectionSpec, CodesLocalViewsAndProvinces) {
  for (const char* t : {"epsg : 3035", "EPSG:3035", "3035"}) EXPECT_EQ(spec(t).name, "EPSG:3035") << t;
  EXPECT_EQ(spec("ESRI:54030").name, "ESRI:54030");
  auto local = spec("local:190,95");
  EXPECT_EQ(local.proj, "+proj=aeqd +lat_0=89 +lon_0=-170 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(local.name, "Local (-170.00°, 89.00°)");
  for (const char* t : {"VN2000:Đà Nẵng", "vn-2000/da nang", "VN2000 / Danang"}) {
    EXPECT_EQ(spec(t).name, "VN-2000 / TM-3 (Vietnam) (lon_0=107.75)") << t;
  }
  EXPECT_EQ(spec("VN2000:Hà Nội").name, "VN-2000 / TM-3 (Vietnam)");
  EXPECT_EQ(fold_vietnamese("Thừa Thiên Huế"), "thuathienhue");
  EXPECT_EQ(province_meridian("  TP. HỒ CHÍ MINH "), 105.75);
  EXPECT_EQ(provinces().size(), 63u);
  EXPECT_EQ(presets().size(), 18u);
}

TEST(ProjectionValidArea, AreasAndLookups) {
  auto utm = ValidArea::for_projection(std::nullopt, "+proj=utm +zone=31", 99, 0, 0);
  EXPECT_EQ(utm.kind, ValidArea::Kind::Strip);
  EXPECT_EQ(utm.v[0], 3);
  EXPECT_TRUE(utm.contains(-27, 84));
  EXPECT_FALSE(utm.contains(0, 84.5));
  auto lcc = ValidArea::for_projection(std::nullopt, "+proj=lcc +lat_1=30 +lat_2=60", 10, 0, 0);
  EXPECT_EQ(lcc.v, (std::array<double, 4>{-80, -5, 100, 89}));
  auto aea = ValidArea::for_projection(std::nullopt, "+proj=aea +lat_1=80 +lat_2=85", 0, 0, 0);
  EXPECT_EQ(aea.v[3], 89);
  auto geos = ValidArea::for_projection(std::nullopt, "+proj=geos +lat_0=40", 20, 40, 0);
  EXPECT_EQ(geos.v, (std::array<double, 4>{75, 20, 0, 0}));
  EXPECT_EQ(ValidArea::for_projection(std::nullopt, "+proj=merc", 0, 0, 0).kind, ValidArea::Kind::Everywhere);
  EXPECT_EQ(ValidArea::for_projection("usaAlbers", "+proj=merc", 0, 0, 0).v, (std::array<double, 4>{-130, 18, -60, 55}));
  auto box = ValidArea::box(-10, -10, 10, 10);
  EXPECT_TRUE(box.contains(355, 0));
  EXPECT_FALSE(box.contains(15, 0));
  auto cap = ValidArea::cap(60, 0, 0);
  EXPECT_TRUE(cap.contains(59.9, 0));
  EXPECT_FALSE(cap.contains(60.1, 0));

  EXPECT_EQ(numeric_param("+lat_1=abc +lat_1=30", "lat_1"), std::nullopt);
  EXPECT_EQ(numeric_param("+proj=lcc +lat_1=30", "lat_1"), 30);
  SeamMargins m{};
  m[36] = 4;
  EXPECT_EQ(seam_margin_at(m, 90), 4);
  m[10] = 1;
  m[11] = std::nan("");
  EXPECT_EQ(seam_margin_at(m, -40), 1);
  EXPECT_EQ(unknown_epsg_message("004326"), "unknown coordinate system EPSG:4326");
  EXPECT_EQ(unknown_epsg_message("000"), "unknown coordinate system EPSG:0");
}

#include "map/projection/qgis_alpha.hpp"

TEST(ProjectionValidArea, QgisAlphaAttribute) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(R"(<r><c alpha="0.5"/><c alpha="x" alpha2="1"/><c alpha="inf"/><c/></r>)"));
  auto c = doc.child("r").children("c").begin();
  EXPECT_TRUE(qgis::element_alpha_is_number(*c++));
  EXPECT_FALSE(qgis::element_alpha_is_number(*c++));
  EXPECT_FALSE(qgis::element_alpha_is_number(*c++));
  EXPECT_FALSE(qgis::element_alpha_is_number(*c));
  EXPECT_FALSE(qgis::element_alpha_is_number(doc));  // the document node is not an element
}

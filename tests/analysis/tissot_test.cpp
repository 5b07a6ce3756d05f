#include <gtest/gtest.h>

#include <cmath>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis {
namespace {

using data::Value;

// A map in plate carrée metres: h = 1, k = 1 / cos(latitude) on the sphere.
struct PlateCarree : testing::TestProvider {
  std::optional<std::string> projection() const override { return std::string("EPSG:4087"); }
  std::optional<std::pair<double, double>> lon_lat_to_map(double lon, double lat) const override {
    if (std::fabs(lon) > 179.99) return std::nullopt;
    return std::pair{lon * 111319.49079327357, lat * 111319.49079327357};
  }
  std::optional<std::array<double, 4>> view_extent() const override { return std::array{-400.0, -10.0, 400.0, 10.0}; }
};

TEST(Tissot, DefaultWorldGridOnTheGlobe) {
  testing::TestProvider p;
  auto r = run("tissot", p, nlohmann::json::object());
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Tissot");
  ASSERT_EQ(out.size(), 55u);
  ASSERT_EQ(out.fields.size(), 2u);
  EXPECT_EQ(out.features()[0].attrs, (std::vector<Value>{-60.0, -150.0}));
  EXPECT_EQ(out.features()[54].attrs, (std::vector<Value>{60.0, 150.0}));
  const auto& ring = std::get<data::MultiPolygon>(*out.features()[0].geometry).polygons[0][0];
  ASSERT_EQ(ring.size(), 73u);
  for (size_t i = 0; i < 72; i += 9) EXPECT_NEAR(geom::geodesic_distance(-150, -60, ring[i].x, ring[i].y), 500000, 1e-3);
  EXPECT_EQ(r->messages[0], "Tissot's indicatrix: 55 circles of 500 km, every 30°; no distortion fields on the globe");
}

TEST(Tissot, DistortionOfPlateCarreeAndLimits) {
  PlateCarree p;
  auto r = run("tissot", p, {{"spacing", "60"}, {"radius", 100}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  ASSERT_EQ(out.fields.size(), 9u);
  // Row 60°N: k = a / (N cos 60°) with N = a / sqrt(1 - e² sin² 60°) = 6394209.2 m, so 1.99497.
  const auto& f = out.features().back();
  EXPECT_EQ(f.attrs[0], Value(60.0));
  EXPECT_NEAR(*f.attrs[4].as_float(), 1.9950, 1e-9);  // k
  EXPECT_NEAR(*f.attrs[3].as_float(), 1.0, 0.01);     // h
  EXPECT_EQ(r->messages[0],
            "Tissot's indicatrix: 15 circles of 100 km, every 60°; distortion fields for EPSG:4087 (they don't follow later "
            "projection changes)");

  auto wide = run("tissot", p, {{"spacing", 30}, {"area", "Map Extent"}});
  ASSERT_TRUE(wide) << wide.error();
  ASSERT_EQ(wide->output.dataset.size(), 12u);  // one turn of columns from -390, on the equator only
  EXPECT_EQ(wide->output.dataset.features()[0].attrs[1], Value(-390.0));

  struct Case {
    nlohmann::json params;
    const char* error;
  };
  // Spacing 0.01: 17001 rows clear of the poles by the 500 km circles, 35999 columns.
  for (const auto& c : {Case{{{"spacing", 0.01}}, "612018999 circles is too many (at most 10000): use a larger spacing"},
                        Case{{{"radius", 2500.1}}, "Radius must be between 1 m and 2500 km"},
                        Case{{{"radius", 0.0009}}, "Radius must be between 1 m and 2500 km"},
                        Case{{{"spacing", 91}}, "Spacing must be between 0.01° and 90°"}}) {
    auto e = run("tissot", p, c.params);
    ASSERT_FALSE(e) << c.params;
    EXPECT_EQ(e.error(), c.error);
  }
  testing::TestProvider globe;
  auto none = run("tissot", globe, {{"area", "Map Extent"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "There's no map view to fill; choose World");
}

}  // namespace
}  // namespace tolvane::analysis

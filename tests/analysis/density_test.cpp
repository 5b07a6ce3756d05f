#include <cmath>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "analysis/control.hpp"
#include "analysis/geo_fixtures.hpp"
#include "analysis/raster/density.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

constexpr double kR = 6378137.0;

// Longitude/latitude of a Web Mercator position (the inverse of the
// spherical formulas), so the tests place points at round metre positions.
data::Point from_mercator(double x, double y) {
  return {x / kR * 180 / M_PI, (2 * std::atan(std::exp(y / kR)) - M_PI / 2) * 180 / M_PI};
}

std::string write_tif(const testing::Scratch& s, const OutputItem& item) {
  auto path = s.path(item.raster_file);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(item.geotiff.data()), std::streamsize(item.geotiff.size()));
  return path;
}

double value_at(const std::string& path, int col, int row) {
  return std::stod(testing::shell("gdallocationinfo -valonly " + path + " " + std::to_string(col) + " " +
                                  std::to_string(row)));
}

// Street lamps in Web Mercator metres near 41.7° N, stored as longitude/latitude.
struct Lamps {
  testing::TestProvider p;
  Lamps() {
    data::Dataset lamps("Laternen", data::GeometryKind::Point,
                        {{"lampen", FieldType::Double, std::nullopt}, {"name", FieldType::Text, std::nullopt}});
    lamps.crs = data::Crs::web_mercator();
    lamps.push_feature(from_mercator(1000, 5'000'000), {2.0, "Brückenstraße"});
    lamps.push_feature(from_mercator(1060, 5'000'000), {"1", "Gänsemarkt"});
    p.layers["Laternen"] = lamps;
  }
};

TEST(KernelDensity, QuarticAtChosenCellsAndMassPreserved) {
  Lamps fx;
  auto r = run("kernelDensity", fx.p,
               {{"input", "Laternen"}, {"field", "lampen"}, {"radius", 100}, {"pixelSize", 10},
                {"extent", "900, 4999900, 1200, 5000100"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.items.size(), 1u);
  const auto& item = r->output.items[0];
  EXPECT_EQ(item.raster_name, "Laternen_density");
  EXPECT_EQ(r->messages, std::vector<std::string>{"Kernel Density: 30 × 20 cells from 2 points (bandwidth: 100.00)"});
  if (!testing::have_program("gdallocationinfo")) GTEST_SKIP() << "GDAL tools not installed";
  testing::Scratch scratch;
  auto path = write_tif(scratch, item);
  // Cell (10, 9) has its centre at (1005, 5000005): 50 m² and 3050 m² squared
  // distances from the lamps of weight 2 and 1.
  const double k = 3 / (M_PI * 100 * 100);
  const double expected = k * (2 * std::pow(1 - 50.0 / 10000, 2) + std::pow(1 - 3050.0 / 10000, 2));
  EXPECT_NEAR(value_at(path, 10, 9), expected, expected * 1e-6);
  // (0, 0) at (905, 5000095): 95² + 95² > 100² from the first lamp, further from the other.
  EXPECT_EQ(value_at(path, 0, 0), 0);
  // The kernel integrates to one, so the cells sum to the total weight (3).
  auto stats = testing::shell("gdalinfo -stats " + path);
  auto at = stats.find("STATISTICS_MEAN=");
  ASSERT_NE(at, std::string::npos) << stats;
  EXPECT_NEAR(std::stod(stats.substr(at + 16)) * 600 * 100, 3.0, 0.03);
  EXPECT_EQ(stats.find("NoData"), std::string::npos) << stats;
  EXPECT_NE(stats.find("3857"), std::string::npos) << stats;
  EXPECT_NE(stats.find("Origin = (900.000000000000000,5000100.000000000000000)"), std::string::npos) << stats;

  // The Gaussian kernel cut at three sigma also keeps the mass.
  r = run("kernelDensity", fx.p,
          {{"input", "Laternen"}, {"radius", 90}, {"pixelSize", 5}, {"kernel", "Gaussian"},
           {"extent", "850, 4999850, 1250, 5000150"}, {"output", "Gauß"}});
  ASSERT_TRUE(r) << r.error();
  path = write_tif(scratch, r->output.items[0]);
  EXPECT_EQ(r->output.items[0].raster_file, "Gauß.tif");
  stats = testing::shell("gdalinfo -stats " + path);
  at = stats.find("STATISTICS_MEAN=");
  ASSERT_NE(at, std::string::npos) << stats;
  EXPECT_NEAR(std::stod(stats.substr(at + 16)) * 80 * 60 * 25, 2.0, 0.02);
  // At the first lamp's own cell centre (1002.5, 5000002.5): σ = 30.
  const double s2 = 30.0 * 30.0;
  const double g = 1 / (2 * M_PI * s2 * 0.9888910034617577);
  const double d1 = 2 * 2.5 * 2.5, d2 = 57.5 * 57.5 + 2.5 * 2.5;
  EXPECT_NEAR(value_at(path, 30, 29), g * (std::exp(-d1 / (2 * s2)) + std::exp(-d2 / (2 * s2))), g * 1e-5);
}

TEST(KernelDensity, DefaultsBandwidthAndSkips) {
  testing::TestProvider p;
  data::Dataset one("Brunnen", data::GeometryKind::Point, {{"gewicht", FieldType::Integer, std::nullopt}});
  one.crs = data::Crs::web_mercator();
  one.push_feature(from_mercator(250'000, 6'000'000), {int64_t(3)});
  p.layers["Brunnen"] = one;
  // One point: bandwidth 1000, a 2000-unit box in cells of 8.
  auto r = run("kernelDensity", p, {{"input", "Brunnen"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Kernel Density: 250 × 250 cells from 1 points (bandwidth: 1000.00)");
  r = run("kernelDensity", p, {{"input", "Brunnen"}, {"radius", 0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Kernel Density: 250 × 250 cells from 1 points (bandwidth: 1000.00)");
  // A pixel wider than the default bandwidth widens the bandwidth and the box.
  r = run("kernelDensity", p, {{"input", "Brunnen"}, {"pixelSize", 1500}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Kernel Density: 2 × 2 cells from 1 points (bandwidth: 1500.00)");

  // Each part of a multipoint is a point of its own with the feature's weight.
  data::Dataset pairs("Paare", data::GeometryKind::Point, {});
  pairs.crs = data::Crs::web_mercator();
  pairs.push_feature(data::MultiPoint{{from_mercator(0, 0), from_mercator(3000, 4000)}}, {});
  p.layers["Paare"] = pairs;
  r = run("kernelDensity", p, {{"input", "Paare"}, {"radius", 2500}, {"pixelSize", 100}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Kernel Density: 80 × 90 cells from 2 points (bandwidth: 2500.00)");

  // Four corners of a 2 km square; four features skipped.
  data::Dataset square("Ecken", data::GeometryKind::Point, {{"w", FieldType::Text, std::nullopt},
                                                              {"n", FieldType::Double, std::nullopt}});
  square.crs = data::Crs::web_mercator();
  for (auto [x, y] : {std::pair{0.0, 0.0}, {2000.0, 0.0}, {0.0, 2000.0}, {2000.0, 2000.0}})
    square.push_feature(from_mercator(500'000 + x, 5'500'000 + y), {"1", 1.0});
  square.push_feature(from_mercator(501'000, 5'501'000), {"0", 0.0});
  square.push_feature(from_mercator(501'000, 5'501'000), {"-2", -2.0});
  square.push_feature(from_mercator(501'000, 5'501'000), {"viel", Value()});
  square.push_feature(std::nullopt, {"1", 1.0});
  p.layers["Ecken"] = square;
  // Silverman: every distance to the centre is √2 km, so h = 0.9 · 1414.2136 · 4^−0.2.
  const double h = 0.9 * std::sqrt(2.0) * 1000 * std::pow(4.0, -0.2);
  r = run("kernelDensity", p, {{"input", "Ecken"}, {"field", "n"}, {"pixelSize", 100}});
  ASSERT_TRUE(r) << r.error();
  char bw[32];
  std::snprintf(bw, sizeof bw, "%.2f", h);
  EXPECT_EQ(r->messages[0], "Kernel Density: " + std::to_string(int(std::ceil((2000 + 2 * h) / 100 - 1e-9))) + " × " +
                                std::to_string(int(std::ceil((2000 + 2 * h) / 100 - 1e-9))) +
                                " cells from 4 points (4 skipped, bandwidth: " + bw + ")");
  // The text field reads numbers from text; "viel" and the missing geometry are skipped too.
  r = run("kernelDensity", p, {{"input", "Ecken"}, {"field", "w"}, {"pixelSize", 100}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "field 'w' must be numeric (is Text)");
}

TEST(KernelDensity, Errors) {
  Lamps fx;
  data::Dataset wgs("Orte", data::GeometryKind::Point, {});
  wgs.crs = data::Crs::wgs84();
  wgs.push_feature(data::Point{7.4, 46.9}, {});
  fx.p.layers["Orte"] = wgs;
  data::Dataset bare = wgs;
  bare.name = "Ohne";
  bare.crs.reset();
  fx.p.layers["Ohne"] = bare;
  data::Dataset areas("Flächen", data::GeometryKind::Polygon, {});
  areas.push_feature(testing::rect(7, 46, 8, 47), {});
  fx.p.layers["Flächen"] = areas;
  struct Case {
    nlohmann::json params;
    const char* error;
  } cases[] = {
      {{{"input", "Orte"}},
       "kernel density requires a projected coordinate system with linear units (such as UTM or State Plane); 'Orte' is "
       "in geographic coordinates (degrees). Provide a projected system under 'crs' (e.g. EPSG:32618)"},
      {{{"input", "Ohne"}},
       "kernel density requires a projected coordinate system with linear units (such as UTM or State Plane); 'Ohne' "
       "has no coordinate system. Provide a projected system under 'crs' (e.g. EPSG:32618)"},
      {{{"input", "Orte"}, {"crs", "EPSG:4326"}},
       "crs must be a projected coordinate system with linear units (such as UTM or State Plane, e.g. EPSG:32618), "
       "not geographic coordinates (degrees)"},
      {{{"input", "Orte"}, {"crs", 32632}}, "crs must be text"},
      {{{"input", "Flächen"}}, "Input Points must be a point layer"},
      {{{"input", "Laternen"}, {"radius", 100}, {"pixelSize", 150}},
       "pixel size must not be larger than the search radius (bandwidth); choose a smaller pixel size or a larger "
       "search radius"},
      {{{"input", "Laternen"}, {"radius", -5}}, "search radius must be a positive number"},
      {{{"input", "Laternen"}, {"radius", "weit"}}, "search radius must be a number"},
      {{{"input", "Laternen"}, {"pixelSize", 0}}, "pixel size must be a positive number"},
      {{{"input", "Laternen"}, {"pixelSize", "fein"}}, "pixel size must be a number"},
      {{{"input", "Laternen"}, {"extent", "1,2,3"}}, "the extent is xmin,ymin,xmax,ymax"},
      {{{"input", "Laternen"}, {"extent", "5,5,5,9"}}, "the extent must have a positive width and height"},
      {{{"input", "Laternen"}, {"field", 3}}, "field must be text"},
      {{{"input", "Laternen"}, {"field", "höhe"}}, "no field named 'höhe'"},
      {{{"input", "Laternen"}, {"output", 7}}, "output must be text"},
      {{{"input", "Laternen"}, {"radius", 1}, {"pixelSize", 0.0001}, {"extent", "0,0,1e5,1e5"}},
       "1000000000 × 1000000000 cells is too large, more than this computer's "},
      {{{"input", "Laternen"}, {"radius", 1}, {"pixelSize", 0.0001}, {"extent", "0,0,1e6,1e6"}}, "grid dimensions overflow"},
  };
  for (const auto& c : cases) {
    auto e = run("kernelDensity", fx.p, c.params);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error().substr(0, std::string(c.error).size()), c.error) << c.params.dump();
  }
  // An extent given as a list of numbers is read too.
  auto r = run("kernelDensity", fx.p,
               {{"input", "Laternen"}, {"radius", 100}, {"pixelSize", 10}, {"extent", {900, 4999900, 1200, 5000100}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->messages[0], "Kernel Density: 30 × 20 cells from 2 points (bandwidth: 100.00)");
}

TEST(KernelDensity, KernelWordsAndCancellation) {
  EXPECT_EQ(density::parse_kernel(" GAUSSIAN "), density::Kernel::Gaussian);
  EXPECT_EQ(density::parse_kernel(""), density::Kernel::Quartic);
  EXPECT_EQ(density::parse_kernel(" Epanechnikov ").error(),
            "unknown kernel type 'Epanechnikov': choose 'Quartic' or 'Gaussian'");
  std::vector<density::WeightedPoint> pts{{0, 0, 1}, {500, 500, 2}};
  auto ctl = std::make_shared<Control>();
  ctl->cancel = true;
  auto previous = control::swap_current(ctl);
  auto r = density::kernel_density(pts, {-1000, -1000, 1500, 1500}, 10, 200, density::Kernel::Quartic, "d",
                                   data::Crs::web_mercator());
  control::swap_current(previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  // Run to the end, the progress reaches every row.
  ctl->cancel = false;
  previous = control::swap_current(ctl);
  r = density::kernel_density(pts, {-1000, -1000, 1500, 1500}, 10, 200, density::Kernel::Quartic, "d",
                              data::Crs::web_mercator());
  control::swap_current(previous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ctl->done.load(), 250u);
  EXPECT_EQ(ctl->total.load(), 250u);
}

}  // namespace
}  // namespace tolvane::analysis

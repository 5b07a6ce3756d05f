#include <cmath>

#include <gtest/gtest.h>

#include "analysis/budget.hpp"
#include "analysis/geo_fixtures.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "analysis/tools/selection/select_by_location.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis {
namespace select_location_test {

using data::FieldType;
using testing::rect;

struct Fixture {
  testing::TestProvider p;
  Fixture() {
    data::Dataset parks("Parks", data::GeometryKind::Polygon, {{"name", FieldType::Text, std::nullopt}});
    data::Polygon platzspitz{testing::rect_ring(8.535, 47.378, 8.545, 47.386),
                             testing::rect_ring(8.538, 47.380, 8.542, 47.384)};  // a pond
    parks.push_feature(data::MultiPolygon{{platzspitz}}, {"Platzspitz"});
    parks.push_feature(std::nullopt, {"geplant"});
    p.layers["Parks"] = parks;
    data::Dataset trees("Bäume", data::GeometryKind::Point, {{"art", FieldType::Text, std::nullopt}});
    trees.push_feature(data::Point{8.536, 47.379}, {"Linde"});   // in the park
    trees.push_feature(data::Point{8.540, 47.382}, {"Weide"});   // in the pond: not in the park
    trees.push_feature(data::Point{8.545, 47.383}, {"Ahorn"});   // on the park's edge
    trees.push_feature(std::nullopt, {"unbekannt"});
    trees.push_feature(data::Point{8.60, 47.40}, {"Eiche"});
    p.layers["Bäume"] = trees;
  }
};

TEST(SelectByLocation, IntersectionInvertAndMissingGeometry) {
  Fixture fx;
  fx.p.selections["Bäume"] = {4};  // the input's own selection does not limit the test
  auto r = run("selectByLocation", fx.p, {{"input", "Bäume"}, {"select", "Parks"}, {"distance", -5}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::Selection);
  EXPECT_EQ(r->output.layer, "Bäume");
  EXPECT_EQ(r->output.positions, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(r->messages, (std::vector<std::string>{"Selected 2 features in Bäume",
                                                   "1 of 5 features lack geometry, so they are not selected",
                                                   "1 of 2 selecting features lack geometry, so they select nothing"}));

  r = run("selectByLocation", fx.p, {{"input", "Bäume"}, {"select", "Parks"}, {"invert", "yes"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.positions, (std::vector<uint64_t>{1, 4}));
  // Called directly, only the exact word inverts.
  r = gp_tools::select_by_location(fx.p, {{"input", "Bäume"}, {"select", "Parks"}, {"invert", "yes"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.positions, (std::vector<uint64_t>{0, 2}));
}

TEST(SelectByLocation, DistanceLimitsAndUnits) {
  Fixture fx;
  struct Case {
    nlohmann::json extra;
    const char* error;
  } cases[] = {
      {{{"distance", 5000.001}, {"units", "Kilometers"}}, "Distance is too large (limit 5000 km)"},
      {{{"distance", 0}, {"units", "furlongs"}}, "Units must be one of Kilometers, Meters, Miles, Feet (not 'furlongs')"},
      {{{"select", 7}}, "no standalone table with id 7"},
  };
  for (const auto& c : cases) {
    nlohmann::json params = {{"input", "Bäume"}, {"select", "Parks"}};
    for (const auto& [k, v] : c.extra.items()) params[k] = v;
    auto r = gp_tools::select_by_location(fx.p, params);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(gp_tools::select_by_location(fx.p, {{"input", "Bäume"}, {"select", "Parks"}, {"distance", 5000}}));
  EXPECT_EQ(budget::with_budget_note(budget::kBudgetError, 3ull << 30),
            std::string(budget::kBudgetError) + " (this computer's budget is 3072 MiB)");
  EXPECT_EQ(budget::with_budget_note("cancelled", 1 << 30), "cancelled");
}

TEST(SelectByLocation, DistanceFromALineIsGeodesic) {
  // A 11.16 km line at 60°N; its geodesic passes 4.2 m north of 60°N at
  // 10.1°E (GeodSolve). Points straight north and south of there, placed by
  // GeodSolve from 60 10.1: 9988.8 m and 10005.8 m north of the line,
  // 9994.2 m and 10007.2 m south of it; 10 km selects the nearer of each.
  testing::TestProvider p;
  data::Dataset road("Veg", data::GeometryKind::Polyline, {});
  road.push_feature(data::MultiLineString{{data::Line{{10.0, 60.0}, {10.2, 60.0}}}}, {});
  p.layers["Veg"] = road;
  data::Dataset farms("Gårder", data::GeometryKind::Point, {});
  farms.push_feature(data::Point{10.1, 60.08969326369812}, {});
  farms.push_feature(data::Point{10.1, 60.08984584801180}, {});
  farms.push_feature(data::Point{10.1, 59.91033243646702}, {});
  farms.push_feature(data::Point{10.1, 59.91021575114989}, {});
  p.layers["Gårder"] = farms;
  auto r = run("selectByLocation", p, {{"input", "Gårder"}, {"select", "Veg"}, {"distance", 10}, {"units", "Kilometers"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.positions, (std::vector<uint64_t>{0, 2}));
}

TEST(SelectByLocation, DistanceSelectionIsGeodesic) {
  // GeodSolve from 47.37 8.54: 990 m and 1010 m at azimuths 30° and 200°.
  testing::TestProvider p;
  data::Dataset stop("Halt", data::GeometryKind::Point, {});
  stop.push_feature(data::Point{8.54, 47.37}, {});
  p.layers["Halt"] = stop;
  data::Dataset near("Orte", data::GeometryKind::Point, {});
  near.push_feature(data::Point{8.54655470, 47.37771145}, {});
  near.push_feature(data::Point{8.54668714, 47.37786723}, {});
  near.push_feature(data::Point{8.53551768, 47.36163229}, {});
  near.push_feature(data::Point{8.53542715, 47.36146324}, {});
  p.layers["Orte"] = near;
  auto r = run("selectByLocation", p, {{"input", "Orte"}, {"select", "Halt"}, {"distance", "1"}, {"units", "Kilometers"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.positions, (std::vector<uint64_t>{0, 2}));
  r = run("selectByLocation", p, {{"input", "Orte"}, {"select", "Halt"}, {"distance", 3280.84}, {"units", "Feet"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.positions, (std::vector<uint64_t>{0, 2}));
}

TEST(SelectByLocation, ManySelectorsOnWorkersMatchABruteForceCheck) {
  // 700 selecting stops prepared in batches over several workers, 1500 places tested.
  testing::Lcg rng;
  testing::TestProvider p;
  data::Dataset stops("Stops", data::GeometryKind::Point, {});
  for (int i = 0; i < 700; ++i) stops.push_feature(data::Point{6 + rng.next() * 4, 46 + rng.next() * 1.5}, {});
  data::Dataset places("Places", data::GeometryKind::Point, {});
  for (int i = 0; i < 1500; ++i) places.push_feature(data::Point{6 + rng.next() * 4, 46 + rng.next() * 1.5}, {});
  p.layers["Stops"] = stops;
  p.layers["Places"] = places;
  const double radius = 3000;
  auto control = std::make_shared<Control>();
  auto r = run_with_control("selectByLocation", p,
                            {{"input", "Places"}, {"select", "Stops"}, {"distance", radius}, {"units", "Meters"}}, control);
  ASSERT_TRUE(r) << r.error();
  std::vector<uint64_t> got = r->output.positions;
  size_t checked = 0;
  for (uint64_t i = 0; i < places.size(); ++i) {
    auto q = std::get<data::Point>(*places.features()[i].geometry);
    double best = 1e12;
    for (const auto& s : stops.features()) {
      auto sp = std::get<data::Point>(*s.geometry);
      best = std::min(best, geom::geodesic_distance(q.x, q.y, sp.x, sp.y));
    }
    // The circle is a 72-gon: within 0.1 % of the radius either answer is fair.
    if (std::fabs(best - radius) < radius * 0.001) continue;
    ++checked;
    EXPECT_EQ(std::binary_search(got.begin(), got.end(), i), best < radius) << "place " << i << " at " << best;
  }
  EXPECT_GT(checked, 1400u);
  EXPECT_GT(got.size(), 50u);

  auto cancelled = std::make_shared<Control>();
  cancelled->cancel = true;
  // Cancelled while the selectors are prepared on the workers.
  auto previous = control::swap_current(cancelled);
  auto c = gp_tools::select_by_location(p, {{"input", "Places"}, {"select", "Stops"}, {"distance", 1}});
  control::swap_current(previous);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "cancelled");
}

}  // namespace select_location_test
}  // namespace tolvane::analysis

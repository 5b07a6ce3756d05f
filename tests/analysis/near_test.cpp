#include <gtest/gtest.h>

#include "analysis/geo_reference.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

TEST(Near, DistancesIdsPointsAndLimits) {
  testing::TestProvider p;
  data::Dataset schools("Schulen", data::GeometryKind::Point, {{"near_fid", FieldType::Integer, std::nullopt}});
  schools.push_feature(data::Geometry(data::Point{11.5, 48.1}), {1});
  schools.push_feature(data::Geometry(data::Point{12.5, 48.9}), {2});
  schools.push_feature(std::nullopt, {3});
  p.layers["Schulen"] = schools;
  data::Dataset stops("Halte", data::GeometryKind::Point, {});
  double dlat = 2500.0 / 111200.0;
  stops.push_feature(data::Geometry(data::Point{11.5, 48.1 + dlat}), {});
  stops.push_feature(data::Geometry(data::Point{13.5, 50.0}), {});
  p.layers["Halte"] = stops;
  auto r = run("near", p, {{"input", "Schulen"}, {"near", "Halte"}, {"distance", 50}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Schulen_Near");
  ASSERT_EQ(out.fields.size(), 5u);
  EXPECT_EQ(out.fields[1].name, "near_fid_2");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(r->messages[0], "Near: 1 of 3 features have a near feature");
  const auto& a = out.features()[0].attrs;
  EXPECT_EQ(a[1], Value(int64_t{1}));
  auto want = testing::geodsolve_distances({{11.5, 48.1, 11.5, 48.1 + dlat}});
  double metres = want.empty() ? 2500 : want[0];
  EXPECT_NEAR(*a[2].as_float(), metres / 1000, 1e-6);
  EXPECT_NEAR(*a[4].as_float(), 48.1 + dlat, 1e-9);
  EXPECT_EQ(out.features()[1].attrs, (std::vector<Value>{2, Value{}, Value{}, Value{}, Value{}}));  // beyond 50 km
  EXPECT_FALSE(out.features()[2].geometry);

  auto miles = run("near", p, {{"input", "Schulen"}, {"near", "Halte"}, {"units", "Miles"}});
  ASSERT_TRUE(miles) << miles.error();
  EXPECT_NEAR(*miles->output.dataset.features()[0].attrs[2].as_float(), metres / 1609.344, 1e-9);
  EXPECT_EQ(miles->messages[0], "Near: 2 of 3 features have a near feature");

  auto own = run("near", p, {{"input", "Halte"}, {"near", "Halte"}});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->output.dataset.features()[0].attrs[0], Value(int64_t{2}));  // never itself

  struct Case {
    nlohmann::json distance;
    const char* error;
  };
  for (const auto& c : {Case{"abc", "Search Distance must be a number"}, Case{true, "Search Distance must be a number"},
                        Case{-1, "Search Distance can't be negative"}}) {
    auto e = run("near", p, {{"input", "Schulen"}, {"near", "Halte"}, {"distance", c.distance}});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.error);
  }
  auto blank = run("near", p, {{"input", "Schulen"}, {"near", "Halte"}, {"distance", "  "}});
  ASSERT_TRUE(blank) << blank.error();
}

}  // namespace
}  // namespace tolvane::analysis

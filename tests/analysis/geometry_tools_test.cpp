#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "analysis/geo_reference.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;
using testing::area_deg;
using testing::box_ring;

data::Geometry polys(std::vector<data::Polygon> p) { return data::Geometry(data::MultiPolygon{std::move(p)}); }

TEST(Dissolve, GroupsByValueWithCountsAndSums) {
  testing::TestProvider p;
  data::Dataset ds("Gemeinden", data::GeometryKind::Polygon,
                   {{"kreis", FieldType::Text, std::nullopt}, {"pop", FieldType::Integer, std::nullopt}});
  ds.push_feature(polys({{box_ring(9.0, 48.0, 9.1, 48.1)}}), {"Böblingen", 1200});
  ds.push_feature(polys({{box_ring(9.2, 48.0, 9.3, 48.1)}}), {"Esslingen", 800});
  ds.push_feature(polys({{box_ring(9.1, 48.0, 9.2, 48.1), box_ring(9.12, 48.02, 9.18, 48.08)}}), {"Böblingen", 300});
  ds.push_feature(std::nullopt, {"Böblingen", 99});
  p.layers["Gemeinden"] = ds;
  p.selections["Gemeinden"] = {0, 1, 2, 0, 3};
  auto r = run("dissolve", p, {{"input", "Gemeinden"}, {"field", "KREIS"},
                               {"statistics", {{{"field", "pop"}, {"statistic", "SUM"}}}}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Gemeinden_Dissolve");
  ASSERT_EQ(out.fields.size(), 3u);
  EXPECT_EQ(out.fields[1].name, "count");
  EXPECT_EQ(out.fields[2].name, "SUM_pop");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.features()[0].attrs, (std::vector<Value>{"Böblingen", int64_t{2}, 1500.0}));
  EXPECT_EQ(out.features()[1].attrs, (std::vector<Value>{"Esslingen", int64_t{1}, 800.0}));
  EXPECT_EQ(r->messages[0], "Dissolve: 2 features");
  // The two Böblingen squares share an edge: one polygon, the courtyard hole kept.
  const auto& merged = std::get<data::MultiPolygon>(*out.features()[0].geometry);
  ASSERT_EQ(merged.polygons.size(), 1u);
  EXPECT_EQ(merged.polygons[0].size(), 2u);
  EXPECT_NEAR(area_deg(*out.features()[0].geometry), 0.02 - 0.06 * 0.06, 1e-9);
}

TEST(Dissolve, NoFieldMergesAllAndKeysKeepTheirKind) {
  testing::TestProvider p;
  data::Dataset ds("Flächen", data::GeometryKind::Polygon, {{"code", FieldType::Double, std::nullopt}});
  ds.push_feature(polys({{box_ring(9.0, 48.0, 9.2, 48.2)}}), {int64_t{1}});
  ds.push_feature(polys({{box_ring(9.1, 48.1, 9.3, 48.3)}}), {1.0});
  p.layers["Flächen"] = ds;
  auto all = run("dissolve", p, {{"input", "Flächen"}});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->output.dataset.size(), 1u);
  EXPECT_EQ(all->output.dataset.features()[0].attrs, (std::vector<Value>{int64_t{2}}));
  if (auto want = testing::spatialite_number(
          "ST_Area(ST_Union(ST_GeomFromText('POLYGON((9 48,9.2 48,9.2 48.2,9 48.2,9 48))'),"
          "ST_GeomFromText('POLYGON((9.1 48.1,9.3 48.1,9.3 48.3,9.1 48.3,9.1 48.1))')))")) {
    EXPECT_NEAR(area_deg(*all->output.dataset.features()[0].geometry), *want, 1e-9);
  }
  auto by_code = run("dissolve", p, {{"input", "Flächen"}, {"field", "code"}});
  ASSERT_TRUE(by_code);
  EXPECT_EQ(by_code->output.dataset.size(), 2u);  // the whole number 1 and the float 1.0 differ
  // A field that isn't a name is refused (as Split does), never read as "no field";
  // null and an empty text still mean no field.
  for (const auto& [field, error] : std::vector<std::pair<nlohmann::json, std::string>>{
           {5, "Dissolve Field must be a field name, not 5"},
           {true, "Dissolve Field must be a field name, not true"},
           {{"code"}, "Dissolve Field must be a field name, not [\"code\"]"}}) {
    auto refused = run("dissolve", p, {{"input", "Flächen"}, {"field", field}});
    ASSERT_FALSE(refused) << field.dump();
    EXPECT_EQ(refused.error(), error);
  }
  for (const nlohmann::json& none : {nlohmann::json(nullptr), nlohmann::json("  ")}) {
    auto merged = run("dissolve", p, {{"input", "Flächen"}, {"field", none}});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->output.dataset.size(), 1u);
  }

  data::Dataset pts("Punkte", data::GeometryKind::Point, {});
  p.layers["Punkte"] = pts;
  auto bad = run("dissolve", p, {{"input", "Punkte"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Dissolve needs a polygon layer");
}

// A coast road at 60°N with one bend 100 m north of its straight course.
data::Dataset bend() {
  data::Dataset ds("Küste", data::GeometryKind::Polyline, {{"name", FieldType::Text, std::nullopt}});
  double dlat = 100.0 / 111412.0;  // metres to degrees of latitude at 60°N
  ds.push_feature(data::Geometry(data::MultiLineString{{{{10.0, 60.0}, {10.05, 60.0 + dlat}, {10.1, 60.0}}}}), {"E39"});
  ds.push_feature(std::nullopt, {"leer"});
  ds.push_feature(data::Geometry(data::MultiLineString{{{{10.0, 61.0}, {10.5, 61.0}}}}), {"gerade"});
  return ds;
}

TEST(Simplify, ToleranceOnTheGroundAtHighLatitude) {
  testing::TestProvider p;
  p.layers["Küste"] = bend();
  struct Case {
    nlohmann::json tolerance;
    uint64_t after;
  };
  // 150 m removes the 100 m bend; 80 m keeps it (in Mercator it is 200 m tall at 60°N).
  for (const auto& c : {Case{0.15, 4}, Case{"0.08", 5}, Case{-0.15, 4}, Case{0, 5}}) {
    auto r = run("simplify", p, {{"input", "Küste"}, {"tolerance", c.tolerance}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->messages[0], fmt::format("Simplify: 5 \u2192 {} vertices", c.after)) << c.tolerance;
    EXPECT_EQ(r->output.dataset.size(), 2u);
    EXPECT_EQ(r->output.dataset.name, "Küste_Simplified");
  }
  for (const auto& bad : {nlohmann::json("abc"), nlohmann::json(true), nlohmann::json("1e999")}) {
    auto r = run("simplify", p, {{"input", "Küste"}, {"tolerance", bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Tolerance must be a number");
  }
}

TEST(Merge, CombinesFieldsBySameNameAndType) {
  testing::TestProvider p;
  data::Dataset a("Stops A", data::GeometryKind::Point,
                  {{"id", FieldType::Integer, std::nullopt}, {"name", FieldType::Text, std::nullopt}});
  a.push_feature(data::Geometry(data::Point{13.4, 52.5}), {1, "Alexanderplatz"});
  a.push_feature(data::Geometry(data::Point{13.3, 52.5}), {2, "Zoo"});
  data::Dataset b("Stops B", data::GeometryKind::Point,
                  {{"NAME", FieldType::Text, std::nullopt}, {"id", FieldType::Double, std::nullopt}});
  for (int i = 0; i < 4; ++i) b.push_feature(data::Geometry(data::Point{11.5 + i * 0.01, 48.1}), {fmt::format("Halt {}", i), i * 1.5});
  p.layers["Stops A"] = a;
  p.layers["Stops B"] = b;
  p.selections["Stops B"] = {3, 1, 9};
  auto r = run("merge", p, {{"inputs", "Stops A;Stops B"}, {"output", "  Alle Halte "}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Alle Halte");
  ASSERT_EQ(out.fields.size(), 3u);
  EXPECT_EQ(out.fields[2].name, "id_2");
  EXPECT_EQ(out.fields[2].ty, FieldType::Double);
  EXPECT_EQ(r->messages[0], "Merge: 4 features from 2 layers");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.features()[2].attrs, (std::vector<Value>{Value{}, "Halt 3", 4.5}));
  EXPECT_EQ(out.features()[3].id, 4u);

  auto bare = run("merge", p, {{"inputs", {"Stops A", "Stops B"}}, {"attributes", false}});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->output.dataset.fields.empty());
  EXPECT_EQ(bare->output.dataset.name, "Merged");

  data::Dataset lines("Linien", data::GeometryKind::Polyline, {});
  p.layers["Linien"] = lines;
  data::Dataset odd("Odd", data::GeometryKind::Point, {});
  odd.push_feature(data::Geometry(data::MultiLineString{{{{0, 0}, {1, 1}}}}), {});
  p.layers["Odd"] = odd;
  struct Case {
    nlohmann::json inputs;
    const char* error;
  };
  for (const auto& c : {Case{"Stops A;Linien", "Merge needs vector layers of the same geometry type"},
                        Case{"Stops A;Odd", "Odd: a feature does not match the layer geometry type"},
                        Case{"Stops A;Nirgends", "no layer named 'Nirgends'"}}) {
    auto e = run("merge", p, {{"inputs", c.inputs}});
    ASSERT_FALSE(e) << c.inputs;
    EXPECT_EQ(e.error(), c.error);
  }
}

}  // namespace
}  // namespace tolvane::analysis

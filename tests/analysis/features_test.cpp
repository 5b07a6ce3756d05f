#include <gtest/gtest.h>

#include "analysis/params.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;
using nlohmann::json;

data::Ring ring(std::initializer_list<data::Point> pts) { return data::Ring(pts); }

// Three lakes-and-islands style polygons around Lake Constance, one with a
// hole, one of two parts, one without geometry; names with umlauts.
testing::TestProvider lakes() {
  data::Dataset ds("Gemeinden", data::GeometryKind::Polygon,
                   {{"name", FieldType::Text, std::nullopt}, {"pop_est", FieldType::Integer, std::nullopt}});
  data::MultiPolygon holed{{{ring({{9.10, 47.60}, {9.30, 47.60}, {9.30, 47.75}, {9.10, 47.75}, {9.10, 47.60}}),
                             ring({{9.15, 47.65}, {9.20, 47.65}, {9.20, 47.70}, {9.15, 47.65}})}}};
  data::MultiPolygon two{{{ring({{9.40, 47.50}, {9.50, 47.50}, {9.50, 47.55}, {9.40, 47.50}})},
                          {ring({{9.60, 47.50}, {9.70, 47.50}, {9.70, 47.58}})}}};
  ds.push_feature(data::Geometry(holed), {"Überlingen", int64_t{22600}});
  ds.push_feature(data::Geometry(two), {"Lindau (Bodensee)", int64_t{25500}});
  ds.push_feature(std::nullopt, {"Zürich", int64_t{1400000}});
  ds.push_feature(data::Geometry(holed), {"Konstanz", Value()});
  testing::TestProvider p;
  p.layers["Gemeinden"] = ds;
  return p;
}

TEST(ExportFeatures, WhereClauseAndSelection) {
  auto p = lakes();
  auto all = run("exportFeatures", p, {{"input", "gemeinden"}, {"where", "   "}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->output.dataset.name, "Gemeinden_Export");
  EXPECT_EQ(all->output.dataset.size(), 4u);
  EXPECT_EQ(all->messages[0], "Export Features: 4 features");
  // A null compared drops the feature (Konstanz); the rest by hand.
  auto big = run("Export Features", p, {{"input", "Gemeinden"}, {"where", "pop_est > 25000"}, {"output", " Groß "}});
  ASSERT_TRUE(big) << big.error();
  const auto& out = big->output.dataset;
  EXPECT_EQ(out.name, "Groß");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.features()[0].attrs[0], Value("Lindau (Bodensee)"));
  EXPECT_EQ(out.features()[1].attrs[0], Value("Zürich"));
  EXPECT_FALSE(out.features()[1].geometry);
  EXPECT_EQ(out.features()[1].id, 2u);
  p.selections["Gemeinden"] = {3, 0};
  auto sel = run("exportFeatures", p, {{"input", "Gemeinden"}});
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->output.dataset.features()[0].attrs[0], Value("Konstanz"));
  // A stale selection, every position past the end, selects nothing rather
  // than the whole layer.
  p.selections["Gemeinden"] = {40, 41};
  auto stale = run("exportFeatures", p, {{"input", "Gemeinden"}});
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ(stale->output.dataset.size(), 0u);
  p.selections["Gemeinden"] = {3, 0};
  EXPECT_FALSE(run("exportFeatures", p, {{"input", "Gemeinden"}, {"where", "pop_est >"}}));
}

TEST(SelectByAttributes, IgnoresTheCurrentSelection) {
  auto p = lakes();
  p.selections["Gemeinden"] = {0};
  auto r = run("selectByAttributes", p, {{"input", "Gemeinden"}, {"where", "name LIKE '%n%'"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output.kind, ToolResultOutput::Kind::Selection);
  EXPECT_EQ(r->output.layer, "Gemeinden");
  EXPECT_EQ(r->output.positions, (std::vector<uint64_t>{0, 1, 3}));
  EXPECT_EQ(r->messages[0], "Selected 3 features in Gemeinden");
  auto none = run("selectByAttributes", p, {{"input", "Gemeinden"}, {"where", "pop_est < 0"}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->output.positions.empty());
  EXPECT_EQ(none->messages[0], "Selected 0 features in Gemeinden");
  EXPECT_EQ(run("selectByAttributes", p, {{"input", "Gemeinden"}}).error(),
            "Select Layer By Attribute: 'Where Clause' is required");
}

TEST(PolygonToLine, EveryRingClosedAndSkipsCounted) {
  auto p = lakes();
  auto r = run("polygonToLine", p, {{"input", "Gemeinden"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Gemeinden_Lines");
  EXPECT_EQ(out.geometry_type, data::GeometryKind::Polyline);
  ASSERT_EQ(out.size(), 3u);
  const auto& first = std::get<data::MultiLineString>(*out.features()[0].geometry);
  ASSERT_EQ(first.lines.size(), 2u);  // exterior and hole
  EXPECT_EQ(first.lines[1].size(), 4u);
  const auto& second = std::get<data::MultiLineString>(*out.features()[1].geometry);
  ASSERT_EQ(second.lines.size(), 2u);
  EXPECT_EQ(second.lines[1].size(), 4u);  // the open ring got its first point again
  EXPECT_EQ(second.lines[1].back(), second.lines[1].front());
  EXPECT_EQ(r->messages, (std::vector<std::string>{"Polygon To Line: skipped 1 empty or degenerate features/parts"}));

  data::Dataset points("Orte", data::GeometryKind::Point, {});
  p.layers["Orte"] = points;
  EXPECT_EQ(run("polygonToLine", p, {{"input", "Orte"}}).error(), "Polygon To Line: incompatible input geometry type");
  data::Dataset empty("Leer", data::GeometryKind::Polygon, {});
  empty.push_feature(std::nullopt, {});
  p.layers["Leer"] = empty;
  EXPECT_EQ(run("polygonToLine", p, {{"input", "Leer"}}).error(),
            "Polygon To Line: no usable output; skipped 1 empty or degenerate features/parts");
}

}  // namespace
}  // namespace tolvane::analysis

namespace tolvane::analysis {
namespace {

TEST(DatasetSubset, PositionsSortedUniqueAndInRange) {
  data::Dataset ds("Gemeinden", data::GeometryKind::Point, {{"name", data::FieldType::Text, std::nullopt}});
  ds.source = "/daten/gemeinden.gpkg";
  for (const char* n : {"Aarau", "Baden", "Chur", "Davos", "Emmen"}) ds.push_feature(data::Point{8, 47}, {n});
  auto part = dataset_subset(ds, {4, 1, 4, 99});
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part.features()[0].attrs[0], data::Value("Baden"));
  EXPECT_EQ(part.features()[1].attrs[0], data::Value("Emmen"));
  EXPECT_EQ(part.features()[1].id, ds.features()[4].id);
  EXPECT_FALSE(part.source);
  EXPECT_EQ(part.fields, ds.fields);
  auto all = dataset_subset(ds, {2, 0, 1, 3, 4});
  EXPECT_TRUE(all.shares_rows_with(ds));  // the rows are shared, not copied
  EXPECT_EQ(all.source, ds.source);
  EXPECT_EQ(dataset_subset(ds, {}).size(), 0u);
}

}  // namespace
}  // namespace tolvane::analysis

#include <gtest/gtest.h>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

data::Geometry lines(std::vector<data::Line> l) { return data::Geometry(data::MultiLineString{std::move(l)}); }
const data::Line& only_line(const data::Feature& f) { return std::get<data::MultiLineString>(*f.geometry).lines.at(0); }

TEST(SplitLineAtVertices, SegmentsInOrderAndDegeneratePartsCounted) {
  testing::TestProvider p;
  data::Dataset ds("Wege", data::GeometryKind::Polyline, {{"name", FieldType::Text, std::nullopt}});
  ds.push_feature(lines({{{8.0, 47.0}, {8.1, 47.05}, {8.2, 47.0}}, {{8.5, 47.5}}}), {"Höhenweg"});
  p.layers["Wege"] = ds;
  auto r = run("splitLineAtVertices", p, {{"input", "Wege"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Wege_Segments");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(only_line(out.features()[1]), (data::Line{{8.1, 47.05}, {8.2, 47.0}}));
  EXPECT_EQ(out.features()[1].id, 2u);
  EXPECT_EQ(out.features()[1].attrs[0], Value("Höhenweg"));
  EXPECT_EQ(r->messages, (std::vector<std::string>{"Split Line At Vertices: skipped 1 empty or degenerate features/parts"}));

  data::Dataset empty("Leer", data::GeometryKind::Polyline, {});
  empty.push_feature(std::nullopt, {});
  empty.push_feature(std::nullopt, {});
  p.layers["Leer"] = empty;
  auto e = run("splitLineAtVertices", p, {{"input", "Leer"}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "Split Line At Vertices: no usable output; skipped 2 empty or degenerate features/parts");
}

TEST(UnsplitLine, JoinsThroughSimpleNodesAndKeepsBranches) {
  data::Point a{9.0, 48.0}, b{9.1, 48.0}, c{9.2, 48.1}, d{9.3, 48.1}, x{9.1, 47.9};
  auto make = [&](bool branch) {
    testing::TestProvider p;
    data::Dataset ds("Bach", data::GeometryKind::Polyline, {{"gewässer", FieldType::Text, std::nullopt}});
    ds.push_feature(lines({{a, b}}), {"Neckar"});
    ds.push_feature(lines({{c, b}}), {"Neckar"});  // drawn against the flow
    ds.push_feature(lines({{c, d}}), {"Neckar"});
    if (branch) ds.push_feature(lines({{x, b}}), {"Neckar"});
    p.layers["Bach"] = ds;
    return p;
  };
  auto p = make(false);
  auto r = run("unsplitLine", p, {{"input", "Bach"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), 1u);
  EXPECT_EQ(only_line(r->output.dataset.features()[0]), (data::Line{a, b, c, d}));

  auto q = make(true);
  auto br = run("unsplitLine", q, {{"input", "Bach"}});
  ASSERT_TRUE(br) << br.error();
  const auto& out = br->output.dataset;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(only_line(out.features()[0]), (data::Line{a, b}));
  EXPECT_EQ(only_line(out.features()[1]), (data::Line{b, c, d}));
  EXPECT_EQ(only_line(out.features()[2]), (data::Line{x, b}));

  // A closed loop of four lines becomes one closed line started at the first.
  testing::TestProvider loop;
  data::Dataset ring("Ring", data::GeometryKind::Polyline, {});
  ring.push_feature(lines({{a, b}}), {});
  ring.push_feature(lines({{b, c}}), {});
  ring.push_feature(lines({{c, d}}), {});
  ring.push_feature(lines({{d, a}}), {});
  loop.layers["Ring"] = ring;
  auto l = run("unsplitLine", loop, {{"input", "Ring"}});
  ASSERT_TRUE(l);
  ASSERT_EQ(l->output.dataset.size(), 1u);
  EXPECT_EQ(only_line(l->output.dataset.features()[0]), (data::Line{a, b, c, d, a}));
}

TEST(FeatureEnvelopeToPolygon, RectanglesAndSkippedFlatBoxes) {
  testing::TestProvider p;
  data::Dataset ds("Seen", data::GeometryKind::Polyline, {{"n", FieldType::Integer, std::nullopt}});
  ds.push_feature(lines({{{9.1, 47.5}, {9.6, 47.7}, {9.3, 47.8}}}), {1});
  ds.push_feature(lines({{{9.0, 47.0}, {9.5, 47.0}}}), {2});  // horizontal: no area
  p.layers["Seen"] = ds;
  auto r = run("featureEnvelopeToPolygon", p, {{"input", "Seen"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), 1u);
  EXPECT_EQ(std::get<data::MultiPolygon>(*r->output.dataset.features()[0].geometry).polygons[0][0],
            (data::Ring{{9.1, 47.5}, {9.6, 47.5}, {9.6, 47.8}, {9.1, 47.8}, {9.1, 47.5}}));
  EXPECT_EQ(r->messages[0], "Feature Envelope To Polygon: skipped 1 empty or degenerate features/parts");
}

TEST(FeatureVerticesToPoints, NumbersPartsRingsAndVertices) {
  testing::TestProvider p;
  data::Dataset ds("Flächen", data::GeometryKind::Polygon, {{"orig_fid", FieldType::Integer, std::nullopt}});
  data::Ring outer{{7.0, 46.0}, {7.1, 46.0}, {7.1, 46.1}, {7.0, 46.1}, {7.0, 46.0}};
  data::Ring hole{{7.02, 46.02}, {7.04, 46.02}, {7.03, 46.04}};  // stored open
  ds.push_feature(data::Geometry(data::MultiPolygon{{{outer, hole}}}), {99});
  ds.push_feature(std::nullopt, {98});
  p.layers["Flächen"] = ds;
  auto r = run("Feature Vertices To Points", p, {{"input", "Flächen"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  ASSERT_EQ(out.fields.size(), 5u);
  EXPECT_EQ(out.fields[1].name, "orig_fid_2");
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out.features()[3].attrs, (std::vector<Value>{99, int64_t{1}, int64_t{0}, int64_t{0}, int64_t{3}}));
  EXPECT_EQ(out.features()[6].attrs, (std::vector<Value>{99, int64_t{1}, int64_t{0}, int64_t{1}, int64_t{2}}));
  EXPECT_EQ(std::get<data::Point>(*out.features()[6].geometry), (data::Point{7.03, 46.04}));
  EXPECT_EQ(r->messages[0], "Feature Vertices To Points: 7 points");

  data::Dataset mp("Gipfel", data::GeometryKind::Point, {});
  mp.push_feature(data::Geometry(data::MultiPoint{{{7.6, 45.9}, {7.7, 45.9}, {7.8, 45.95}}}), {});
  p.layers["Gipfel"] = mp;
  auto m = run("featureVerticesToPoints", p, {{"input", "Gipfel"}});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->output.dataset.size(), 3u);
  EXPECT_EQ(m->output.dataset.features()[2].attrs, (std::vector<Value>{int64_t{1}, int64_t{2}, int64_t{0}, int64_t{0}}));
  p.layers["Tabelle"] = data::Dataset("Tabelle", data::GeometryKind::Table, {});
  auto t = run("featureVerticesToPoints", p, {{"input", "Tabelle"}});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "Feature Vertices To Points needs a layer with geometry");
}

}  // namespace
}  // namespace tolvane::analysis

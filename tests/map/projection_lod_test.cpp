#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "map/model_ops.hpp"
#include "map/projection/map_projection.hpp"
#include "map/source/render_lod.hpp"

using namespace tolvane::map;
using namespace tolvane::map::render_lod;
using tolvane::data::MultiLineString;
using tolvane::data::MultiPolygon;
using tolvane::data::Point;
using tolvane::data::Value;

namespace {

Feature line_feature(size_t vertices, double step) {
  Line l;
  for (size_t i = 0; i < vertices; ++i) l.push_back({static_cast<double>(i) * step, 0});
  return Feature{0, MultiLineString{{l}}, {}};
}

}  // namespace

TEST(ThinningRules, ManhattanToleranceNanAndRings) {
  EXPECT_EQ(thin_line({{0, 0}, {0.4, 0.4}, {0.6, 0.5}, {2, 2}}, 1), (Line{{0, 0}, {0.6, 0.5}, {2, 2}}));
  EXPECT_EQ(thin_line({{0, 0}, {0.5, 0.5}, {0.6, 0.5}, {2, 2}}, 1), (Line{{0, 0}, {0.5, 0.5}, {2, 2}}));  // boundary kept
  auto with_nan = thin_line({{0, 0}, {NAN, 0}, {0.1, 0}, {0.2, 0}, {5, 5}}, 1);
  ASSERT_EQ(with_nan.size(), 4u);
  EXPECT_TRUE(std::isnan(with_nan[1].x));
  EXPECT_EQ(with_nan[2], (Point{0.1, 0}));
  Ring small{{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0.1}, {0, 0}};
  EXPECT_EQ(thin_ring(small, 1), small);
  EXPECT_EQ(thin_line({}, 1), Line{});
  // degrees: 1000 m at the equator is about 0.009 degrees
  auto deg = thin_line_degrees({{0, 0}, {0.005, 0}, {0.01, 0}, {1, 0}}, 1000);
  EXPECT_EQ(deg.size(), 3u);
}

TEST(ThinningRules, ProjectionAndBudgets) {
  MultiLineString line{{{{0, 0}, {0.001, 0}, {1, 1}}}};
  auto untouched = thin_and_project(line, nullptr, NAN);
  EXPECT_EQ(std::get<MultiLineString>(untouched).lines[0].size(), 3u);
  auto thinned = thin_and_project(line, nullptr, 1000);
  EXPECT_EQ(std::get<MultiLineString>(thinned).lines[0].size(), 2u);
  EXPECT_NEAR(std::get<MultiLineString>(thinned).lines[0][1].x, 111319.49079327358, 1e-6);
  auto rob = MapProjection::cached("robinson");
  auto projected = thin_and_project(line, rob.get(), 1e6);
  EXPECT_EQ(std::get<MultiLineString>(projected).lines[0].size(), 2u);

  std::vector<std::optional<Geometry>> view{Geometry{MultiLineString{{{{0, 0}, {10, 10}}}}}, std::nullopt};
  EXPECT_FALSE(thin_geometries(view, 1, 63));
  auto ok = thin_geometries(view, 1, 1000);
  ASSERT_TRUE(ok);
  EXPECT_FALSE((*ok)[1]);
  EXPECT_FALSE(thin_geometries(view, 1, 64 + 10));  // the line's points push it over
}

TEST(ThinningLevels, BuildOnlyWhenItPays) {
  std::vector<Feature> dense{line_feature(200000, 1e-6)};
  EXPECT_FALSE(build_level(dense, 7, 10, 1u << 30, false));  // at the threshold: drawn in full
  std::vector<Feature> denser{line_feature(200001, 1e-6)};
  auto level = build_level(denser, 7, 10, 1u << 30, false);
  ASSERT_TRUE(level);
  EXPECT_EQ(level->key, 7u);
  EXPECT_EQ(level->level, 10);
  EXPECT_LT(std::get<MultiLineString>(*level->geometries[0]).lines[0].size(), 30u);  // 0.2 degrees at ~1 km
  EXPECT_TRUE(level->boxes[0].is_valid());
  std::vector<Feature> sparse{line_feature(200001, 1.0)};
  EXPECT_FALSE(build_level(sparse, 0, -20, 1u << 30, false));  // thinning saves nothing
  EXPECT_TRUE(build_level(sparse, 0, -20, 1u << 30, true));
  EXPECT_FALSE(build_level(denser, 0, 10, 31, true));
  EXPECT_FALSE(build_level({}, 0, 10, 1000, false));
}

TEST(ModelOps, RowsFitTheBudget) {
  std::vector<Feature> rows(5, Feature{0, std::nullopt, std::vector<Value>(12, Value(int64_t{1}))});
  bool complete = true;
  EXPECT_FALSE(fit_rows_to_budget(10, 1000, rows, complete));
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(rows[0].attrs.size(), 10u);
  std::vector<Feature> short_rows(1, Feature{0, std::nullopt, std::vector<Value>(8, Value(int64_t{1}))});
  complete = true;
  fit_rows_to_budget(10, 1000, short_rows, complete);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(short_rows[0].attrs[9].is_null());
  EXPECT_EQ(fit_rows_to_budget(10, 303, short_rows, complete),
            "one attribute row exceeds the view memory budget; load it explicitly for full processing");
  EXPECT_EQ(short_rows.size(), 1u);
  std::vector<Feature> none;
  EXPECT_FALSE(fit_rows_to_budget(10, 303, none, complete));
  EXPECT_FALSE(fit_rows_to_budget(std::nullopt, 0, short_rows, complete));
}

TEST(ModelOps, FillsOpacityTextAndFilters) {
  Symbol base;
  base.stroke = Rgba{1, 2, 3, 4};
  base.stroke_width = 2;
  auto half = ambrel_project::class_fills({0xFF102030}, base, false, nlohmann::json{{"fillOpacity", 0.5}});
  EXPECT_EQ(half[0].fill, (Rgba{0x10, 0x20, 0x30, 128}));
  EXPECT_EQ(half[0].stroke, base.stroke);
  EXPECT_EQ(ambrel_project::class_fills({0xFF102030}, base, true, nlohmann::json{})[0].fill.a, 153);
  auto kept = ambrel_project::class_fills({0xFF102030}, base, true, nlohmann::json{{"fillOpacity", 2}});
  EXPECT_EQ(kept[0].fill.a, 255);
  EXPECT_EQ(kept[0].stroke, (Rgba{0x10, 0x20, 0x30, 255}));

  std::unordered_map<uint64_t, float> result;
  group_opacity_products({{1, {10, 11}}, {2, {12}}, {3, {}}}, {{10, 0.5f}, {11, 0.5f}, {12, 1.0f}}, result);
  EXPECT_EQ(result.size(), 1u);
  EXPECT_EQ(result[1], 0.25f);

  std::map<uint64_t, std::string> read{{1, "a"}, {2, "b"}, {3, "c"}};
  auto missing = edits::rows_missing_from_edit(read, {2});
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].first, 1u);
  EXPECT_EQ(*missing[1].second, "c");

  std::string out = "x";
  text::push_without_controls("a\tb\n\xC2\x85é€", out);
  EXPECT_EQ(out, "xa b  é€");

  tolvane::data::Dataset ds("t", tolvane::data::GeometryKind::Point,
                            {tolvane::data::Field{"pop", tolvane::data::FieldType::Integer}});
  std::vector<labels::FilterState> states;
  labels::parse_class_filters({std::nullopt, std::string("   "), std::string(" pop > 3 "), std::string("pop >")}, ds,
                              states);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<labels::NoFilter>(states[0]));
  EXPECT_TRUE(std::holds_alternative<labels::NoFilter>(states[1]));
  EXPECT_TRUE(std::holds_alternative<tolvane::data::query::Expression>(states[2]));
  EXPECT_TRUE(std::holds_alternative<labels::InvalidFilter>(states[3]));
}

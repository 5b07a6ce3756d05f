#include "render/world_outline.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "data/formats/geojson/read.hpp"

namespace tolvane::render {
namespace {

TEST(WorldOutline, OneShapePerCountryInMercator) {
  const auto& outline = load_world_outline();
  ASSERT_EQ(outline.size(), 177u);
  auto layer = data::geojson::read_text(world_outline_text(Worldview::Default), "world");
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->dataset.size(), 177u);
  // Fiji lies across the antimeridian between 16° and 19° south.
  const auto box = data::geometry::bbox(outline[0]);
  EXPECT_NEAR(box.min_x, -20037508.342789244, 1);
  EXPECT_LT(box.max_y, -1.7e6);
  EXPECT_GT(box.min_y, -2.2e6);
  // Back in degrees, the same shapes.
  const auto& deg = world_outline_lon_lat();
  ASSERT_EQ(deg.size(), 177u);
  EXPECT_NEAR(data::geometry::bbox(deg[0]).min_x, -180, 1e-9);
}

TEST(WorldOutline, LatitudesAreClampedAt85) {
  const auto polar = geometry_to_mercator(data::Point{0, 89});
  const auto edge = geometry_to_mercator(data::Point{0, 85.05112878});
  EXPECT_EQ(std::get<data::Point>(polar).y, std::get<data::Point>(edge).y);
  EXPECT_NEAR(std::get<data::Point>(geometry_from_mercator(polar)).y, 85.05112878, 1e-9);
}

}  // namespace
}  // namespace tolvane::render

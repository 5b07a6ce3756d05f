// Levels of detail and source detail pieces of a layer drawn without a map
// projection, and raster reads collected when a frame is prepared.
#include <gtest/gtest.h>

#include <cmath>

#include "map/map.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map {
namespace {

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

// One line of `vertices` points 1e-5 degrees apart, starting at `lon`.
Layer line_layer(size_t vertices, double lon = 0) {
  Layer l = Layer::new_for_table(1, data::Dataset("l", data::GeometryKind::Polyline, {}));
  data::Line line;
  for (size_t i = 0; i < vertices; ++i) line.push_back({lon + static_cast<double>(i) * 1e-5, 0});
  std::vector<data::Feature> rows;
  rows.push_back({1, data::MultiLineString{{line}}, {}});
  l.replace_features(std::move(rows));
  return l;
}

const data::Line& first_line(const GeometryList& list) {
  return std::get<data::MultiLineString>(*list.at(0)).lines.at(0);
}

TEST(MapViewDetail, ThinnedLevelsAreInWebMercatorMetres) {
  Layer l = line_layer(200001);
  auto thin = l.view_geometries(nullptr, "mercator", 1000);
  ASSERT_NE(thin, l.cache.proj_geometries);
  const auto& line = first_line(*thin);
  EXPECT_LT(line.size(), 200001u);
  EXPECT_NEAR(line.back().x, 2.0 * kMetresPerDegree, 1e-3);
  EXPECT_EQ(line.back().x, first_line(*l.cache.proj_geometries).back().x);
}

TEST(MapViewDetail, LinesCrossingTheSeamAreCutInWebMercator) {
  Layer l = line_layer(3);
  std::vector<data::Feature> rows;
  rows.push_back({1, data::MultiLineString{{{{170, 0}, {190, 0}}}}, {}});
  l.replace_features(std::move(rows));
  auto list = l.projected_geometries(nullptr, "mercator");
  const auto& parts = std::get<data::MultiLineString>(*list->at(0)).lines;
  ASSERT_EQ(parts.size(), 2u);
  for (const auto& part : parts)
    for (const auto& p : part) EXPECT_LE(std::fabs(p.x), 180 * kMetresPerDegree + 1e-3);
}

TEST(MapViewDetail, SourcePieceIsBuiltOnceAndKeyedByLevelAndFlag) {
  Layer big = line_layer(200001);
  ASSERT_TRUE(big.source_detail_piece(nullptr, 1000, false));
  auto piece = big.cache.current_piece;
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->level, 9);
  EXPECT_EQ(piece->rev, big.geometry_rev);
  ASSERT_EQ(piece->bounds.size(), 1u);
  EXPECT_NEAR(piece->bounds[0].max_x, 2.0 * kMetresPerDegree, 1e-3);
  EXPECT_LT(first_line(piece->geometries).size(), 200001u);
  EXPECT_GT(piece->bytes, 0u);

  ASSERT_TRUE(big.source_detail_piece(nullptr, 1000, false));
  EXPECT_EQ(big.cache.current_piece, piece);  // from the cache, not rebuilt
  ASSERT_TRUE(big.source_detail_piece(nullptr, 1000, true));
  EXPECT_NE(big.cache.current_piece, piece);  // the flag is part of the key
  EXPECT_EQ(big.cache.detail_pieces.size(), 2u);

  // Not for a map projection, nor for a resolution that is not a positive number.
  auto moll = MapProjection::cached("mollweide");
  EXPECT_FALSE(big.source_detail_piece(moll.get(), 1000, false));
  EXPECT_FALSE(big.cache.current_piece);
  EXPECT_FALSE(big.source_detail_piece(nullptr, 0, false));

  // A small layer gets a piece only when the caller asks for detail; a
  // refusal is remembered rather than tried again.
  Layer small = line_layer(1000);
  EXPECT_FALSE(small.source_detail_piece(nullptr, 1000, false));
  ASSERT_EQ(small.cache.failed_pieces.size(), 1u);
  EXPECT_FALSE(small.source_detail_piece(nullptr, 1000, false));
  EXPECT_EQ(small.cache.failed_pieces.size(), 1u);
  EXPECT_TRUE(small.source_detail_piece(nullptr, 1000, true));

  // A new revision invalidates the pieces made for the old one.
  big.replace_features({});
  EXPECT_FALSE(big.source_detail_piece(nullptr, 1000, false));
  EXPECT_TRUE(big.cache.detail_pieces.empty());
}

TEST(MapViewDetail, PreparingAFrameCollectsFinishedRasterReads) {
  Map m = Map::create("m");
  Layer l = Layer::new_for_table(1, data::Dataset("r", data::GeometryKind::Point, {}));
  l.raster = RasterLayer{};
  auto slot = std::make_shared<RasterReadSlot>();
  l.raster->pending_read = slot;
  m.layers.push_back(std::move(l));

  EXPECT_TRUE(m.prepare_layers_for_view({0, 0, 1, 1}, 1000, false));  // still reading
  {
    std::lock_guard lock(slot->mutex);
    slot->finished = [](RasterLayer& r) { r.bounds = geom::Extent{1, 2, 3, 4}; };
  }
  EXPECT_TRUE(m.prepare_layers_for_view({0, 0, 1, 1}, 1000, false));  // installed: draw again
  ASSERT_TRUE(m.layers[0].raster->bounds);
  EXPECT_EQ(m.layers[0].raster->bounds->max_y, 4);
  EXPECT_FALSE(m.prepare_layers_for_view({0, 0, 1, 1}, 1000, false));
}

}  // namespace
}  // namespace tolvane::map

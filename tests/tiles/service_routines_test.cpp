// Small routines of the web-service readers.
#include <gtest/gtest.h>

#include <cmath>

#include "tiles/services/routines.hpp"

namespace tolvane::tiles {
namespace {

TEST(ServiceRoutines, FilterPiecesAndLabels) {
  const std::array<char32_t, 3> seps = {U',', U';', U'\n'};
  EXPECT_EQ(overpass::filter_pieces("amenity=cafe, ;\n shop", seps), (std::vector<std::string_view>{"amenity=cafe", "shop"}));
  EXPECT_TRUE(overpass::filter_pieces("", seps).empty());
  EXPECT_TRUE(overpass::filter_pieces(" , ;\n\u3000", seps).empty());
  EXPECT_EQ(overpass::filter_pieces("a,", seps), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(overpass::filter_pieces("name=Zürich\u00a0;cuisine=rösti", seps),
            (std::vector<std::string_view>{"name=Zürich", "cuisine=rösti"}));

  EXPECT_EQ(embeddings::utm_zone_label(std::nullopt, "32633"), "33N");
  EXPECT_EQ(embeddings::utm_zone_label(std::nullopt, "32733"), std::nullopt);
  EXPECT_EQ(embeddings::utm_zone_label(std::nullopt, "326"), "N");
  EXPECT_EQ(embeddings::utm_zone_label(std::nullopt, "4326"), std::nullopt);
  EXPECT_EQ(embeddings::utm_zone_label("33S", "32633"), "33S");

  EXPECT_EQ(overture::accept_release("  2026-09-23.1 "), "2026-09-23.1");
  EXPECT_EQ(overture::accept_release("../etc"), std::nullopt);
  EXPECT_EQ(overture::check_release(" 2024 05 ").error(), "'2024 05' isn't an Overture release (such as 2026-09-23.1)");

  auto loc = routing::location_objects({{13.4050004, 52.5200006}, {-0.0000005, 0.00000025}, {NAN, 1}});
  EXPECT_EQ(loc.dump(), R"([{"lat":52.520001,"lon":13.405},{"lat":0.0,"lon":-1e-06},{"lat":1.0,"lon":null}])");
}

TEST(ServiceRoutines, ScoresAndStretches) {
  // Two pixels of three bands.
  const float values[] = {1, 2, 3, 3, 2, 1};
  embeddings::Block block{values, 3, {2, 2, 2}};
  auto scores = embeddings::component_scores({{1, 0, -1}, {0.5, 0.5}}, block);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0], (std::vector<double>{-2, 2}));
  EXPECT_EQ(scores[1], (std::vector<double>{-0.5, 0.5}));
  EXPECT_TRUE(embeddings::component_scores({}, block).empty());

  auto bytes = embeddings::stretch_to_bytes({{0.7}, {0, 0.5}, {4, 4, 4}, {}, {NAN, 1, 2}});
  EXPECT_EQ(bytes[0], (std::vector<uint8_t>{0}));
  EXPECT_EQ(bytes[1], (std::vector<uint8_t>{0, 128}));
  EXPECT_EQ(bytes[2], (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_TRUE(bytes[3].empty());
  EXPECT_EQ(bytes[4][0], 0);
  std::vector<double> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(i);
  auto h = embeddings::stretch_to_bytes({hundred})[0];
  // Low from sorted index 1 and high from index 97.
  EXPECT_EQ(h[1], 0);
  EXPECT_EQ(h[97], 255);
  EXPECT_EQ(h[49], uint8_t(std::lround((49.0 - 1) / 96 * 255)));
}

}  // namespace
}  // namespace tolvane::tiles

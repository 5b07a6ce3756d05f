// Sprite sheets, icons and travel modes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tiles/sprite/sprites.hpp"

namespace tolvane::tiles {
namespace {

using nlohmann::json;

TEST(Sprites, TravelModes) {
  EXPECT_EQ(routing::parse_travel_mode("  Walking "), routing::TravelMode::Walk);
  EXPECT_EQ(routing::parse_travel_mode("BIKE"), routing::TravelMode::Bicycle);
  EXPECT_EQ(routing::parse_travel_mode(""), routing::TravelMode::Drive);
  EXPECT_EQ(routing::parse_travel_mode(" Tram ").error(), "unknown travel mode 'tram' (drive, bike or walk)");
}

// A 4 × 2 sheet: left half opaque red, right half an SDF alpha ramp.
Picture sheet_picture() {
  Picture p;
  p.width = 4;
  p.height = 2;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      if (x < 2) p.pixels.insert(p.pixels.end(), {255, 0, 0, 255});
      else p.pixels.insert(p.pixels.end(), {0, 0, 0, uint8_t(x == 2 ? 255 : 100)});
    }
  return p;
}

TEST(Sprites, SheetsAndIcons) {
  json index = {{"marker", {{"x", 0}, {"y", 0}, {"width", 2}, {"height", 2}, {"pixelRatio", 2}}},
                {"halo", {{"x", 2}, {"y", 0}, {"width", 2}, {"height", 2}, {"sdf", true}}},
                {"wide", {{"x", 2}, {"y", 0}, {"width", 3}, {"height", 2}}}};
  std::shared_ptr<const sprite::SpriteSheet> sheet = sprite::make_sheet(sheet_picture(), index);
  EXPECT_TRUE(sprite::icon_fits(*sheet, "halo"));
  EXPECT_FALSE(sprite::icon_fits(*sheet, "wide"));
  EXPECT_FALSE(sprite::icon_fits(*sheet, "nothing"));

  sprite::SpriteSet set = {{"default", sheet}, {"poi", sheet}};
  EXPECT_EQ(sprite::find_icon(set, "poi:marker")->second, "marker");
  EXPECT_EQ(sprite::find_icon(set, "marker")->second, "marker");
  EXPECT_FALSE(sprite::find_icon(set, "poi:nothing"));

  auto marker = sprite::icon_image(set, "marker", sprite::Rgba{0, 0, 255, 255});
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->second, 2.0);
  EXPECT_EQ(std::vector<uint8_t>(marker->first->pixels.begin(), marker->first->pixels.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));  // not an SDF icon: the colour is ignored
  EXPECT_EQ(sprite::icon_image(set, "marker", std::nullopt)->first, marker->first);

  auto halo = sprite::icon_image(set, "halo", sprite::Rgba{0, 128, 255, 255});
  ASSERT_TRUE(halo);
  // Alpha 255 is fully inside the field; alpha 100 is outside (100/255 < 0.69).
  EXPECT_EQ(std::vector<uint8_t>(halo->first->pixels.begin(), halo->first->pixels.begin() + 8),
            (std::vector<uint8_t>{0, 128, 255, 255, 0, 0, 0, 0}));
  EXPECT_FALSE(sprite::icon_image(set, "wide", std::nullopt));

  json many = json::object();
  for (int i = 0; i < 10'001; ++i) many["i" + std::to_string(100000 + i)] = {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
  EXPECT_EQ(sprite::make_sheet(sheet_picture(), many)->icons.size(), 10'000u);
  EXPECT_TRUE(sprite::make_sheet(sheet_picture(), json::array())->icons.empty());
}

}  // namespace
}  // namespace tolvane::tiles

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "map/projection/map_projection.hpp"
#include "map/projection/spec.hpp"
#include "map/projection/world.hpp"

using namespace tolvane::map;
using tolvane::geom::Extent;

namespace {

std::shared_ptr<const MapProjection> built(std::string_view text) {
  auto p = MapProjection::build(text);
  EXPECT_TRUE(p) << text << ": " << (p ? "" : p.error());
  return p ? *p : nullptr;
}

constexpr double kPi = std::numbers::pi;

}  // namespace

TEST(ProjectionWorld, FormulaAnchors) {
  auto r = projection::world_forward(WorldProjection::Robinson, kPi, 0);
  EXPECT_NEAR(r.first, 0.8487 * kPi, 1e-15);
  EXPECT_EQ(r.second, 0);
  auto pole = projection::world_forward(WorldProjection::Robinson, 1, kPi / 2);
  EXPECT_NEAR(pole.first, 0.8487 * 0.5322, 1e-12);
  EXPECT_NEAR(pole.second, 1.3523, 1e-12);
  auto five = projection::world_forward(WorldProjection::Robinson, 1, 5 * kPi / 180);
  EXPECT_NEAR(five.first, 0.8487 * 0.9986, 1e-12);
  EXPECT_NEAR(five.second, 1.3523 * 0.062, 1e-12);
  for (auto w : {WorldProjection::EqualEarth, WorldProjection::NaturalEarth, WorldProjection::WinkelTripel}) {
    EXPECT_EQ(projection::world_forward(w, 0, 0), (std::pair{0.0, 0.0}));
  }
  auto e4 = projection::world_forward(WorldProjection::EckertIV, 0.5, 0);
  EXPECT_DOUBLE_EQ(e4.first, 2 * 0.42223820031577125 * 0.5);
  EXPECT_EQ(e4.second, 0);
}

TEST(ProjectionWorld, InverseRoundTripsAndRefusesOutsidePoints) {
  for (int code = 0; code < 5; ++code) {
    auto w = static_cast<WorldProjection>(code);
    for (auto [lon, lat] : {std::pair{0.0, 0.0}, {120.0, 45.0}, {-179.0, -80.0}, {33.3, 89.0}}) {
      auto xy = projection::world_forward(w, lon * kPi / 180, lat * kPi / 180);
      auto back = projection::world_inverse(w, 0, 1, xy.first, xy.second);
      ASSERT_TRUE(back) << code << " " << lon << " " << lat;
      EXPECT_NEAR(back->first, lon, 1e-6) << code;
      EXPECT_NEAR(back->second, lat, 1e-6) << code;
    }
    EXPECT_FALSE(projection::world_inverse(w, 0, 6378137, 4 * 6378137, 0)) << code;
    auto origin = projection::world_inverse(w, 200, 6378137, 0, 0);
    ASSERT_TRUE(origin);
    EXPECT_NEAR(origin->first, -160, 1e-9);
  }
}

TEST(ProjectionView, EveryPresetBuildsAndRoundTrips) {
  for (const auto& preset : projection::presets()) {
    auto p = built(preset.id);
    ASSERT_TRUE(p) << preset.id;
    int checked = 0;
    for (double lon = -170; lon <= 170; lon += 17) {
      for (double lat = -80; lat <= 80; lat += 16) {
        auto xy = p->project_checked(lon, lat);
        if (!xy) continue;
        ++checked;
        auto back = p->inverse(xy->first, xy->second);
        ASSERT_TRUE(back) << preset.id << " " << lon << " " << lat;
        // Within the checked-projection tolerance: the library's Miller on the
        // authalic sphere shifts heights, so its 2D inverse is off by ~1e-4 degrees.
        EXPECT_NEAR(back->first, lon, 1e-3) << preset.id;
        EXPECT_NEAR(back->second, lat, 1e-3) << preset.id;
      }
    }
    EXPECT_GT(checked, 0) << preset.id;
  }
}

TEST(ProjectionView, KindsCentralMeridianAndErrors) {
  auto rob = built("robinson +lon_0=150");
  EXPECT_EQ(rob->kind(), MapProjection::Kind::WorldTable);
  EXPECT_EQ(rob->central_meridian(), 150);
  auto edge = rob->forward(-30, 0);
  EXPECT_NEAR(edge->first, -6378137 * 0.8487 * kPi, 1e-6);
  auto wrapped = rob->forward(330.000002, 0);
  EXPECT_NEAR(wrapped->first, -6378137 * 0.8487 * (179.999998 * kPi / 180), 1e-3);
  EXPECT_EQ(rob->forward(0, 95), rob->forward(0, 90));
  EXPECT_EQ(rob->scale_factor_at(1e9, 0), 1);

  auto utm = built("EPSG:32633");
  EXPECT_EQ(utm->kind(), MapProjection::Kind::Library);
  EXPECT_EQ(utm->central_meridian(), 15);
  EXPECT_EQ(utm->k(), 0.9996);
  EXPECT_EQ(utm->valid_area().kind, ValidArea::Kind::Strip);
  EXPECT_FALSE(utm->project_checked(15, 85));
  EXPECT_NEAR(utm->scale_factor_at(500000, 5761038.2126), 1 / 0.9996 * 1.0011188494983714, 0.01);

  auto sinu = MapProjection::build("ESRI:54008");
  ASSERT_TRUE(sinu) << sinu.error();
  EXPECT_EQ((*sinu)->kind(), MapProjection::Kind::Sinusoidal);

  auto tagged = MapProjection::build("ESRI:54030");
  ASSERT_TRUE(tagged);
  EXPECT_EQ((*tagged)->kind(), MapProjection::Kind::WorldTable);

}

TEST(ProjectionView, RadiusTokensAndParameterDegrees) {
  EXPECT_EQ(projection::proj_param_degrees("+proj=robin +pm=paris", "pm").value_or(0), 2.33722917 * 1.0);
  EXPECT_NEAR(*projection::proj_param_degrees("+lon_0=10d30", "lon_0"), 10.5, 1e-12);
  EXPECT_EQ(projection::proj_param_degrees("+proj=robin", "lon_0"), std::nullopt);
}

TEST(ProjectionView, CacheSharesAndBounds) {
  EXPECT_EQ(MapProjection::cached(std::nullopt), nullptr);
  auto a = MapProjection::cached(" Robinson ");
  auto b = MapProjection::cached("robinson");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(MapProjection::cached("no such projection"), nullptr);
  EXPECT_EQ(MapProjection::cached("no such projection"), nullptr);
  for (int i = 0; i < 40; ++i) MapProjection::cached("robinson +lon_0=" + std::to_string(i));
  auto c = MapProjection::cached("robinson");
  EXPECT_NE(c.get(), a.get());  // the full cache was emptied on the way
}

TEST(ProjectionView, BoxesMercatorAndSplitting) {
  EXPECT_EQ(MapProjection::project_bbox(nullptr, Extent{10, 0, -10, 5}), Extent::empty());
  auto merc = MapProjection::project_bbox(nullptr, Extent{-180, -90, 180, 90});
  EXPECT_NEAR(merc.max_y, 20037508.34, 0.01);
  EXPECT_EQ(MapProjection::forward_or_mercator(nullptr, 0, 89), MapProjection::forward_or_mercator(nullptr, 0, 85.05112878));

  auto rob = built("robinson");
  tolvane::data::MultiLineString line{{{{170, 0}, {190, 10}}}};
  auto split = MapProjection::split_for_view(rob.get(), line);
  const auto& lines = std::get<tolvane::data::MultiLineString>(split).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GT(lines[0].back().x, 0);
  EXPECT_LT(lines[1].front().x, 0);

  auto laea = built("europeEqualArea");
  auto outside = MapProjection::split_for_view(laea.get(), tolvane::data::Point{170, -60});
  EXPECT_TRUE(std::isnan(std::get<tolvane::data::Point>(outside).x));
}

TEST(ProjectionSeam, WorldSeamAndSelectionOutlines) {
  auto rob = built("robinson +lon_0=150");
  EXPECT_EQ(rob->wrap_seam().longitude, 330);
  using O = std::vector<XY>;
  EXPECT_EQ(MapProjection::check_selection_outline(rob.get(), O{{170, 0}, {-170, 10}, {170, 10}}), std::nullopt);
  EXPECT_EQ(MapProjection::check_selection_outline(rob.get(), O{{-30, 0}}),
            "Selection outline is too close to the active projection's wrap seam.");
  EXPECT_EQ(MapProjection::check_selection_outline(nullptr, O{{179, 0}, {-179, 0}}),
            "Selection outline crosses the active projection's wrap seam.");
  EXPECT_EQ(MapProjection::check_selection_outline(nullptr, O{{180, 0}}),
            "Selection outline is too close to the active projection's wrap seam.");
  EXPECT_EQ(MapProjection::check_selection_outline(nullptr, O{{0, 86}}),
            "Selection outline exceeds the Web Mercator latitude range.");
  EXPECT_EQ(MapProjection::check_selection_outline(nullptr, O{{200, 0}}),
            "Selection outline contains an invalid longitude or latitude.");
  auto europe = built("europeEqualArea");
  EXPECT_EQ(MapProjection::check_selection_outline(europe.get(), O{{0, -80}}),
            "Selection outline is outside the active projection.");
  EXPECT_EQ(MapProjection::check_selection_outline(europe.get(), O{{0, 50}, {20, 50}}), std::nullopt);
  EXPECT_EQ(MapProjection::check_selection_outline(nullptr, O{}), std::nullopt);

  auto moll = built("mollweide +lon_0=20");
  const WrapSeam& seam = moll->wrap_seam();
  EXPECT_NEAR(seam.longitude, 200, 1e-6);
  EXPECT_EQ(&seam, &moll->wrap_seam());
}

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/date.hpp"
#include "map/map.hpp"

namespace tolvane::map {
namespace {

double ms(int y, int m, int d) { return data::dates::civil_to_epoch_ms(y, m, d, 0, 0, 0); }

TEST(TimeSlider, MonthlySeriesFromTheEndOfAMonth) {
  TimeSlider s;
  s.unit = TimeUnit::Month;
  s.start = ms(2024, 1, 31);
  s.end = ms(2024, 5, 1);
  s.current = s.start;
  auto inst = s.instants();
  ASSERT_EQ(inst.size(), 4u);
  EXPECT_EQ(inst[1], ms(2024, 2, 29));
  EXPECT_EQ(inst[2], ms(2024, 3, 31));
  EXPECT_EQ(inst[3], ms(2024, 4, 30));
}

TEST(TimeSlider, NormalizeRepairsRangesAndSnapsCurrent) {
  TimeSlider s;
  s.start = 100;
  s.end = 50;
  s.current = NAN;
  s.interval = 0;
  s.after = 0;
  s.speed_ms = 1;
  s.normalize();
  EXPECT_EQ(s.end, 100);
  EXPECT_EQ(s.instants(), (std::vector<double>{100}));
  EXPECT_EQ(s.current, 100);  // NaN became 0, before the first instant
  EXPECT_EQ(s.interval, 1u);
  EXPECT_EQ(s.after, 1u);
  EXPECT_EQ(s.speed_ms, 16u);

  TimeSlider odd;
  odd.start = std::numeric_limits<double>::infinity();
  EXPECT_EQ(odd.instants().size(), 1u);
}

TEST(TimeSlider, StepsAndWindowsOverIrregularDates) {
  TimeSlider s;
  s.dates = {10, 20, 30};
  s.current = 10;
  EXPECT_FALSE(s.step(-1, false));
  EXPECT_EQ(s.current, 10);
  EXPECT_TRUE(s.step(-1, true));
  EXPECT_EQ(s.current, 30);
  s.current = 20;
  EXPECT_EQ(s.window(), (std::pair<double, double>{20, 30}));
  s.current = 30;
  EXPECT_EQ(s.window(), (std::pair<double, double>{30, 31}));
  s.cumulative = true;
  EXPECT_EQ(s.window().first, -std::numeric_limits<double>::infinity());
}

data::Dataset dated(std::vector<data::Value> when) {
  data::Dataset ds("d", data::GeometryKind::Point, {{"When", data::FieldType::Text, {}}});
  for (auto& v : when) ds.push_feature(data::Point{0, 0}, {std::move(v)});
  return ds;
}

TEST(TimeBinding, MaskFollowsWindowAndFieldCase) {
  data::Dataset ds = dated({"2020-01-01", "2021-06-01", data::Null{}, "2022-01-01"});
  TimeBinding b;
  b.field = "when";  // the field is named "When"
  b.set_window(ds, std::pair{ms(2020, 1, 1), ms(2022, 1, 1)});
  auto mask = b.feature_mask(ds);
  ASSERT_TRUE(mask);
  EXPECT_EQ(*mask, (std::vector<bool>{true, true, false, false}));
  // A window whose start equals its end admits only that instant.
  EXPECT_EQ(TimeBinding::compute_mask(ds, "When", ms(2022, 1, 1), ms(2022, 1, 1)),
            (std::vector<bool>{false, false, false, true}));
  // A field that is missing shows every feature.
  EXPECT_EQ(TimeBinding::compute_mask(ds, "nope", 0, 1), (std::vector<bool>(4, true)));
  b.set_window(ds, std::nullopt);
  EXPECT_EQ(b.feature_mask(ds), nullptr);

  auto span = TimeBinding::field_span(ds, "When");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, ms(2020, 1, 1));
  EXPECT_EQ(span->second, ms(2022, 1, 1));
}

TEST(TimeBinding, DateFieldsNeedSixtyPercent) {
  data::Dataset ds("d", data::GeometryKind::Point,
                   {{"note", data::FieldType::Text, {}}, {"day", data::FieldType::Text, {}}});
  for (int i = 0; i < 10; ++i)
    ds.push_feature(data::Point{0, 0}, {data::Value(i < 5 ? "2020-01-02" : "apple"), data::Value("2021-03-04")});
  auto fields = date_fields(ds);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "day");
  EXPECT_EQ(fields[0].second, 1.0);
}

TEST(TimeWindow, MapAppliesWindowToLayersAndTiles) {
  Map m = Map::create("m");
  Layer l = Layer::new_for_table(1, dated({"2020-01-01", "2021-06-01"}));
  l.time = TimeBinding{"When"};
  m.layers.push_back(std::move(l));
  TileLayer t;
  t.url = "https://a.org/base";
  t.time_urls = {{ms(2019, 1, 1), "https://a.org/2019"}, {ms(2025, 1, 1), "https://a.org/2025"}};
  m.tiles.push_back(t);

  TimeSlider s;
  s.dates = {ms(2020, 1, 1), ms(2021, 1, 1)};
  s.current = ms(2020, 1, 1);
  m.time = s;
  m.apply_time_window();
  EXPECT_EQ(m.layers[0].visible_feature_mask(1000), (std::vector<bool>{true, false}));
  EXPECT_TRUE(m.tiles[0].out_of_window);
  EXPECT_FALSE(m.tiles[0].drawn());

  m.time.reset();
  m.apply_time_window();
  EXPECT_EQ(m.layers[0].visible_feature_mask(1000), (std::vector<bool>{true, true}));
  EXPECT_FALSE(m.tiles[0].out_of_window);
  EXPECT_EQ(m.tiles[0].url, "https://a.org/2025");
}

}  // namespace
}  // namespace tolvane::map

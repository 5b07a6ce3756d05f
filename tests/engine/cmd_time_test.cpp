// The time slider through the session: settings and their limits, stepping,
// binding a layer's dates and what the window shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
namespace data = tolvane::data;

TEST(CmdTime, SettingsStepsAndBinding) {
  Session s(Project::create("Untitled"));
  EXPECT_EQ(s.run("time.set", {{"unit", "day"}}).error(),
            "the time slider is off: give its start (and end), or bind a layer (time.bind)");
  EXPECT_EQ(s.run("time.set", {{"start", "yesterday-ish"}}).error(),
            "start is not a date (2015-06-01, a year, or milliseconds since 1970)");
  auto r = s.run("time.set", {{"start", 2000}, {"end", "2001-06-30"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["unit"], "month") << "about 546 days";
  EXPECT_EQ((*r)["start"], "2000-01");
  EXPECT_EQ(s.run("time.set", {{"unit", "weeks"}}).error(), "unknown unit 'weeks' (hour, day, month or year)");
  r = s.run("time.set", {{"unit", "Months"}, {"interval", 0}, {"speed", 5}, {"show", "WIDE"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["interval"], 1);
  EXPECT_EQ((*r)["speed"], 16);
  EXPECT_EQ((*r)["before"], 1);
  EXPECT_EQ((*r)["steps"], 18);

  r = s.run("time.step", {{"by", -1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["index"], 0) << "stays at the first instant";
  r = s.run("time.step", {{"by", -1}, {"wrap", true}});
  EXPECT_EQ((*r)["index"], 17);
  r = s.run("time.goTo", {{"step", 999}});
  EXPECT_EQ((*r)["date"], "2001-06");
  EXPECT_EQ(s.run("time.goTo", {{"date", nullptr}}).error(),
            "date is required (2015-06-01, a year, or milliseconds since 1970), or step");

  data::Dataset ds("Quakes", data::GeometryKind::Point, {{"when", data::FieldType::Text, std::nullopt}});
  ds.push_feature(data::Geometry{data::Point{142.4, 38.3}}, {data::Value("2000-03-11")});
  ds.push_feature(data::Geometry{data::Point{-72.7, -35.9}}, {data::Value("2001-02-27")});
  ds.push_feature(data::Geometry{data::Point{95.9, 3.3}}, {data::Value("2001-06-26")});
  cmd::layer::add_layer(s, std::move(ds));
  r = s.run("time.bind", {{"field", " WHEN "}, {"show", "step"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["field"], "WHEN");
  ASSERT_EQ((*r)["layers"].size(), 1u);
  r = s.run("time.goTo", {{"date", "2001-02-10"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["layers"][0]["show"], 1) << "only February 2001 is in the window";
  r = s.run("time.set", {{"off", true}});
  EXPECT_EQ((*r)["on"], false);
  EXPECT_EQ((*r)["layers"][0]["show"], 3);
  EXPECT_EQ(*s.run("time.unbind", json::object()), (json{{"unbound", "WHEN"}}));
  EXPECT_EQ(*s.run("time.unbind", json::object()), (json{{"unbound", nullptr}}));
}

}  // namespace

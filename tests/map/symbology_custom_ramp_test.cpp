#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "map/symbology/custom_ramp.hpp"
#include "map/symbology/json_strict.hpp"
#include "map/symbology/ramp.hpp"

namespace tolvane::map {
namespace {

using nlohmann::json;
using Stops = std::vector<std::pair<std::optional<double>, Rgba>>;

Stops unplaced(size_t n) { return Stops(n, {std::nullopt, Rgba{10, 20, 30, 255}}); }

TEST(CustomRampBuild, FillsMissingPositionsEvenly) {
  auto r = CustomRamp::build("r", RampKind::Sequential,
                             {{std::nullopt, {}}, {0.25, {}}, {std::nullopt, {}}, {std::nullopt, {}}});
  ASSERT_TRUE(r);
  std::vector<double> pos;
  for (auto& s : r->stops) pos.push_back(s.pos);
  EXPECT_EQ(pos, (std::vector<double>{0, 0.25, 0.625, 1}));
}

TEST(CustomRampBuild, ChecksInOrder) {
  struct Case {
    std::string name;
    RampKind kind;
    Stops stops;
    std::string want;  // error, or "" for success
  } cases[] = {
      {"   ", RampKind::Sequential, unplaced(1), "a colour ramp needs a name"},
      {"q", RampKind::Qualitative, unplaced(1), ""},
      {"s", RampKind::Sequential, unplaced(1), "s: a colour ramp has 2 to 256 stops, not 1"},
      {"d", RampKind::Diverging, unplaced(257), "d: a colour ramp has 2 to 256 stops, not 257"},
      {"q", RampKind::Qualitative, unplaced(257), "q: a colour ramp has 1 to 256 stops, not 257"},
      {" p ", RampKind::Sequential, {{0.0, {}}, {1.5, {}}}, "p: stop position 1.5 is outside 0 to 1"},
      {"p", RampKind::Sequential, {{-0.1, {}}, {1.0, {}}}, "p: stop position -0.1 is outside 0 to 1"},
      {"p", RampKind::Sequential, {{0.0, {}}, {0.5, {}}, {0.5, {}}, {1.0, {}}}, ""},
      {"p", RampKind::Sequential, {{0.0, {}}, {0.6, {}}, {0.4, {}}, {1.0, {}}},
       "p: stop positions must go up from 0 to 1"},
  };
  for (const auto& c : cases) {
    auto r = CustomRamp::build(c.name, c.kind, c.stops);
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.name;
  }
  auto long_name = CustomRamp::build(std::string(250, 'x'), RampKind::Sequential, unplaced(2));
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->name, std::string(200, 'x'));
}

TEST(CustomRampRecord, ReadsObjectAndArrayForms) {
  auto rec = CustomRampFile::from_value(json::parse(
      R"({"name":"Seven","stops":["#000000","#111111","#222222","#333333","#444444","#555555","#666666"],"x":1})"));
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_EQ(rec->kind, RampKind::Sequential);
  auto ramp = Ramp::from_stops(*rec);
  ASSERT_TRUE(ramp);
  EXPECT_DOUBLE_EQ(ramp->stops[2].pos, 2.0 / 6.0);
  EXPECT_EQ(ramp->write().dump(),
            R"({"name":"Seven","kind":"sequential","stops":["#000000","#111111","#222222","#333333","#444444","#555555","#666666"]})");

  auto arr = CustomRampFile::from_value(
      json::parse(R"(["A", {"qualitative": null}, [{"pos": 0.5, "color": "#ff000080"}]])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->kind, RampKind::Qualitative);
  EXPECT_EQ(arr->stops[0].pos, 0.5);
}

TEST(CustomRampRecord, RefusesMalformedRecords) {
  const char* untagged = "data did not match any variant of untagged enum StopFile";
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {R"({"name":"A","stops":[["#000000"]]})", untagged},
      {R"({"name":"A","stops":[{"pos":0.1}]})", untagged},
      {R"({"stops":[]})", "missing field `name`"},
      {R"({"name":"A"})", "missing field `stops`"},
      {R"(["A","sequential"])", "invalid length 2, expected struct CustomRampFile with 3 elements"},
      {R"({"name":"A","kind":"Sequential","stops":[]})",
       "unknown variant `Sequential`, expected one of `sequential`, `diverging`, `qualitative`"},
  };
  for (const auto& c : cases) {
    auto r = CustomRampFile::from_value(json::parse(c.in));
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.in;
  }
  EXPECT_EQ(json_strict::parse(R"({"name":"A","name":"B","stops":[]})").error(),
            "duplicate field `name`");
}

TEST(CustomRampRecord, WritesPositionsWhenUneven) {
  auto r = CustomRamp::build("u", RampKind::Sequential, {{0.0, Rgba{255, 0, 0, 255}}, {0.3, Rgba{0, 0, 255, 128}}, {1.0, {}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->write().dump(),
            R"({"name":"u","kind":"sequential","stops":[{"pos":0.0,"color":"#FF0000"},{"pos":0.3,"color":"#0000FF80"},{"pos":1.0,"color":"#000000"}]})");
}

}  // namespace
}  // namespace tolvane::map

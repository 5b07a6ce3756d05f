#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>

#include <nlohmann/json.hpp>

#include "analysis/georef/fit_line.hpp"
#include "data/geometry/box_select.hpp"
#include "data/json/members.hpp"
#include "engine/cmd/routines.hpp"
#include "geom/sphere_area.hpp"

namespace routines_test {

namespace data = tolvane::data;
namespace cmd = tolvane::engine::cmd;
using nlohmann::json;

TEST(CommandRoutines, OperandsNamesAndNumbers) {
  data::Dataset ds("t", data::GeometryKind::Point,
                   {{"name", data::FieldType::Text, std::nullopt}, {"inf", data::FieldType::Double, std::nullopt}});
  EXPECT_EQ(cmd::parse_operand(" 'abc' ", ds), cmd::Operand(std::string("abc")));
  EXPECT_EQ(cmd::parse_operand("12.5", ds), cmd::Operand(12.5));
  EXPECT_EQ(cmd::parse_operand("inf", ds), cmd::Operand(size_t{1}));
  EXPECT_EQ(cmd::parse_operand("!NAME!", ds), cmd::Operand(size_t{0}));
  EXPECT_EQ(cmd::parse_operand("\"name\"", ds), cmd::Operand(size_t{0}));
  EXPECT_EQ(cmd::parse_operand("!gone!", ds).error(), "no field named 'gone'");

  for (auto [name, ok] : {std::pair{"nom_été", true}, std::pair{"名前2", true}, std::pair{"a b", false},
                          std::pair{"a-b", false}, std::pair{"a.b", false}})
    EXPECT_EQ(cmd::is_field_name(name), ok) << name;
  for (auto [v, ok] : {std::pair{json(0), false}, std::pair{json(-1), false}, std::pair{json("5"), false},
                       std::pair{json(nullptr), false}, std::pair{json(1e-300), true}, std::pair{json(3), true}})
    EXPECT_EQ(cmd::is_positive_number(v), ok) << v.dump();

  for (auto [key, text] : {std::pair{"port", std::optional<std::string>("5432")}, std::pair{"text", std::optional<std::string>("5432")},
                           std::pair{"float", std::optional<std::string>("5432.0")}, std::pair{"flag", std::optional<std::string>()},
                           std::pair{"missing", std::optional<std::string>()}})
    EXPECT_EQ(cmd::param_as_text(json{{"port", 5432}, {"text", "5432"}, {"float", 5432.0}, {"flag", true}}, key), text) << key;

  std::vector<tolvane::map::FeatureTemplate> templates = {{"Roads", "", {}}, {"Élan", "", {}}};
  EXPECT_EQ(cmd::find_template(templates, "ROADS"), &templates[0]);
  EXPECT_EQ(cmd::find_template(templates, "éLAN"), nullptr);

  data::raster::RasterData a, b;
  a.data_type = "UInt8";
  b.data_type = "uint8";
  const data::raster::RasterData* both[] = {&a, &b};
  const data::raster::RasterData* one[] = {&a};
  EXPECT_TRUE(cmd::all_uint8({}));
  EXPECT_TRUE(cmd::all_uint8(one));
  EXPECT_FALSE(cmd::all_uint8(both));

  EXPECT_TRUE(cmd::is_project_file("/work/p/../project.tolv", "/work/project.tolv", std::nullopt));
  EXPECT_TRUE(cmd::is_project_file("C:\\work\\pkg.tolvpkg", std::nullopt, "C:/work/pkg.tolvpkg"));
  EXPECT_FALSE(cmd::is_project_file("/work/out.gpkg", "/work/project.tolv", std::nullopt));
  EXPECT_EQ(cmd::with_layer_name("Roads", "the service's answer isn't text (perhaps an image)"),
            "Roads: the service's answer isn't text (perhaps an image)");
}

TEST(CommandRoutines, BucketListingKeepsFiveHundred) {
  auto run = [](std::vector<std::string> names) {
    std::deque<std::string> q(names.begin(), names.end());
    size_t looked = 0;
    auto listing = cmd::bucket_listing(
        [&]() -> std::optional<std::string> {
          if (q.empty()) return std::nullopt;
          ++looked;
          auto n = q.front();
          q.pop_front();
          return n;
        },
        [](std::string_view n) -> std::optional<std::string> {
          if (n.empty() || n[0] == '!') return std::nullopt;
          return std::string(n);
        },
        [](const std::string& n) { return json{{"id", n}}; });
    return std::pair{listing, looked};
  };
  std::vector<std::string> names(500, "b");
  auto [exact, _] = run(names);
  EXPECT_EQ(exact.children.size(), 500u);
  EXPECT_FALSE(exact.truncated);
  names.assign(600, "b");
  names.insert(names.end(), 50, "!");
  auto [more, looked] = run(names);
  EXPECT_EQ(more.children.size(), 500u);
  EXPECT_TRUE(more.truncated);
  EXPECT_EQ(looked, 501u);
  std::vector<std::string> mixed;
  for (int i = 0; i < 1000; ++i) mixed.push_back(i % 10 < 3 ? "b" : "!");
  auto [some, __] = run(mixed);
  EXPECT_EQ(some.children.size(), 300u);
  EXPECT_FALSE(some.truncated);
  EXPECT_FALSE(some.matched);
}

TEST(SmallRoutines, AreasLinesBoxesAndGathering) {
  using P = std::array<double, 2>;
  const P two[] = {{0, 0}, {1, 1}};
  EXPECT_EQ(tolvane::geom::sphere_polygon_area(two), 0);
  // A 1° square at the equator: R² · Δλ · (sin φ2 − sin φ1) by hand.
  const P square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const double R = 6371008.8, rad = M_PI / 180;
  EXPECT_NEAR(tolvane::geom::sphere_polygon_area(square), R * R * rad * std::sin(rad), 1.0);
  const P across[] = {{179, 0}, {-179, 0}, {-179, 1}, {179, 1}};
  EXPECT_NEAR(tolvane::geom::sphere_polygon_area(across), 2 * R * R * rad * std::sin(rad), 2.0);

  const double xs[] = {0, 1, 2}, ys[] = {1, 3, 5}, same[] = {1, 1, 1};
  auto line = tolvane::analysis::georef::fit_line(xs, ys);
  ASSERT_TRUE(line);
  EXPECT_DOUBLE_EQ(line->slope, 2);
  EXPECT_DOUBLE_EQ(line->intercept, 1);
  EXPECT_FALSE(tolvane::analysis::georef::fit_line(same, ys));
  EXPECT_FALSE(tolvane::analysis::georef::fit_line({}, {}));

  using E = tolvane::analysis::rasterops::ProjectPolygonError;
  EXPECT_EQ((E{E::Kind::NoRings, 0, ""}.text()), "polygon has no rings");
  EXPECT_EQ((E{E::Kind::HoleInvalid, 2, "fewer than 3 vertices"}.text()), "hole 2 is invalid: fewer than 3 vertices");

  data::Dataset ds("p", data::GeometryKind::Point, {});
  ds.push_feature(data::Point{NAN, NAN}, {});
  ds.push_feature(data::Point{1, 2}, {});
  ds.push_feature(data::Point{10, 0.0000001}, {});
  ds.push_feature(std::nullopt, {});
  const data::BBox box{1, 2, 10, 20};
  auto picked = data::geometry::features_in_box(ds.features(), box);
  ASSERT_EQ(picked.size(), 1u);  // on the edge is in; a hair below is out
  EXPECT_EQ(std::get<data::Point>(*picked[0].geometry).x, 1);
  EXPECT_TRUE(data::geometry::features_in_box(ds.features(), data::BBox{10, 0, 1, 20}).empty());
  const uint64_t idx[] = {0, 1, 3, 9};
  EXPECT_EQ(data::geometry::extent_of(ds, idx), (data::BBox{1, 2, 1, 2}));
  EXPECT_EQ(data::geometry::extent_of(ds, {}), data::BBox::empty());

  const json values[] = {json::parse(R"({"layers":[1,2]})"), json::parse(R"({"tables":[3]})"), json("x"),
                         json::parse(R"({"layers":4})"), json::parse(R"({"layers":[5]})")};
  EXPECT_EQ(data::json::collect_member_arrays(values, "layers"), json::parse("[1,2,5]"));
  EXPECT_EQ(data::json::collect_member_arrays(values, "tables"), json::parse("[3]"));
}

}  // namespace routines_test

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "map/json_forms.hpp"
#include "map/layout.hpp"

namespace tolvane::map {
namespace {

Element element(uint32_t id, ElementKind kind = Rectangle{}) {
  Element e;
  e.id = id;
  e.kind = std::move(kind);
  return e;
}

std::vector<uint32_t> ids(const Layout& l) {
  std::vector<uint32_t> out;
  for (const auto& e : l.elements) out.push_back(e.id);
  return out;
}

TEST(LayoutNormalize, PageGuidesAndIds) {
  Layout l;
  l.width = NAN;
  l.height = 1e9;
  l.guides.x = {10, NAN, 6000, -20, 30};
  l.elements = {element(5), element(5), element(0), element(2000000), element(3)};
  l.elements[0].w = 0;
  l.elements[1].x = -1e6;
  l.normalize();
  EXPECT_EQ(l.width, 210);
  EXPECT_EQ(l.height, 5000);
  EXPECT_EQ(l.guides.x, (std::vector<double>{10, -20, 30}));
  EXPECT_EQ(ids(l), (std::vector<uint32_t>{5, 6, 7, 8, 3}));
  EXPECT_EQ(l.next_id, 9u);
  EXPECT_EQ(l.elements[0].w, 0.05);
  EXPECT_EQ(l.elements[1].x, -5000);

  Layout empty;
  empty.next_id = 40;
  empty.normalize();
  EXPECT_EQ(empty.next_id, 1u);
}

TEST(LayoutNormalize, KindsAndLinks) {
  MapFrame f;
  f.bearing = -180;
  f.pitch = 90;
  f.center = {700, 95};
  f.shape = FrameShape{FrameShape::Kind::Polygon, {{0, 0}, {1, 1}}};
  f.grid = Grid{};
  f.grid->kind = GridKind::Measured;
  f.grid->step = 0.5;
  f.extent_of = 2;  // a legend's id
  TextElement t;
  t.text = std::string(3000, 'x');
  ScaleBar sb;
  sb.divisions = 25;
  Layout l;
  l.elements = {element(1, f), element(2, Legend{1}), element(3, t), element(4, sb)};
  l.series = MapSeries{9};
  l.normalize();
  const auto& nf = std::get<MapFrame>(l.elements[0].kind);
  EXPECT_EQ(nf.bearing, 180);
  EXPECT_EQ(nf.pitch, 85);
  EXPECT_EQ(nf.center, (std::array<double, 2>{540, 85}));
  EXPECT_EQ(nf.shape.kind, FrameShape::Kind::Rectangle);
  EXPECT_EQ(nf.grid->step, 1);
  EXPECT_EQ(nf.extent_of, std::nullopt);
  EXPECT_EQ(std::get<TextElement>(l.elements[2].kind).text.size(), 2500u);
  EXPECT_EQ(std::get<ScaleBar>(l.elements[3].kind).divisions, 10u);
  EXPECT_EQ(l.series, std::nullopt);
}

TEST(LayoutElements, RemoveMoveAndLocks) {
  MapFrame other;
  other.extent_of = 1;
  Layout l;
  l.elements = {element(1, MapFrame{}), element(2, NorthArrow{1}), element(3, Picture{}), element(4, other),
                element(5, TableElement{1})};
  l.elements[4].locked = true;
  l.series = MapSeries{1};
  EXPECT_EQ(l.first_locked_dependent(1), &l.elements[4]);
  EXPECT_TRUE(l.remove_element(1));
  EXPECT_EQ(ids(l), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(std::get<MapFrame>(l.elements[1].kind).extent_of, std::nullopt);
  EXPECT_EQ(l.series, std::nullopt);
  EXPECT_FALSE(l.remove_element(77));
  EXPECT_EQ(l.move_element(4, ElementOrder::Forward), 1u);
  EXPECT_EQ(l.move_element(3, ElementOrder::Backward), 0u);
  EXPECT_EQ(l.move_element(3, ElementOrder::Front), 1u);
  EXPECT_EQ(l.move_element(99, ElementOrder::Back), std::nullopt);
  EXPECT_EQ(FrameShape{FrameShape::Kind::Circle}.outline().size(), 96u);
}

TEST(JsonForms, ValuesAndGeometriesWriteCompactlyAndReadBack) {
  auto value_text = [](const data::Value& v) {
    std::string s;
    json_forms::write_value(v, s);
    return s;
  };
  EXPECT_EQ(value_text(data::Value{}), "\"Null\"");
  EXPECT_EQ(value_text(data::Value(int64_t{-3})), "{\"Int\":-3}");
  EXPECT_EQ(value_text(data::Value(1.0)), "{\"Float\":1.0}");
  EXPECT_EQ(value_text(data::Value(NAN)), "{\"Float\":null}");
  EXPECT_EQ(value_text(data::Value(INFINITY)), value_text(data::Value(NAN)));
  EXPECT_EQ(value_text(data::Value(1e20)), "{\"Float\":1e20}");
  EXPECT_EQ(value_text(data::Value("a\"b")), "{\"Text\":\"a\\\"b\"}");
  EXPECT_EQ(value_text(data::Value(true)), "{\"Bool\":true}");

  std::string p;
  json_forms::write_geometry(data::Point{1, 2}, p);
  EXPECT_EQ(p, "{\"Point\":{\"x\":1.0,\"y\":2.0}}");
  std::string n;
  json_forms::write_geometry(data::Point{NAN, 2}, n);
  EXPECT_EQ(n, "{\"Point\":{\"x\":null,\"y\":2.0}}");

  const data::Value values[] = {data::Value{}, data::Value(int64_t{7}), data::Value(0.1), data::Value("t\xC3\xA9"),
                                data::Value(false)};
  for (const auto& v : values) {
    auto back = json_forms::read_value(nlohmann::json::parse(value_text(v)));
    ASSERT_TRUE(back) << value_text(v);
    EXPECT_EQ(*back, v);
  }
  const data::Geometry geoms[] = {
      data::MultiPoint{{{1, 2}, {3.5, -4}}},
      data::MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3.25}}}},
      data::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, {{{5, 5}, {6, 5}, {6, 6}, {5, 5}}}}}};
  for (const auto& g : geoms) {
    std::string s;
    json_forms::write_geometry(g, s);
    EXPECT_EQ(s.find(' '), std::string::npos);
    auto back = json_forms::read_geometry(nlohmann::json::parse(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, g);
  }
  EXPECT_FALSE(json_forms::read_geometry(nlohmann::json::parse(R"({"Curve":[]})")));
}

}  // namespace
}  // namespace tolvane::map

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "map/records/records.hpp"
#include "records_fixture.hpp"

namespace rec = tolvane::map::records;
using namespace tolvane::map;
namespace data = tolvane::data;

TEST(ProjectJsonNumbers, ShortestFormAtEachWidth) {
  struct Case {
    double v;
    bool f32;
    const char* text;
  };
  const Case cases[] = {
      {1.0, false, "1.0"},
      {1e15, false, "1000000000000000.0"},
      {1e16, false, "1e+16"},
      {0.00001, false, "0.00001"},
      {0.000001, false, "1e-6"},
      {0.1, false, "0.1"},
      {-0.0, false, "-0.0"},
      {123.25, false, "123.25"},
      {-2.5e-7, false, "-2.5e-7"},
      {std::numeric_limits<double>::max(), false, "1.7976931348623157e+308"},
      {5e-324, false, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), false, "null"},
      {-std::numeric_limits<double>::infinity(), false, "null"},
      {0.1, true, "0.1"},
      {0.000001, true, "0.000001"},
      {0.0000001, true, "1e-7"},
      {1e12, true, "1000000000000.0"},
      {1e13, true, "1e+13"},
      {12.5, true, "12.5"},
  };
  for (const auto& c : cases) {
    std::string out;
    if (c.f32) {
      rec::format_f32(static_cast<float>(c.v), out);
    } else {
      rec::format_f64(c.v, out);
    }
    EXPECT_EQ(out, c.text) << c.v << (c.f32 ? " f32" : " f64");
  }
}

TEST(ProjectJsonText, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  rec::write_text("a\tb\nc\x1f/é\"\\\x7f", out);
  EXPECT_EQ(out, "\"a\\tb\\nc\\u001f/é\\\"\\\\\x7f\"");
  out.clear();
  rec::write_minified("{ \"a b\" : [1, \"x \\\" y\"] ,\n \"c\":{} }", out);
  EXPECT_EQ(out, "{\"a b\":[1,\"x \\\" y\"],\"c\":{}}");
}

TEST(MapRecord, RichMapRoundTripsToTheSameBytes) {
  Map m = test::rich_map();
  std::string text = rec::map_text(m);
  auto back = rec::map_from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rec::map_text(*back), text);

  // What was read is the model that was written.
  EXPECT_EQ(back->name, m.name);
  ASSERT_EQ(back->layers.size(), 3u);
  EXPECT_EQ(back->layers[0].renderer, m.layers[0].renderer);
  EXPECT_EQ(back->layers[1].renderer, m.layers[1].renderer);
  EXPECT_EQ(back->layers[2].renderer, m.layers[2].renderer);
  EXPECT_EQ(back->layers[0].labels, m.layers[0].labels);
  EXPECT_EQ(back->layers[0].line_strokes, m.layers[0].line_strokes);
  EXPECT_EQ(back->layers[0].dataset.features(), m.layers[0].dataset.features());
  EXPECT_EQ(back->layers[0].dataset.fields, m.layers[0].dataset.fields);
  EXPECT_EQ(back->layers[0].dataset.crs, m.layers[0].dataset.crs);
  EXPECT_EQ(back->layers[1].marker_rotation, m.layers[1].marker_rotation);
  EXPECT_EQ(back->groups, m.groups);
  EXPECT_EQ(back->tiles, m.tiles);
  EXPECT_EQ(back->camera, m.camera);
  EXPECT_EQ(back->time, m.time);
  EXPECT_EQ(back->view.effects, m.view.effects);
  EXPECT_EQ(back->view.terrain, m.view.terrain);
  EXPECT_EQ(back->animation.keyframes, m.animation.keyframes);
  EXPECT_EQ(back->projection, m.projection);
  EXPECT_EQ(back->swipe.layer, m.swipe.layer);
  EXPECT_EQ(back->body, "Mars");
  EXPECT_EQ(back->graticule.settings, "off");
  EXPECT_EQ(back->service_groups[0].children[0].address, m.service_groups[0].children[0].address);
}

TEST(MapRecord, KeysLeftOutByTheWritingRules) {
  Map m = Map::create("Map");
  data::Dataset ds("d", data::GeometryKind::Point, {});
  m.layers.push_back(Layer::new_for_table(1, ds));
  std::string text = rec::map_text(m);
  EXPECT_EQ(text.find("\"service_groups\""), std::string::npos);
  EXPECT_EQ(text.find("\"groups\""), std::string::npos);
  EXPECT_EQ(text.find("\"tiles\""), std::string::npos);
  EXPECT_EQ(text.find("\"body\""), std::string::npos);
  EXPECT_EQ(text.find("\"time\""), std::string::npos);
  EXPECT_NE(text.find("\"swipe\":null,"), std::string::npos);
  EXPECT_NE(text.find("\"animation\":[],\"next_layer_id\":1}"), std::string::npos);

  // A plain vector layer writes exactly these keys, in this order.
  std::string layer = rec::layer_text(m.layers[0]);
  auto j = nlohmann::ordered_json::parse(layer);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "visible", "dataset", "renderer", "labels", "transparency",
                                            "min_scale", "max_scale", "definition_query", "selection", "expanded",
                                            "selectable", "graphics", "blend", "mask", "display_filters",
                                            "aggregation", "extrusion", "priority", "geometry_rev"}));
  auto ds_keys = j["dataset"];
  EXPECT_EQ(ds_keys.size(), 5u);  // no crs, neither flag
  EXPECT_FALSE(j["labels"].contains("name"));  // the default class keeps its name unwritten
}

TEST(MapRecord, ReadErrorsNameTheKeyOrRecord) {
  const std::string cam = R"("camera":{"center":{"x":0,"y":0},"res":1,"bearing":0,"pitch":0})";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"name":"m","layers":[],)" + cam + "}", "missing field `basemap` at line 1 column"},
      {R"({"name":"m","name":"n","layers":[],"basemap":"Paper",)" + cam + "}", "duplicate field `name` at line 1 column"},
      {R"({"name":"m","layers":[],"basemap":"paper",)" + cam + "}",
       "unknown variant `paper`, expected one of `Paper`, `Midnight`, `Ocean`, `Atlas`, `Blank` at line 1"},
      {R"(["m",[]])", "invalid length 4, expected struct Map with 20 elements at line 1"},
      {"42", "invalid type: integer `42`, expected struct Map at line 1 column"},
      {R"({"name":"m","layers":[7],"basemap":"Paper",)" + cam + "}",
       "invalid type: integer `7`, expected struct Layer at line 1"},
      {R"({"name":"m","layers":[],"basemap":"Paper",)" + cam + R"(,"next_layer_id":-1})",
       "invalid value: integer `-1`, expected u32 at line 1"},
      {R"({"name":"m","layers":[],"basemap":"Paper",)" + cam + R"(,"next_layer_id":3.0})",
       "invalid type: floating point `3.0`, expected u32 at line 1"},
      {R"({"name":null,"layers":[],"basemap":"Paper",)" + cam + "}",
       "invalid type: null, expected a string at line 1"},
      {R"({"name":"m","layers":[],"basemap":{"Ocean":0},)" + cam + "}",
       "invalid type: integer `0`, expected unit variant at line 1"},
      {R"({"name":"m","layers":[],"basemap":"Paper",)" + cam + "} x", "trailing characters at line 1"},
      {R"({"name":"m","layers":[],"basemap":"Paper","camera":[[0,0],1,2,3,4]})",
       "trailing characters at line 1"},
  };
  for (const auto& c : cases) {
    auto r = rec::map_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
  }
}

TEST(MapRecord, ArrayFormDefaultsAndNesting) {
  // A record as an array of its values reads like the object; an array that
  // ends before an optional member (swipe) is too short.
  auto short_form = rec::map_from_text(R"(["m",[],[],[],"Ocean",[],[[5,6],2.5,0,0]])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().substr(0, 50), "invalid length 13, expected struct Map with 20 ele");
  auto a = rec::map_from_text(
      R"(["m",[],[],[],"Ocean",[],[[5,6],2.5,0,0],[],true,"WebMercator","Topmost",[false,false,false],{},null,)"
      R"({"effects":{},"wireframe":false},null,[],null])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->basemap, Basemap::Ocean);
  EXPECT_EQ(a->camera.center[1], 6.0);
  EXPECT_EQ(a->next_layer_id, 0u);  // read without the key
  EXPECT_EQ(a->body, "earth");
  auto o = rec::map_from_text(R"({"name":"m","layers":[],"basemap":{"Ocean":null},"camera":[[5,6],2.5,0,0]})");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(rec::map_text(*o), rec::map_text(*a));

  // An unknown key's value is skipped however deep it nests; a record field
  // nesting past 127 levels is refused.
  std::string deep_skip = R"({"x":)" + std::string(300, '[') + std::string(300, ']') +
                          R"(,"name":"m","layers":[],"basemap":"Paper","camera":[[0,0],1,0,0]})";
  EXPECT_TRUE(rec::map_from_text(deep_skip));
  std::string layer = rec::layer_text(test::rich_map().layers[2]);
  auto nested = [&](size_t levels) {
    std::string t = layer;
    t.insert(t.size() - 1, ",\"fill_layers\":" + std::string(levels, '[') + std::string(levels, ']'));
    return rec::layer_from_text(t);
  };
  EXPECT_TRUE(nested(100));
  auto r = nested(200);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

TEST(LayerRecord, LenientFieldsFallBack) {
  Map m = test::rich_map();
  std::string text = rec::layer_text(m.layers[1]);
  auto with = [&](const std::string& key, const std::string& value) {
    std::string t = text;
    t.insert(t.size() - 1, ",\"" + key + "\":" + value);
    return t;
  };
  // marker_rotation: anything unusable is no rotation, the layer still reads.
  for (const char* v : {"null", "3", "[]", R"({"counterclockwise":true})", R"({"field":""})"}) {
    std::string t = text;
    size_t at = t.find("\"marker_rotation\":");
    size_t end = t.find('}', at) + 1;
    t.replace(at, end - at, std::string("\"marker_rotation\":") + v);
    auto l = rec::layer_from_text(t);
    ASSERT_TRUE(l) << v << ": " << l.error();
    EXPECT_FALSE(l->marker_rotation) << v;
  }
  // no_fill with an unknown name reads as no setting.
  auto nf = rec::layer_from_text(with("no_fill", "\"Everything\""));
  ASSERT_TRUE(nf) << nf.error();
  EXPECT_FALSE(nf->no_fill);
  // A renderer form name alone is refused; unknown forms say "unknown variant".
  std::string t = text;
  size_t at = t.find("\"renderer\":");
  size_t end = t.find(",\"labels\"");
  auto single = rec::layer_from_text(t.substr(0, at) + "\"renderer\":\"Single\"" + t.substr(end));
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().find("invalid type"), std::string::npos) << single.error();
  auto unknown = rec::layer_from_text(t.substr(0, at) + "\"renderer\":{\"Heatmap\":{}}" + t.substr(end));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown variant `Heatmap`"), std::string::npos) << unknown.error();
}

TEST(DataRecords, ValuesAndCoordinateSystems) {
  std::string out;
  for (const auto& v : {data::Value(), data::Value(int64_t{7}), data::Value(2.5), data::Value(std::string("a")),
                        data::Value(false), data::Value(std::nan(""))}) {
    rec::write_value(v, out);
    out += ' ';
  }
  EXPECT_EQ(out, R"("Null" {"Int":7} {"Float":2.5} {"Text":"a"} {"Bool":false} {"Float":null} )");

  auto read_value = [](std::string_view text) -> std::expected<data::Value, std::string> {
    data::Value v;
    if (auto e = rec::read_document(text, [&](rec::Reader& r) { v = rec::read_value(r); })) return std::unexpected(*e);
    return v;
  };
  EXPECT_EQ(*read_value(R"({"Float":3})"), data::Value(3.0));
  EXPECT_EQ(*read_value(R"({"Null":null})"), data::Value());
  EXPECT_FALSE(read_value(R"({"Int":3.0})"));
  EXPECT_FALSE(read_value(R"("Int")"));
  EXPECT_FALSE(read_value(R"({"Int":1,"Text":"a"})"));

  out.clear();
  rec::write_crs(data::Crs::epsg(3857 - 1), out);
  EXPECT_EQ(out, R"({"Epsg":3856})");
  auto read_crs = [](std::string_view text) -> std::expected<data::Crs, std::string> {
    data::Crs c;
    if (auto e = rec::read_document(text, [&](rec::Reader& r) { c = rec::read_crs(r); })) return std::unexpected(*e);
    return c;
  };
  EXPECT_FALSE(read_crs(R"({"Epsg":70000})"));
  const char* proj = R"({"Proj":{"proj4":"+proj=tmerc +lat_0=0 +lon_0=-73.5 +k=0.9999 +x_0=304800 +y_0=0 +ellps=GRS80 +units=m +no_defs","label":"MTM 8"}})";
  auto a = read_crs(proj), b = read_crs(proj);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, *b);  // the same definition is registered once
  out.clear();
  rec::write_crs(*a, out);
  EXPECT_EQ(out, proj);
}

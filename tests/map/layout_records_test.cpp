#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "map/records/layout_records.hpp"

namespace rec = tolvane::map::records;
using namespace tolvane::map;

namespace {

std::string written(const Layout& l) { return rec::layout_text(l); }

// A page that uses every element kind and every enumeration member.
Layout every_kind() {
  Layout l;
  l.name = "Atlas — Québec";
  l.width = 420;
  l.height = 297;
  l.decimal_comma = true;
  l.guides.x = {20.0, 210.5};
  Grid g;
  g.step = 100000;
  g.color = {10, 20, 30, 200};
  g.kind = GridKind::Measured;
  g.crs = "EPSG:32618";
  g.short_labels = true;
  g.edges = {true, false, false, true};
  MapFrame main{.map = "Carte", .center = {-71.2, 46.8}, .scale = 250000, .grid = g};
  main.bearing = -12.5;
  main.pitch = 30;
  l.add_element("Main", 10, 10, 300, 200, main);
  MapFrame inset{.map = "Carte", .center = {-73.5, 45.5}, .scale = 5e6};
  inset.shape.kind = FrameShape::Kind::Polygon;
  inset.shape.points = {{0, 0}, {1, 0}, {0.5, 1}};
  inset.extent_of = 1;
  inset.extent_color = {0, 0, 255, 255};
  inset.extent_width = 0.5;
  l.add_element("Inset", 320, 10, 90, 90, inset);
  for (uint8_t i = 1; i < 4; ++i) {
    MapFrame f{.map = "Carte", .scale = 1e6};
    f.shape.kind = static_cast<FrameShape::Kind>(i - 1);
    Grid gi;
    gi.style = i - 1;
    gi.format = i % 2;
    gi.label_orientation = i % 2;
    gi.labels = i != 2;
    gi.hemisphere = i != 3;
    f.grid = gi;
    l.add_element("Frame " + std::to_string(i), 0, 0, 10, 10, f);
  }
  for (uint8_t i = 0; i < 4; ++i)
    l.add_element("North", 0, 0, 10, 10, NorthArrow{.frame = 1, .style = i, .fill = {1, 2, 3, 4}});
  for (uint8_t i = 0; i < 5; ++i)
    l.add_element("Scale", 0, 0, 60, 8, ScaleBar{.frame = 1, .style = static_cast<uint8_t>(i % 3), .units = i, .divisions = i + 1u});
  l.add_element("Legend", 0, 0, 40, 60, Legend{.frame = 1, .title = "Légende", .all_classes = true, .exclude = {"Routes"}});
  l.add_element("Legend 2", 0, 0, 40, 60, Legend{.frame = 1, .title = "", .hide_other = true});
  l.add_element("Bar", 0, 0, 80, 10, Colorbar{.frame = 1, .layer = "Relief", .title = "m"});
  l.add_element("Bar 2", 0, 0, 10, 80,
                Colorbar{.frame = 1, .orientation = 1, .ticks = 11, .tick_side = 1, .reverse = true});
  for (uint8_t i = 0; i < 3; ++i) {
    TextElement t{.text = "{date} — titre", .size = 18, .color = {0, 0, 0, 255}};
    t.align = i;
    t.italic = i == 1;
    t.font = i % 2;
    t.letter_spacing = i == 2 ? -1.5 : 0;
    if (i == 2) t.font_name = "DejaVu Serif";
    l.add_element("Text", 0, 0, 100, 20, t);
  }
  l.add_element("Logo", 0, 0, 20, 20, Picture{.image = "iVBORw0KGgo="});
  l.add_element("Table", 0, 0, 100, 50, TableElement{.frame = 1, .layer = "Villes", .rows = 0});
  l.add_element("Chart", 0, 0, 100, 50, Chart{.frame = 1, .layer = "Villes", .field = "pop", .label = "nom"});
  l.add_element("Chart 2", 0, 0, 100, 50, Chart{.frame = 1, .layer = "Villes", .field = "pop"});
  l.add_element("Box", 0, 0, 10, 10, Rectangle{.fill = {255, 255, 255, 0}, .width = 0.5, .radius = 3});
  l.add_element("Box 2", 0, 0, 10, 10, Rectangle{.width = 0});
  l.add_element("Ring", 0, 0, 10, 10, Ellipse{.width = 2});
  for (uint8_t i = 0; i < 4; ++i) l.add_element("Line", 0, 0, 10, 10, LineElement{.width = 1, .dir = i, .head = i});
  l.elements[3].visible = false;
  l.elements[4].locked = true;
  l.series = MapSeries{.frame = 1, .layer = "Feuillets", .name_field = "nom", .margin = 0.25, .page = 3};
  return l;
}

}  // namespace

TEST(LayoutRecords, EveryKindAndEnumerationRoundTripsToTheSameBytes) {
  const Layout l = every_kind();
  const std::string first = written(l);
  auto back = rec::layout_from_text(first);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(written(*back), first);
  for (const char* word : {"\"Rising\"", "\"Falling\"", "\"Both\"", "\"Feet\"", "\"Miles\"", "\"Star\"", "\"Compass\"",
                           "\"Stepped\"", "\"LinesAndTicks\"", "\"Dms\"", "\"Serif\"", "\"Right\"", "\"Start\"",
                           "\"Circle\"", "\"Ellipse\"", "\"Polygon\"", "\"measured\""})
    EXPECT_NE(first.find(word), std::string::npos) << word;
  ASSERT_EQ(back->elements.size(), l.elements.size());
  EXPECT_EQ(back->next_id, l.next_id);
  EXPECT_EQ(std::get<MapFrame>(back->elements[1].kind).shape.points.size(), 3u);
}

TEST(LayoutRecords, WriterLeavesOutDefaultsInItsOrder) {
  Layout l;
  l.name = "A";
  l.next_id = 0;
  EXPECT_EQ(written(l), R"({"name":"A","width":210.0,"height":297.0,"elements":[],"series":null,"next_id":0})");
  l.add_element("T", 1, 2, 3, 4, TextElement{.text = "x", .size = 12, .color = {0, 0, 0, 255}});
  l.add_element("M", 0, 0, 10, 10, MapFrame{.map = "Map", .scale = 50000});
  l.guides.x = {20};
  EXPECT_EQ(written(l),
            R"({"name":"A","width":210.0,"height":297.0,"elements":[)"
            R"({"id":1,"name":"T","x":1.0,"y":2.0,"w":3.0,"h":4.0,"visible":true,"kind":{"Text":)"
            R"({"text":"x","size":12.0,"color":[0,0,0,255],"bold":false}}},)"
            R"({"id":2,"name":"M","x":0.0,"y":0.0,"w":10.0,"h":10.0,"visible":true,"kind":{"MapFrame":)"
            R"({"map":"Map","center":{"x":0.0,"y":0.0},"scale":50000.0,"shape":"Rectangle","grid":null,"extent_of":null}}}],)"
            R"("series":null,"guides":{"x":[20.0],"y":[]},"next_id":3})");
  Grid g;
  std::string s;
  rec::write_grid(g, s);
  EXPECT_EQ(s, R"({"step":0.0,"color":[0,0,0,255],"labels":true,"style":"Lines","tick_length":2.0,"width":0.6,)"
               R"("format":"Decimal","hemisphere":true,"edges":{"top":false,"bottom":true,"left":true,"right":false},)"
               R"("label_orientation":"Horizontal"})");
}

TEST(LayoutRecords, ReadsDefaultsAndTheOtherSpellings) {
  auto l = rec::layout_from_text(R"( ["A", 210, 297, [
      {"id": 4294967295, "name": "f", "x": 0, "y": 0, "w": 1, "h": 1,
       "kind": {"MapFrame": {"map": "Map", "center": {"x": 10, "y": 50}, "scale": 25000,
                "shape": {"Circle": null}, "grid": {"color": [0, 0, 0, 255], "type": "measured"}}}},
      [2, "t", 0, 0, 1, 1, true, false, {"Text": {"text": "T", "size": 24, "color": [0,0,0,255],
                "font": "sans-serif", "font_name": " \u0001 ", "align": {"Center": null}}}],
      {"id": 3, "name": "s", "x": 0, "y": 0, "w": 1, "h": 1, "kind": {"ScaleBar": [3]}, "Visible": false},
      {"id": 4, "name": "c", "x": 0, "y": 0, "w": 1, "h": 1, "kind": {"Colorbar": {"frame": 1}}},
      {"id": 5, "name": "r", "x": 0, "y": 0, "w": 1, "h": 1, "kind": {"Rectangle": [[1,2,3,4],[5,6,7,8],0.5]}},
      {"id": 6, "name": "l", "x": 0, "y": 0, "w": 1, "h": 1, "kind": {"Line": {"color": [0,0,0,255], "width": 1, "dir": {"Rising": null}}}},
      {"id": 7, "name": "t", "x": 0, "y": 0, "w": 1, "h": 1, "kind": {"Table": {"frame": 1, "layer": "Rivers"}}}
    ], null, [[10, 20]]] )");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->next_id, 0u);
  EXPECT_FALSE(l->series);
  EXPECT_EQ(l->guides.x, (std::vector<double>{10, 20}));
  const auto& f = std::get<MapFrame>(l->elements[0].kind);
  EXPECT_EQ(l->elements[0].id, 4294967295u);
  EXPECT_EQ(f.shape.kind, FrameShape::Kind::Circle);
  EXPECT_EQ(f.extent_color, (Rgba{208, 28, 28, 255}));
  EXPECT_EQ(f.extent_width, 2.0);
  ASSERT_TRUE(f.grid);
  EXPECT_EQ(f.grid->kind, GridKind::Graticule);
  EXPECT_TRUE(f.grid->hemisphere);
  EXPECT_EQ(f.grid->edges, (GridEdges{false, true, true, false}));
  const auto& t = std::get<TextElement>(l->elements[1].kind);
  EXPECT_EQ(t.font, 0);
  EXPECT_EQ(t.align, 1);
  EXPECT_FALSE(t.font_name);
  EXPECT_TRUE(l->elements[2].visible);
  EXPECT_EQ(std::get<ScaleBar>(l->elements[2].kind).divisions, 4u);
  const auto& c = std::get<Colorbar>(l->elements[3].kind);
  EXPECT_FALSE(c.layer);
  EXPECT_EQ(c.ticks, 5u);
  EXPECT_EQ(std::get<Rectangle>(l->elements[4].kind).radius, 0);
  EXPECT_EQ(std::get<LineElement>(l->elements[5].kind).dir, 3);
  EXPECT_EQ(std::get<TableElement>(l->elements[6].kind).rows, 12u);
}

TEST(LayoutRecords, ErrorsNameTheRecordAndKey) {
  auto el = [](std::string kind) {
    return R"({"name":"A","width":210,"height":297,"elements":[{"id":1,"name":"e","x":0,"y":0,"w":1,"h":1,"kind":)" +
           kind + "}]}";
  };
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"(["A", 210, 297])", "invalid length 3, expected struct Layout with 8 elements at line 1 column 15"},
      {R"({"name":"A","Width":210,"height":297,"elements":[]})", "missing field `width` at line 1 column 51"},
      {R"({"name":"A","width":210,"width":1,"height":297,"elements":[]})", "duplicate field `width` at line 1 column 32"},
      {R"({"name":"A","width":210,"height":297,"elements":[[1,"e",0,0,1,1,true,false]]})",
       "invalid length 8, expected struct Element with 9 elements at line 1 column 75"},
      {R"({"name":"A","width":210,"height":297,"elements":[],"next_id":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 62"},
      {R"({"name":"A","width":210,"height":297,"elements":[],"series":{"frame":1.5,"layer":"x"}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 70"},
      {R"({"name":"A","width":210,"height":297,"elements":[]} {})", "trailing characters at line 1 column 53"},
      {el(R"("Legend")"), "invalid type: unit variant, expected struct variant at line 1 column 100"},
      {el(R"({"Box":{}})"), "unknown variant `Box`, expected one of `MapFrame`, `NorthArrow`, `ScaleBar`, `Legend`, "
                            "`Colorbar`, `Text`, `Picture`, `Table`, `Chart`, `Rectangle`, `Ellipse`, `Line` at line 1 column 101"},
      {el(R"({"Legend":{"frame":1}})"), "missing field `title` at line 1 column 120"},
      {el(R"({"Legend":{"frame":1,"title":""},"Text":{}})"), "expected value at line 1 column 132"},
      {el(R"({"ScaleBar":{"frame":3,"units":"kilometers"}})"),
       "unknown variant `kilometers`, expected one of `Auto`, `Kilometers`, `Meters`, `Miles`, `Feet` at line 1 column 131"},
      {el(R"({"Text":{"text":"T","size":1,"color":[0,0,0,255],"font":"SANS"}})"),
       "unknown variant `SANS`, expected one of `Sans`, `sans`, `sans-serif`, `Serif`, `serif` at line 1 column 156"},
      {el(R"({"MapFrame":{"map":"M","center":{"x":0,"y":0},"scale":1,"shape":"Polygon"}})"),
       "invalid type: unit variant, expected newtype variant at line 1 column 164"},
      {el(R"({"MapFrame":{"map":"M","center":{"x":0,"y":0},"scale":1,"shape":{"Polygon":[[0]]}}})"),
       "invalid length 1, expected a tuple of size 2 at line 1 column 176"},
      {el(R"({"MapFrame":{"map":"M","center":{"x":0,"y":0},"scale":1,"grid":{"color":[0,0,0,255],"kind":"Measured"}}})"),
       "unknown variant `Measured`, expected `graticule` or `measured` at line 1 column 191"},
      {el(R"({"MapFrame":{"map":"M","center":{"x":0,"y":0},"scale":1,"grid":{"color":[0,0,0,255],"edges":{"top":true,"bottom":true,"left":true}}}})"),
       "missing field `right` at line 1 column 229"},
      {el(R"({"MapFrame":{"map":"M","center":{"x":0,"y":0},"scale":1,"grid":[]}})"),
       "invalid length 1, expected struct Grid with 13 elements at line 1 column 164"},
      {el(R"({"Rectangle":[[1,2,3,4]]})"),
       "invalid length 1, expected struct variant ElementKind::Rectangle with 4 elements at line 1 column 123"},
      {el(R"({"Table":{"frame":1,"layer":"R","rows":12.5}})"), "invalid type: floating point `12.5`, expected usize at line 1 column 139"},
      {el(R"({"Line":{"color":[0,0,0,300],"width":1}})"), "invalid value: integer `300`, expected u8 at line 1 column 124"},
  };
  for (const auto& c : cases) {
    auto l = rec::layout_from_text(c.text);
    ASSERT_FALSE(l) << c.text;
    EXPECT_EQ(l.error(), c.error) << c.text;
  }
}

TEST(LayoutRecords, AddElementIdsAndSizes) {
  struct Case {
    std::vector<uint32_t> ids;
    uint32_t next_id, want_id, want_next;
  };
  const Case cases[] = {{{1, 2, 7}, 5, 8, 9}, {{}, 0, 1, 2}, {{}, 12, 12, 13}, {{4294967295u}, 0, 4294967295u, 4294967295u}};
  for (const auto& c : cases) {
    Layout l;
    for (auto id : c.ids) l.elements.push_back(Element{.id = id});
    l.next_id = c.next_id;
    EXPECT_EQ(l.add_element("e", 0, 0, 0, 9000, Ellipse{}), c.want_id);
    EXPECT_EQ(l.next_id, c.want_next);
    EXPECT_EQ(l.elements.back().w, 0.05);
    EXPECT_EQ(l.elements.back().h, 5000);
  }
  Layout l;
  l.add_element("e", 0, 0, std::nan(""), 10, Ellipse{});
  EXPECT_EQ(l.elements.back().w, 1.0);
}

TEST(LayoutRecords, LayoutFileInIndentedFormReadsTheSame) {
  const Layout l = every_kind();
  const std::string compact = written(l);
  const std::string file = rec::indented(compact);
  EXPECT_TRUE(file.starts_with("{\n  \"name\": \"Atlas — Québec\",\n  \"width\": 420.0,\n  \"height\"")) << file;
  EXPECT_NE(file.find("\"exclude\": [\n"), std::string::npos);
  EXPECT_NE(file.find("\"series\": {"), std::string::npos);
  auto back = rec::layout_from_text(file + "\r\n\t ");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(written(*back), compact);
  EXPECT_EQ(rec::indented(R"({"a":[],"b":{},"c":"x,{:}\"y"})"), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"x,{:}\\\"y\"\n}");
}

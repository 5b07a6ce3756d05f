// A map that uses every kind of record the project file holds: layers with
// each renderer form, label classes, strokes with dashes and marks, fills,
// groups, service groups, web tile layers, bookmarks, keyframes, the time
// slider, view effects and a custom projection. Real coordinates, holes,
// multi-parts and non-ASCII text.
#pragma once

#include "data/crs/crs.hpp"
#include "map/map.hpp"

namespace tolvane::map::test {

inline data::Dataset parks_dataset() {
  data::Dataset ds("Parcs de Montréal", data::GeometryKind::Polygon,
                   {{"nom", data::FieldType::Text, std::nullopt},
                    {"surface", data::FieldType::Double, std::string("Surface (ha)")},
                    {"ouvert", data::FieldType::Boolean, std::nullopt},
                    {"année", data::FieldType::Integer, std::nullopt}});
  data::Polygon outer_with_hole{{{-73.59, 45.50}, {-73.57, 45.50}, {-73.57, 45.52}, {-73.59, 45.52}, {-73.59, 45.50}},
                                {{-73.585, 45.505}, {-73.575, 45.505}, {-73.575, 45.515}, {-73.585, 45.505}}};
  data::Polygon island{{{-73.55, 45.45}, {-73.54, 45.45}, {-73.54, 45.46}, {-73.55, 45.45}}};
  ds.push_feature(data::Geometry{data::MultiPolygon{{outer_with_hole, island}}},
                  {data::Value(std::string("Mont-Royal \"le parc\"\ttab")), data::Value(190.0), data::Value(true),
                   data::Value(int64_t{1876})});
  ds.push_feature(data::Geometry{data::MultiPolygon{{island}}},
                  {data::Value(std::string("Île Sainte-Hélène")), data::Value(0.1), data::Value(false), data::Value()});
  ds.push_feature(std::nullopt, {data::Value(), data::Value(-0.0), data::Value(), data::Value(int64_t{-5})});
  ds.source = "/srv/gis/parcs.geojson";
  ds.crs = data::Crs::epsg(2950);
  ds.crs_incomplete = true;
  return ds;
}

inline Map rich_map() {
  Map m = Map::create("Carte 1 — été");
  Layer parks = Layer::new_for_table(1, parks_dataset());
  UniqueRenderer u;
  u.field = "nom";
  Symbol s;
  s.fill = {10, 20, 30, 255};
  s.stroke = {1, 2, 3, 128};
  s.stroke_width = 0.7f;
  s.size = 6;
  u.classes = {{"Mont-Royal", s}, {"Île", s}};
  u.other = s;
  u.class_labels = {{"Île", "Les îles"}};
  u.other_label = "Autres";
  LineStroke dashed;
  dashed.color = Rgba{200, 0, 0, 255};
  dashed.width = 1.5f;
  dashed.dash = Dash::from_lengths(std::vector<float>{4, 2.5f});
  dashed.level = 3;
  LineMarkers marks;
  marks.mark.kind = MarkerShape::Kind::Triangle;
  marks.at = marker_placement::kFirst | marker_placement::kLast;
  marks.outline = Rgba{0, 0, 0, 255};
  dashed.markers = marks;
  u.class_strokes = {{"Mont-Royal", {dashed}}};
  u.other_strokes = {LineStroke{}};
  u.expression = "upper(\"nom\")";
  parks.renderer.v = u;
  parks.labels.enabled = true;
  parks.labels.base.field = "nom";
  parks.labels.base.halo_color = Rgba{255, 255, 255, 200};
  parks.labels.base.offset = {0, 2};
  parks.labels.base.line_align = TextAlign::Center;
  LabelClass big;
  big.name = "Grands";
  big.where = "\"surface\" > 100";
  big.field = "nom";
  big.size = 14;
  big.placement = 10;
  big.background = LabelBackground{{2, 1}, 0.5f, 3, std::nullopt, Rgba{0, 0, 0, 255}};
  big.by.size = "\"surface\" / 10";
  big.wrap_char = " ";
  big.wrap_length = 12;
  parks.labels.classes = {big};
  parks.transparency = 12.5f;
  parks.min_scale = 1e6;
  parks.definition_query = "\"ouvert\" = true";
  parks.time = TimeBinding{};
  parks.time->field = "année";
  parks.selection = {0, 1};
  parks.blend = 1;
  parks.display_filters = {DisplayFilter{"proche", std::nullopt, 50000.0, "\"surface\" > 1"}};
  parks.line_strokes = {dashed};
  parks.no_fill = true;
  parks.stroke_levels = true;
  parks.symbol_by.size = "\"surface\"";
  parks.reference_scale = 25000;
  parks.priority = -3;
  parks.aggregation = Aggregation{R"({"hexagons":true,"size":24.0})"};
  parks.geometry_rev = 7;
  m.layers.push_back(std::move(parks));

  data::Dataset roads("routes", data::GeometryKind::Polyline, {{"classe", data::FieldType::Integer, std::nullopt}});
  roads.push_feature(data::Geometry{data::MultiLineString{{{{-73.6, 45.5}, {-73.5, 45.55}, {-73.45, 45.6}}}}},
                     {data::Value(int64_t{2})});
  Layer road_layer = Layer::new_for_table(2, roads);
  GraduatedRenderer g;
  g.field = "classe";
  g.breaks = {1, 2.5, 1e16};
  g.symbols = {s, s, s};
  g.method = ClassMethod::Quantile;
  g.min = 0.000001;
  g.classes = 3;
  g.class_labels = {{0, "petit"}, {2, "grand"}};
  road_layer.renderer.v = g;
  road_layer.marker_rotation = MarkerRotation{"angle", true};
  m.layers.push_back(std::move(road_layer));

  data::Dataset pts("villes", data::GeometryKind::Point, {{"pop", data::FieldType::Integer, std::nullopt}});
  pts.push_feature(data::Geometry{data::Point{139.69, 35.69}}, {data::Value(int64_t{14000000})});
  Layer cities = Layer::new_for_table(3, pts);
  ProportionalRenderer pr;
  pr.field = "pop";
  pr.base.marker.kind = MarkerShape::Kind::Char;
  pr.base.marker.glyph.ch = "★";
  pr.min = 1;
  pr.max = 14000000;
  cities.renderer.v = pr;
  m.layers.push_back(std::move(cities));

  LayerGroup outer{10, "Fond", true, false, 25, std::nullopt, 5e6, {2}, std::nullopt};
  LayerGroup inner{11, "Détail", false, true, 0, 1000.0, std::nullopt, {3}, 10};
  m.groups = {outer, inner};
  ServiceGroup sg;
  sg.id = 12;
  sg.name = "OGC";
  sg.address = "https://demo.example.org/ogcapi";
  sg.kind = "features";
  sg.children = {ServiceChild{1, "parks", "https://demo.example.org/ogcapi/collections/parks/items"}};
  m.service_groups = {sg};
  TileLayer t;
  t.name = "OSM";
  t.url = "https://{s}.tile.example.org/{z}/{x}/{y}.png";
  t.subdomains = {"a", "b"};
  t.max_zoom = 19;
  t.attribution = "© contributors";
  t.opacity = 0.8f;
  t.over = 1;
  t.blend = 2;
  t.bounds = std::array<double, 4>{-180, -85, 180, 85};
  t.time_urls = {TimeStep{1.6e12, "https://t.example.org/2020/{z}/{x}/{y}.png"}};
  t.legends = {TileLegend{"https://t.example.org/legend.png", 1000.0, std::nullopt}};
  t.expanded = true;
  m.tiles = {t};
  m.camera.center = {-8190000.5, 5700000.25};
  m.camera.res = 12.5;
  m.camera.bearing = -30;
  m.camera.pitch = 20;
  m.bookmarks = {Bookmark{"Centre-ville", m.camera, "Vue du port"}, Bookmark{"Vide", Camera{}, ""}};
  m.graticule.settings = "off";
  m.projection = ProjectionSetting::custom("mollweide");
  m.popup_mode = PopupMode::SelectedInContents;
  m.label_display.show_unplaced = true;
  m.swipe.layer = 2;
  m.swipe.position = 0.25;
  m.view.effects.sun_time = 1.7e9;
  m.view.effects.weather = Weather::Fog;
  m.view.effects.sepia = 40;
  m.view.wireframe = true;
  m.view.clip_distance = 5000;
  m.view.terrain = R"({"source":{"Tiles":{"url":"https://dem.example.org/{z}/{x}/{y}.png","encoding":"Terrarium"}},"exaggeration":1.5})";
  m.animation.keyframes = {Keyframe{{1, 2}, 50000, 3}};
  TimeSlider ts;
  ts.start = 0;
  ts.end = 8.64e10;
  ts.current = 1e9;
  ts.unit = TimeUnit::Month;
  ts.dates = {1e9, 2e9};
  ts.format = "YYYY-MM";
  m.time = ts;
  m.body = "Mars";
  m.next_layer_id = 13;
  return m;
}

}  // namespace tolvane::map::test

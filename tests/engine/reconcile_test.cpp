// What the dispatcher brings in line after a project-changing command: edits
// of layers read in place are refused and rolled back, new rows of a layer
// edited against its GeoPackage get ids the table never used, time filters
// follow changed data, and undo steps don't keep in-place layers' features.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/reconcile.hpp"
#include "engine/session.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

data::Dataset bus_stops(std::vector<uint64_t> ids) {
  data::Dataset ds("Arrêts", data::GeometryKind::Point,
                   {data::Field{"nom", data::FieldType::Text, std::nullopt},
                    data::Field{"depuis", data::FieldType::Text, std::nullopt}});
  for (uint64_t id : ids) {
    ds.push_feature(data::Point{4.83 + 0.001 * double(id), 45.76}, {data::Value("Bellecour"), data::Value("2021-05-0" + std::to_string(id % 9 + 1))});
    ds.features_mut().back().id = id;
  }
  return ds;
}

CommandResult add_in_place(Session& s, const json&) {
  Map& m = s.active_map_mut();
  map::Layer l = map::Layer::new_for_table(m.allocate_id(), bus_stops({1, 2, 3}));
  l.name = "Arrêts TCL";
  l.source.emplace();
  l.source->path = "/data/arrets.geojson";
  m.layers.insert(m.layers.begin(), std::move(l));
  s.active_layer = m.layers.front().id;
  return json();
}

CommandResult add_gpkg_edit(Session& s, const json&) {
  Map& m = s.active_map_mut();
  map::Layer l = map::Layer::new_for_table(m.allocate_id(), bus_stops({7, 41, 12}));
  l.name = "Arrêts édités";
  l.gpkg.emplace();
  l.gpkg->versions = std::make_shared<const std::map<uint64_t, std::pair<int64_t, uint64_t>>>(
      std::map<uint64_t, std::pair<int64_t, uint64_t>>{{7, {0, 0}}, {41, {0, 0}}, {12, {0, 0}}, {uint64_t(1) << 63, {0, 0}}});
  m.layers.insert(m.layers.begin(), std::move(l));
  s.active_layer = m.layers.front().id;
  return json();
}

map::Layer& active(Session& s) { return *s.active_map_mut().layer_by_id(*s.active_layer); }

CommandResult move_stop(Session& s, const json&) {
  active(s).dataset.features_mut()[0].geometry = data::Point{4.9, 45.8};
  return json();
}
CommandResult rename_field(Session& s, const json&) {
  active(s).dataset.fields[0].name = "name";
  return json();
}
CommandResult alias_field(Session& s, const json&) {
  active(s).dataset.fields[0].alias = "Nom de l'arrêt";
  return json();
}
CommandResult read_view_again(Session& s, const json&) {
  ++active(s).source->replace_count;
  active(s).dataset.set_features({});
  return json();
}
CommandResult restyle(Session& s, const json&) {
  active(s).transparency = 0.5f;
  return json();
}
CommandResult add_rows(Session& s, const json&) {
  auto& rows = active(s).dataset;
  rows.push_feature(data::Point{4.85, 45.75}, {data::Value("Perrache"), data::Value("2022-01-01")});
  rows.push_feature(data::Point{4.86, 45.74}, {data::Value("Jean Macé"), data::Value("2022-01-02")});
  rows.features_mut()[3].id = 0;
  rows.features_mut()[4].id = 0;
  return json();
}

std::vector<CommandSpec> registry() {
  return {
      {"t.addInPlace", "Add In Place", "", "", "{}", nullptr, &add_in_place, true},
      {"t.addGpkg", "Add GeoPackage", "", "", "{}", nullptr, &add_gpkg_edit, true},
      {"t.move", "Move Stop", "", "", "{}", nullptr, &move_stop, true},
      {"t.renameField", "Rename Field", "", "", "{}", nullptr, &rename_field, true},
      {"t.alias", "Alias Field", "", "", "{}", nullptr, &alias_field, true},
      {"t.restyle", "Restyle", "", "", "{}", nullptr, &restyle, true},
      {"t.readView", "Read View", "", "", "{}", nullptr, &read_view_again, true},
      {"t.addRows", "Add Rows", "", "", "{}", nullptr, &add_rows, true},
  };
}

TEST(Reconcile, EditsOfLayersReadInPlaceAreRolledBack) {
  Session s(Project::create("Lyon"), registry());
  ASSERT_TRUE(s.run("t.addInPlace", json::object()));
  for (const char* id : {"t.move", "t.renameField"}) {
    auto r = s.run(id, json::object());
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), std::string(s.find_spec(id)->label) +
                             ": Arrêts TCL is read in place from its file; Load All Features (layer.loadAll) to edit it");
    EXPECT_EQ(active(s).dataset.fields[0].name, "nom");
    EXPECT_EQ(std::get<data::Point>(*active(s).dataset.features()[0].geometry).x, 4.831);
  }
  EXPECT_EQ(s.undo_stack.size(), 1u);
  // Styling and field aliases don't touch the file.
  EXPECT_TRUE(s.run("t.restyle", json::object()));
  EXPECT_TRUE(s.run("t.alias", json::object()));
  EXPECT_EQ(s.undo_stack.size(), 3u);
  // A view read again meanwhile isn't taken for an edit.
  EXPECT_TRUE(s.run("t.readView", json::object()));
}

TEST(Reconcile, UndoStepsKeepNoFeaturesOfLayersReadInPlace) {
  Session s(Project::create("Lyon"), registry());
  ASSERT_TRUE(s.run("t.addInPlace", json::object()));
  ASSERT_TRUE(s.run("t.restyle", json::object()));
  const map::Layer& kept = s.undo_stack.back().project.maps[0].layers[0];
  EXPECT_EQ(kept.dataset.size(), 0u);
  EXPECT_EQ(kept.dataset.fields.size(), 2u);
  EXPECT_EQ(active(s).dataset.size(), 3u);
}

TEST(Reconcile, NewRowsOfAnEditedTableGetUnusedIds) {
  Session s(Project::create("Lyon"), registry());
  ASSERT_TRUE(s.run("t.addGpkg", json::object()));
  ASSERT_TRUE(s.run("t.addRows", json::object()));
  std::vector<uint64_t> ids;
  for (const auto& f : active(s).dataset.features()) ids.push_back(f.id);
  // The largest id below 2^63 among rows and held rows is 41.
  EXPECT_EQ(ids, (std::vector<uint64_t>{7, 41, 12, 42, 43}));
}

TEST(Reconcile, IdsStartAtOneAndMapsArePairedByPlace) {
  std::vector<map::Map> before{map::Map::create("Lyon")}, after{map::Map::create("Lyon"), map::Map::create("Grenoble")};
  map::Layer l = map::Layer::new_for_table(1, bus_stops({}));
  l.gpkg.emplace();
  l.gpkg->versions = std::make_shared<const std::map<uint64_t, std::pair<int64_t, uint64_t>>>();
  before[0].layers.push_back(l);
  after[0].layers.push_back(l);
  after[0].layers[0].dataset = bus_stops({0, 0});
  after[1].layers.push_back(after[0].layers[0]);
  reconcile::assign_new_row_ids(before, after);
  EXPECT_EQ(after[0].layers[0].dataset.features()[0].id, 1u);
  EXPECT_EQ(after[0].layers[0].dataset.features()[1].id, 2u);
  // The map with no counterpart in the snapshot is left alone.
  EXPECT_EQ(after[1].layers[0].dataset.features()[1].id, 0u);
}

TEST(Reconcile, TimeFiltersFollowChangedData) {
  std::vector<map::Map> before{map::Map::create("Lyon")};
  map::Layer l = map::Layer::new_for_table(1, bus_stops({1, 2, 3}));
  l.time.emplace();
  l.time->field = "depuis";
  before[0].layers.push_back(l);
  before[0].time.emplace();
  std::vector<map::Map> after = before;
  after[0].layers[0].dataset = bus_stops({1, 2, 3, 4});
  reconcile::refresh_time_filters(before, after);
  EXPECT_EQ(after[0].layers[0].time->window, after[0].time->window());
  // A renamed map is no counterpart: its layers are refreshed as well.
  std::vector<map::Map> renamed = before;
  renamed[0].name = "Grenoble";
  renamed[0].layers[0].time->window.reset();
  reconcile::refresh_time_filters(before, renamed);
  EXPECT_TRUE(renamed[0].layers[0].time->window);
  // Unchanged data sharing its rows is left as it was.
  std::vector<map::Map> same = before;
  same[0].layers[0].time->window.reset();
  reconcile::refresh_time_filters(before, same);
  EXPECT_FALSE(same[0].layers[0].time->window);
}

}  // namespace

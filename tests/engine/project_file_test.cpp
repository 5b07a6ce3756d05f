#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "../map/records_fixture.hpp"
#include "data/formats/tiff/write.hpp"
#include "engine/project.hpp"
#include "engine/project_session.hpp"
#include "engine/session.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace project_file_test {

using namespace tolvane::engine;
namespace fs = std::filesystem;
namespace data = tolvane::data;
using tolvane::engine::testing::TempDir;
namespace cli = tolvane::engine::testing;

ItemRecord item(std::string name, std::string stored) { return {std::move(name), std::move(stored)}; }

namespace map = tolvane::map;

// One of each nested record the project file holds.
Project every_record() {
  Project p = Project::create("Tous les enregistrements");
  Map& m = p.maps[0];
  m.editing.relationships = {{"owners", "Parcelles", "pid", "Propriétaires", "parcel"}};
  m.editing.topology = {{map::TopologyKind::MustBeCoveredBy, "Parcelles", "Zones"}};
  m.editing.settings.elevation = {map::ElevationMode::Kind::Surface, 0, "MNT"};
  m.editing.settings.ground_to_grid = std::array<double, 2>{0.9996, 1.5};
  data::Dataset ds("Parcelles", data::GeometryKind::Polygon, {{"usage", data::FieldType::Integer, std::nullopt}});
  ds.push_feature(data::MultiPolygon{{{{{-73.6, 45.5}, {-73.5, 45.5}, {-73.5, 45.6}, {-73.6, 45.5}}}}},
                  {data::Value(int64_t{1})});
  Layer l = Layer::new_for_table(m.next_layer_id++, std::move(ds));
  l.design.domains = {{"usage", map::CodedDomain{{{data::Value(int64_t{1}), "Eau"}}}}};
  l.design.archive = std::vector<map::ArchiveEntry>{};
  l.gpkg = map::GpkgEdit{"parcelles.gpkg", "parcelles", "fid", "geom", 4326, "POLYGON", 0, 0, "2026-01-01T00:00:00.000Z",
                         true, 0, std::make_shared<const std::map<uint64_t, std::pair<int64_t, uint64_t>>>(
                                      std::map<uint64_t, std::pair<int64_t, uint64_t>>{{0, {1, 77}}})};
  l.postgis = map::PostgisEdit{{"service=gis", "public.parcels", 2, std::nullopt}, "id", 4326, true, "usage = 1", 5000,
                               nullptr};
  m.layers.push_back(std::move(l));

  map::Layout a4;
  a4.name = "A4";
  a4.add_element("Carte", 10, 10, 190, 200, map::MapFrame{.map = "Map", .center = {-73.6, 45.5}, .scale = 25000});
  a4.add_element("Échelle", 10, 215, 60, 8, map::ScaleBar{.frame = 1});
  a4.series = map::MapSeries{.frame = 1, .layer = "Parcelles"};
  a4.next_id = 3;
  p.layouts.push_back(std::move(a4));
  map::Report r;
  r.name = "Parcelles";
  r.layer = "Parcelles";
  r.stats = {{"usage", map::StatKind::Count}};
  r.chart = map::ReportChart{"usage", std::nullopt};
  r.sections = {map::SectionPage{"Intro", "Texte", false}, map::SectionSubreport{"owners", {"nom"}}};
  p.reports.push_back(std::move(r));
  map::Presentation pres;
  pres.pages = {{"Carte", map::MapPage{"Map", {-73.6, 45.5}, 12000}, "", 5}, {"Fin", map::BlankPage{"Merci", {0, 0, 0, 255}}, "", 5}};
  p.presentations.push_back(std::move(pres));
  map::StyleItem style;
  style.name = "Bleu";
  style.geometry = data::GeometryKind::Polygon;
  style.labels = map::labels::normalize_label_classes(style.labels);
  p.styles.push_back(std::move(style));
  Notebook nb;
  nb.name = "Étude";
  nb.cells = {Cell{CellKind::Markdown, "# Titre", std::nullopt, false, nullptr},
              Cell{CellKind::Code, "map.zoomFull {}", "ok", false, nullptr}};
  p.notebooks.push_back(std::move(nb));
  p.workspaces.push_back({"Ortho Mapping", "ortho", {"img1"}, std::nullopt, "first"});
  p.shared.push_back({1, "webMap", "Carte web", "Map", "carte.html", 1.7e9, 1.7e9, 2048});
  p.data_stores.push_back({"Dépôt", "/srv/partage"});
  DlModel dl;
  dl.name = "Couverture";
  dl.model.bands = {0, 1};
  dl.model.mean = {0.5f, 0.25f};
  dl.model.std = {1, 2};
  dl.model.layers = {{2, 2, {1, 0, 0, 1}, {0, 0.5f}}};
  dl.model.classes = {"eau", "forêt"};
  dl.accuracy = 0.875;
  p.dl_models.push_back(std::move(dl));
  OfflineArea area;
  area.name = "Terrain";
  area.map = "Map";
  area.extent = {-73.7, 45.4, -73.4, 45.7};
  area.created = 1.7e9 + 0.25;
  area.data = Map::create("Map (hors ligne)");
  p.offline_areas.push_back(std::move(area));
  return p;
}

// Raster layers of every colouring: one kept in the project (which opens), a
// placed scan and one whose file is gone (which keep their records as read).
Project rasters() {
  namespace m = tolvane::map;
  namespace dr = tolvane::data::raster;
  Project p = Project::create("Rasters");
  auto grid = dr::RasterData::from_cells("dem", 3, 2, {{400, 800, 1200, 1600, 2000, 2400}}, {6.0, 46.0, 0.25, -0.25},
                                         data::Crs::wgs84(), std::nullopt, dr::ColourModel::grey(), "Float32");
  EXPECT_TRUE(grid);
  auto bytes = tolvane::data::tiff::write_geotiff(*grid, 0);
  EXPECT_TRUE(bytes);
  auto add = [&](std::string name, m::RasterLayer r) {
    m::Map& map = p.maps[0];
    m::Layer l = m::Layer::new_for_table(map.allocate_id(), data::Dataset(name, data::GeometryKind::Table, {}));
    l.name = std::move(name);
    l.raster = std::move(r);
    map.layers.push_back(std::move(l));
  };
  m::RasterLayer kept;
  kept.file_name = "dem.tif";
  kept.embedded = std::make_shared<const std::vector<uint8_t>>(*bytes);
  kept.style.renderer.v = m::ClassifyRenderer{0, m::ClassMethod::Quantile, m::Ramp(m::BuiltInRamp::Viridis), {800, 1600, 2400}, 3};
  kept.style.stretch = m::Stretch::percent_clip(2, 2);
  kept.style.mask.values = {1200};
  add("kept", kept);
  m::RasterLayer scan;
  scan.path = "/nowhere/plan-1890.png";
  scan.placement = std::array<double, 4>{2.25, 48.8, 2.45, 48.9};
  scan.style.renderer.v = m::RgbRenderer{0, 1, 2};
  scan.style.rotation = 12.5;
  add("scan", scan);
  m::RasterLayer gone;
  gone.path = "/nowhere/relief.tif";
  gone.subdataset = "elevation";
  gone.crs = "EPSG:2056";
  gone.style.renderer.v = m::ShadedReliefRenderer{0, std::nullopt, 315, 45, 2};
  gone.style.stretch.kind = m::Stretch::Kind::HistogramEqualize;
  gone.style.dra = true;
  gone.style.resampling = m::Resampling::Bilinear;
  add("gone", gone);
  return p;
}

// The projects the round-trip table covers, each built the way commands build them.
std::vector<std::pair<std::string, Project>> projects() {
  std::vector<std::pair<std::string, Project>> out;
  out.emplace_back("new", Project::create("Untitled"));

  Project rich = Project::create("Été à Montréal");
  rich.maps[0] = tolvane::map::test::rich_map();
  rich.maps.push_back(Map::create("Carte 2"));
  rich.active_map = 1;
  TableFile t;
  t.name = "inspections";
  data::Dataset ds("inspections", data::GeometryKind::Table, {{"note", data::FieldType::Text, std::nullopt}});
  ds.push_feature(std::nullopt, {data::Value(std::string("ok ✓"))});
  t.dataset = ds;
  rich.add_table(t);
  tolvane::map::CustomRamp ramp;
  ramp.name = "Maison";
  ramp.stops = {{0, {0, 0, 255, 255}}, {1, {255, 0, 0, 255}}};
  rich.ramps.push_back(ramp);
  rich.link_views = true;
  rich.thumbnail = "";
  // Records other parts of the program own come back as they were read.
  {
    tolvane::map::Layout a4;
    a4.name = "A4";
    a4.add_element("Carte", 10, 10, 190, 200, tolvane::map::MapFrame{.map = "Carte 2", .center = {-73.6, 45.5}});
    rich.layouts.push_back(std::move(a4));
  }
  {
    tolvane::map::Report r;
    r.name = "Parcelles";
    r.layer = "Parcels";
    r.fields = {"id", "area"};
    r.stats = {{"area", tolvane::map::StatKind::Sum}};
    r.chart = tolvane::map::ReportChart{"zone", std::nullopt};
    r.sections = {tolvane::map::SectionPage{"Intro", "Texte", false}, tolvane::map::SectionLayout{"A4", true}};
    rich.reports.push_back(std::move(r));
  }
  rich.folders.push_back(item("/home/ann/gis", R"("/home/ann/gis")"));
  rich.gp_history.push_back(GpRecord{"buffer", true, R"({"tool":"buffer","params":{"b":1,"a":2},"ok":true})"});
  out.emplace_back("rich", std::move(rich));

  out.emplace_back("every record", every_record());
  out.emplace_back("rasters", rasters());

  Project groups = Project::create("groups only");
  groups.maps[0].groups.push_back(tolvane::map::LayerGroup{5, "Vide", true, true, 0, std::nullopt, std::nullopt, {}, {}});
  groups.maps[0].time = tolvane::map::TimeSlider::for_span(0, 86400000);
  out.emplace_back("groups", std::move(groups));
  return out;
}

std::string saved_text(const Project& p, std::optional<std::string> folder = std::nullopt) {
  auto r = project::save_to_json(p, std::move(folder));
  EXPECT_TRUE(r) << r.error();
  return r ? r->first : std::string();
}

TEST(ProjectFile, NewProjectText) {
  EXPECT_EQ(saved_text(Project::create("Untitled")).substr(0, 40), R"({"format":1,"name":"Untitled","maps":[{")");
  std::string text = saved_text(Project::create("Untitled"));
  EXPECT_NE(text.find(R"("active_map":0,"tables":[],"next_table_id":1,"gp_history":[],"layouts":[],"folders":[],)"
                      R"("styles":[],"ramps":[],"tasks":[],"gp_env":{"extent":null,"cell_size":null},"models":[],)"
                      R"("workspaces":[],"link_views":false,"jobs":[],"offline_areas":[],"reports":[],)"
                      R"("presentations":[],"notebooks":[],"dl_models":[],"shared":[],"data_stores":[]})"),
            std::string::npos)
      << text;
}

TEST(ProjectFile, OpenThenSaveGivesTheSameBytes) {
  for (auto& [name, p] : projects()) {
    std::string first = saved_text(p);
    auto opened = Project::from_json(first, true, std::nullopt);
    ASSERT_TRUE(opened) << name << ": " << opened.error();
    if (name == "rasters") {
      const auto& layers = opened->maps[0].layers;
      ASSERT_EQ(layers.size(), 3u);
      EXPECT_TRUE(layers[0].raster->data);  // read from the bytes the project keeps
      EXPECT_TRUE(layers[2].raster->load_error && !layers[2].raster->data);
      EXPECT_EQ(opened->reload_notes.size(), 2u);
    }
    std::string again = saved_text(*opened);
    EXPECT_TRUE(again == first) << name << ": differs from byte "
                                << std::mismatch(again.begin(), again.end(), first.begin(), first.end()).first - again.begin();
  }
  // A file written with white space and its keys in another order saves compact,
  // members in their own order, and then stays the same.
  std::string pretty = R"({ "maps": [], "active_map": 0, "name": "p",
    "tasks": [ { "steps": [ { "command": "map.zoomFull", "params": {"z": [1, 2.50]}, "title": "A3" } ], "name": "A3" } ] })";
  auto opened = Project::from_json(pretty, false, std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  std::string once = saved_text(*opened);
  EXPECT_NE(once.find(R"("tasks":[{"name":"A3","description":"","steps":[{"title":"A3","instructions":"",)"
                      R"("command":"map.zoomFull","params":{"z":[1,2.5]}}]}])"),
            std::string::npos)
      << once;
  EXPECT_EQ(saved_text(*Project::from_json(once, false, std::nullopt)), once);
}

TEST(ProjectFile, OpenErrorsAreTheUsersTexts) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"format":2,"name":"p","maps":"not even a list"})",
       "this project was saved by a newer Tarnwick (format 2). Update Tarnwick to open it."},
      {R"({"name":"p","maps":[{"name":"m","layers":[],"basemap":"Sepia","camera":[[0,0],1,0,0]}],"active_map":0})",
       "this project may have been saved by a newer Tarnwick: unknown variant `Sepia`, expected one of `Paper`, "
       "`Midnight`, `Ocean`, `Atlas`, `Blank` at line 1 column"},
      {R"({"name":"p","maps":[3],"active_map":0})",
       "not a Tarnwick project: invalid type: integer `3`, expected struct Map at line 1 column"},
      {R"({"name":"p","Maps":[],"active_map":0})", "not a Tarnwick project: missing field `maps` at line 1 column"},
      {R"({"name":"p","maps":[],"active_map":0,"next_table_id":4294967296})",
       "not a Tarnwick project: invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"p","maps":[],"active_map":0,"tables":null})",
       "not a Tarnwick project: invalid type: null, expected a sequence"},
      {R"({"name":"p","maps":[],"active_map":0,"gp_history":[],"gp_history":[]})",
       "not a Tarnwick project: duplicate field `gp_history`"},
      {"[]", "not a Tarnwick project: invalid length 1, expected struct Project with 25 elements"},
      {R"({"name":"p","maps":[],"active_map":0,"ramps":[{"name":"x","kind":"sequential","stops":["red","blue"]}]})",
       "not a Tarnwick project: 'red' is not a colour"},
      {"", "not a Tarnwick project: EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto r = Project::from_json(c.text, false, std::nullopt);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
  }
}

TEST(ProjectFile, HostileTextIsRefusedWithoutHarm) {
  std::vector<std::string> hostile = {
      std::string(100000, '[') + std::string(100000, ']'),
      R"({"name":"p","maps":[],"active_map":0,"x":)" + std::string(5000, '{') + "}",
      R"({"name":"p","maps":[],"active_map":1e999999})",
      R"({"name":"p","maps":[],"active_map":-0})",
      R"({"name":"p","maps":[{"name":"m","layers":[{"id":1,"name":"l","visible":true,"dataset":{"name":"d","geometry_type":"Point","fields":[],"features":[{"id":1,"geometry":{"Point":{"x":"a","y":0}},"attrs":[]}]}}]}],"active_map":0})",
      R"({"name":"\ud800","maps":[],"active_map":0})",
      R"({"name":"p","maps":[],"active_map":0,"thumbnail":7})",
  };
  for (const auto& h : hostile) EXPECT_FALSE(Project::from_json(h, false, std::nullopt)) << h.substr(0, 80);

  // Every one-byte change of a real project either reads or is refused; none crashes.
  std::string text = saved_text(projects()[1].second);
  std::mt19937 rng(19);
  const char replacements[] = "{}[]\",:0-9e.nt\\ ";
  for (int i = 0; i < 3000; ++i) {
    std::string t = text;
    size_t at = rng() % t.size();
    t[at] = replacements[rng() % (sizeof replacements - 1)];
    auto r = Project::from_json(t, false, std::nullopt);
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(ProjectFile, ReloadRepairsWhatAHandEditedFileHolds) {
  std::string text = R"({"name":"p","maps":[],"active_map":5,"next_table_id":1,"tables":[)"
                     R"({"id":3,"name":"a","geometry_type":"None","fields":[],"features":[],"source":null},)"
                     R"({"id":3,"name":"b","geometry_type":"None","fields":[],"features":[],"source":null},)"
                     R"({"id":0,"name":"c","geometry_type":"None","fields":[],"features":[],"source":null}],)"
                     R"j("ramps":[{"name":"Viridis","kind":"sequential","stops":["#000000","#ffffff"]},)j"
                     R"j({"name":"viridis (custom)","kind":"sequential","stops":["#000000","#ffffff"]}]})j";
  auto p = Project::from_json(text, false, std::nullopt);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->maps.size(), 1u);
  EXPECT_EQ(p->maps[0].name, "Map");
  EXPECT_EQ(p->active_map, 0u);
  EXPECT_EQ(p->tables[0].id, 3u);
  EXPECT_EQ(p->tables[1].id, 4u);
  EXPECT_EQ(p->tables[2].id, 5u);
  EXPECT_EQ(p->next_table_id, 6u);
  ASSERT_EQ(p->ramps.size(), 2u);
  EXPECT_EQ(p->ramps[0].name, "Viridis (custom)");
  EXPECT_EQ(p->ramps[1].name, "viridis (custom) 2");

  // Views brought into range, selections pruned, features given one value per field.
  Project q = Project::create("q");
  Map& m = q.maps[0];
  data::Dataset ds("d", data::GeometryKind::Point,
                   {{"a", data::FieldType::Integer, std::nullopt}, {"b", data::FieldType::Integer, std::nullopt},
                    {"c", data::FieldType::Integer, std::nullopt}});
  for (int i = 0; i < 10; ++i) ds.push_feature(data::Geometry{data::Point{i * 1.0, 0}}, {1, 2, 3});
  m.layers.push_back(Layer::new_for_table(1, ds));
  m.layers[0].selection = {7, 2, 2, 50};
  m.camera.bearing = 540;
  m.camera.pitch = 90;
  m.camera.res = std::nan("");
  m.projection = tolvane::map::ProjectionSetting::custom("not a projection at all");
  std::string saved = saved_text(q);
  // Two values in a layer of three fields, and four.
  const std::string three = R"("attrs":[{"Int":1},{"Int":2},{"Int":3}])";
  saved.replace(saved.find(three), three.size(), R"("attrs":[{"Int":1},{"Int":2}])");
  saved.replace(saved.find(three), three.size(), R"("attrs":[{"Int":1},{"Int":2},{"Int":3},{"Int":4}])");
  auto r = Project::from_json(saved, false, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  const Map& rm = r->maps[0];
  EXPECT_EQ(rm.layers[0].selection, (std::vector<uint64_t>{2, 7}));
  EXPECT_EQ(rm.projection.kind, tolvane::map::ProjectionSetting::Kind::WebMercator);
  EXPECT_EQ(rm.camera.center[1], 2000000.0);
  EXPECT_EQ(rm.camera.res, 30000.0);
  ASSERT_EQ(r->reload_notes.size(), 1u);
  EXPECT_NE(r->reload_notes[0].find("using Web Mercator"), std::string::npos);
  EXPECT_EQ(rm.layers[0].dataset.features()[0].attrs.size(), 3u);
  EXPECT_TRUE(rm.layers[0].dataset.features()[0].attrs[2].is_null());
  EXPECT_EQ(rm.layers[0].dataset.features()[1].attrs.size(), 3u);

  q.maps[0].projection = {};
  q.maps[0].camera.bearing = -190;
  q.maps[0].camera.pitch = -5;
  auto s = Project::from_json(saved_text(q), false, std::nullopt);
  EXPECT_EQ(s->maps[0].camera.bearing, 170.0);
  EXPECT_EQ(s->maps[0].camera.pitch, 0.0);
  q.maps[0].camera.bearing = 540;
  q.maps[0].camera.pitch = 90;
  s = Project::from_json(saved_text(q), false, std::nullopt);
  EXPECT_EQ(s->maps[0].camera.bearing, 180.0);
  EXPECT_EQ(s->maps[0].camera.pitch, 85.0);
}

TEST(ProjectFile, LocalFilesAreSavedRelativeAndFollowAMovedProject) {
  TempDir dir("tolvane_proj_move_");
  fs::create_directories(dir.path / "a" / "data");
  fs::create_directories(dir.path / "b" / "data");
  Project p = Project::create("moving");
  data::Dataset ds("parcs", data::GeometryKind::Point, {});
  ds.source = (dir.path / "a" / "data" / "parcs.geojson").string();
  p.maps[0].layers.push_back(Layer::new_for_table(1, ds));
  tolvane::map::TileLayer t;
  t.name = "fond";
  t.kind = tolvane::map::TileKind::Pmtiles;
  t.url = (dir.path / "a" / "data" / "fond.pmtiles").string();
  p.maps[0].tiles.push_back(t);
  TableFile table;
  table.name = "t";
  table.source = "/elsewhere/t.csv";
  p.add_table(table);

  std::string target = (dir.path / "a" / "p.tolv").string();
  ASSERT_TRUE(project::save_file(p, target));
  std::string text = cli::slurp(target);
  EXPECT_NE(text.find(R"("source":"./data/parcs.geojson")"), std::string::npos);
  EXPECT_NE(text.find(R"("url":"./data/fond.pmtiles")"), std::string::npos);
  EXPECT_NE(text.find(R"(../elsewhere/t.csv")"), std::string::npos);
  EXPECT_EQ(p.maps[0].layers[0].dataset.source, ds.source);  // the project is left as it was

  // The folder moves with its data: the project opens against its new place,
  // and a tile archive that is not there says so on the tile layer.
  fs::copy_file(target, dir.path / "b" / "p.tolv");
  auto moved = project::open_file((dir.path / "b" / "p.tolv").string());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->maps[0].layers[0].dataset.source, (dir.path / "b" / "data" / "parcs.geojson").string());
  EXPECT_EQ(moved->tables[0].source, "/elsewhere/t.csv");
  ASSERT_EQ(moved->maps[0].tiles.size(), 1u);
  EXPECT_EQ(moved->maps[0].tiles[0].missing_archive,
            (dir.path / "b" / "data" / "fond.pmtiles").string() + ": the file isn't there");

  // Opened as text, without a folder, the relative archive cannot be found.
  auto no_folder = Project::from_json(text, false, std::nullopt);
  ASSERT_TRUE(no_folder) << no_folder.error();
  EXPECT_NE(no_folder->maps[0].tiles[0].missing_archive->find("is relative to the project's folder"),
            std::string::npos);
}

TEST(ProjectFile, CredentialsStayOutOfTheFileButWorkWithinTheProcess) {
  Project p = Project::create("secret");
  tolvane::map::TileLayer t;
  t.name = "private";
  t.url = "https://ann:hunter2@tiles.example.org/{z}/{x}/{y}.png?token=abc123";
  p.maps[0].tiles.push_back(t);
  auto saved = project::save_to_json(p, std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->second, 1u);
  EXPECT_EQ(saved->first.find("hunter2"), std::string::npos);
  EXPECT_EQ(saved->first.find("abc123"), std::string::npos);
  auto back = Project::from_json(saved->first, true, std::nullopt);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->maps[0].tiles[0].url, t.url);
  auto stranger = Project::from_json(saved->first, false, std::nullopt);
  EXPECT_NE(stranger->maps[0].tiles[0].url, t.url);
}

TEST(ProjectFile, SavedStorageAddressesNeverReopenThroughALoginKey) {
  // Which saved storage connection reads a bucket is chosen again after every
  // read: a login key is dropped (the endpoint stays), a source that waited
  // with an unknown endpoint is its plain address again.
  const std::pair<std::string, std::string> addresses[] = {
      {"tolvane-s3:00000000000000a7:30:https://minio.example.org:9000:s3://kacheln/alpen/{z}/{x}/{y}.pbf",
       "tolvane-s3::30:https://minio.example.org:9000:s3://kacheln/alpen/{z}/{x}/{y}.pbf"},
      {"tolvane-s3:0000000000000000:0::s3://hoehen-proeven/zürich/{z}/{x}/{y}.png",
       "s3://hoehen-proeven/zürich/{z}/{x}/{y}.png"},
      {"tolvane-s3::0::https://tiles.example.ch/{z}/{x}/{y}.png", "tolvane-s3::0::https://tiles.example.ch/{z}/{x}/{y}.png"},
  };
  Project p = Project::create("Speicher");
  for (const auto& [stored, _] : addresses) {
    tolvane::map::TileLayer t;
    t.name = "Kacheln";
    t.url = stored;
    p.maps[0].tiles.push_back(t);
  }
  const std::string text = project::serialize(p);
  for (bool remember : {false, true}) {
    auto back = Project::from_json(text, remember, std::nullopt);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->maps[0].tiles.size(), std::size(addresses));
    for (size_t i = 0; i < std::size(addresses); ++i) EXPECT_EQ(back->maps[0].tiles[i].url, addresses[i].second);
  }
  // Saved and read again in this process: the remembered login key is not taken back either.
  auto saved = project::save_to_json(p, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  auto again = Project::from_json(saved->first, true, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->maps[0].tiles[0].url, addresses[0].second);
}

TEST(ProjectFile, FailuresLeaveFilesAndSessionAsTheyWere) {
  TempDir dir("tolvane_proj_fail_");
  Project p = Project::create("first");
  std::string target = (dir.path / "p.tolv").string();
  ASSERT_TRUE(project::save_file(p, target));
  std::string before = cli::slurp(target);

  // A save that cannot write keeps the old file whole.
  fs::create_directories(dir.path / "ro");
  fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  std::string blocked = (dir.path / "ro" / "p.tolv").string();
  if (::geteuid() != 0) {
    auto r = project::save_file(p, blocked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().substr(0, 14 + blocked.size()), "could not save " + blocked);
  }
  fs::permissions(dir.path / "ro", fs::perms::owner_all);
  auto not_there = project::open_file((dir.path / "missing.tolv").string());
  ASSERT_FALSE(not_there);
  EXPECT_EQ(not_there.error().substr(0, (dir.path / "missing.tolv").string().size() + 2),
            (dir.path / "missing.tolv").string() + ": ");

  // A failed open leaves the session's project, name and undo history alone.
  Session s(Project::create("kept"));
  s.project.maps[0].name = "mine";
  std::string broken = dir.file("broken.tolv", R"({"name":"x","maps":[1],"active_map":0})");
  auto r = open_project_into(s, broken);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a Tarnwick project"), std::string::npos);
  EXPECT_EQ(s.project.name, "kept");
  EXPECT_EQ(s.project.maps[0].name, "mine");
  ASSERT_TRUE(open_project_into(s, target));
  EXPECT_EQ(s.project.name, "first");
  EXPECT_EQ(cli::slurp(target), before);
}

TEST(ProjectFile, KilledSaveLeavesTheOldProjectReadable) {
  TempDir dir("tolvane_proj_kill_");
  std::string target = (dir.path / "p.tolv").string();
  Project small = Project::create("old");
  ASSERT_TRUE(project::save_file(small, target));
  std::string old_text = cli::slurp(target);

  // A project of some megabytes, so the child is killed in the middle of writing it.
  Project big = Project::create("new");
  data::Dataset ds("pts", data::GeometryKind::Point, {{"n", data::FieldType::Text, std::nullopt}});
  for (int i = 0; i < 200000; ++i)
    ds.push_feature(data::Geometry{data::Point{-73.5 + i * 1e-6, 45.5}}, {data::Value(std::string("point ") + std::to_string(i))});
  big.maps[0].layers.push_back(Layer::new_for_table(1, ds));
  std::string new_text = saved_text(big);

  for (int delay_ms : {1, 5, 20, 60}) {
    pid_t pid = fork();
    if (pid == 0) {
      for (;;) (void)project::save_file(big, target);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string now = cli::slurp(target);
    EXPECT_TRUE(now == old_text || now == new_text) << "size " << now.size();
    EXPECT_TRUE(project::open_file(target)) << delay_ms;
  }
}

TEST(ProjectFile, CommandLineRoundTripDrawsTheSamePicture) {
  TempDir dir("tolvane_proj_cli_");
  std::string sample = std::string(TOLVANE_FIXTURES) + "/../../data/sample/cities.geojson";
  auto a = cli::run_cli({"run", "--data", sample, "--cmd", R"(labels.enable={})", "--cmd",
                             R"(layer.symbology={"type":"unique","field":"country"})", "--cmd",
                             R"(share.exportMap={"path":"one.png"})", "--save", "p.tolv"},
                            dir.path, &dir.path);
  ASSERT_EQ(a.code, 0) << a.err;
  const std::string first = cli::slurp(dir.path / "p.tolv");
  // Saving over the same file: Save As names the project after the file, so
  // only the same name gives the same bytes.
  auto b = cli::run_cli({"run", "--project", "p.tolv", "--cmd", R"(share.exportMap={"path":"two.png"})",
                             "--save", "p.tolv"},
                            dir.path, &dir.path);
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(cli::slurp(dir.path / "p.tolv"), first);
  EXPECT_EQ(cli::slurp(dir.path / "one.png"), cli::slurp(dir.path / "two.png"));

  dir.file("bad.tolv", R"({"format":7})");
  auto c = cli::run_cli({"run", "--project", "bad.tolv"}, dir.path, &dir.path);
  EXPECT_EQ(c.code, 1);
  EXPECT_NE(c.err.find("saved by a newer Tarnwick (format 7)"), std::string::npos) << c.err;
}

}  // namespace project_file_test

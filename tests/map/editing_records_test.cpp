#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "map/records/editing_records.hpp"
#include "map/records/records.hpp"

namespace rec = tolvane::map::records;
namespace data = tolvane::data;
using namespace tolvane::map;

namespace {

template <typename T>
std::expected<T, std::string> read_whole(std::string_view text, T (*read)(rec::Reader&)) {
  T v;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { v = read(r); })) return std::unexpected(*e);
  return v;
}

template <typename T>
std::string written(const T& v, void (*write)(const T&, std::string&)) {
  std::string out;
  write(v, out);
  return out;
}

}  // namespace

TEST(MapEditingRecords, DefaultsEveryVariantAndRoundTrip) {
  EXPECT_EQ(written(MapEditing{}, rec::write_map_editing),
            R"({"relationships":[],"snapping":{"enabled":false,"tolerance_px":10.0,"vertex":true,"edge":true,"end":true},)"
            R"("topology":[],"settings":{"enabled":true,"show_vertices":true,"elevation":"None","ground_to_grid":null}})");
  for (const char* t : {"{}", "[]"}) EXPECT_EQ(read_whole(t, rec::read_map_editing), MapEditing{});

  MapEditing e;
  e.relationships = {{"Parcelles→Propriétaires", "Parcels", "pid", "Owners", "parcel_id"}};
  e.snapping = {true, 250, false, true, false};
  for (uint8_t k = 0; k < 5; ++k) e.topology.push_back({static_cast<TopologyKind>(k), "Parcels", k == 4 ? "Zones" : ""});
  e.settings = {false, false, {ElevationMode::Kind::Constant, 12.5, ""}, std::array<double, 2>{0.9996, 1.5}};
  const std::string first = written(e, rec::write_map_editing);
  EXPECT_NE(first.find(R"({"MustBeCoveredBy":{"layer":"Parcels","by":"Zones"}})"), std::string::npos);
  EXPECT_NE(first.find(R"("elevation":{"Constant":12.5},"ground_to_grid":[0.9996,1.5])"), std::string::npos);
  auto back = read_whole(first, rec::read_map_editing);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(written(*back, rec::write_map_editing), first);
  e.settings.elevation = {ElevationMode::Kind::Surface, 0, "DEM"};
  EXPECT_EQ(read_whole(written(e, rec::write_map_editing), rec::read_map_editing)->settings.elevation, e.settings.elevation);

  auto s = read_whole(R"({"settings":[false,false,{"None":null},null]})", rec::read_map_editing);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->settings.enabled);
}

TEST(MapEditingRecords, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"snapping":{"enabled":true}})", "missing field `tolerance_px` at line 1 column 28"},
      {R"({"settings":[false,false,"None"]})", "invalid length 3, expected struct EditSettings with 4 elements at line 1 column 32"},
      {R"({"settings":{"enabled":true,"show_vertices":true,"elevation":"Constant"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 62"},
      {R"({"settings":{"enabled":true,"show_vertices":true,"elevation":"None","ground_to_grid":[1]}})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 86"},
      {R"({"topology":["MustNotOverlap"]})", "invalid type: unit variant, expected struct variant at line 1 column 14"},
      {R"({"topology":[{"MustBeCoveredBy":["Parcels"]}]})",
       "invalid length 1, expected struct variant TopologyRule::MustBeCoveredBy with 2 elements at line 1 column 43"},
      {R"({"relationships":[{"name":"r","origin":"a","originKey":"k","destination":"b","destination_key":"k"}]})",
       "missing field `origin_key` at line 1 column 99"},
      {R"({"relationships":[],"relationships":[]})", "duplicate field `relationships` at line 1 column 36"},
      {"null", "invalid type: null, expected struct MapEditing at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_whole(c.text, rec::read_map_editing);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(DesignRecords, EveryRecordRoundTripsToTheSameBytes) {
  Design d;
  EXPECT_TRUE(d.empty());
  d.domains = {{"Usage", CodedDomain{{{data::Value(int64_t{1}), "Eau"}, {data::Value(std::string("R")), "Résidentiel"}}}},
               {"Pct", RangeDomain{0, 100}}};
  d.subtypes = Subtypes{"Kind", {{-1, "Inconnu", {}}, {3, "Route", {{"Zone", data::Value(int64_t{3})}}}}};
  d.rules = {{"area", RuleKind::Calculation, "Area", "$area"}, {"positive", RuleKind::Constraint, "", "Pct >= 0"}};
  d.contingent = {{"combos", {"Kind", "Usage"}, {{data::Value(int64_t{3}), data::Value()}, {data::Value(true)}}}};
  data::Feature before;
  before.id = 7;
  before.geometry = data::Geometry{data::Point{-73.5, 45.5}};
  before.attrs = {data::Value(2.5)};
  d.archive = std::vector<ArchiveEntry>{{1.7e9 + 0.5, 7, std::nullopt, before}, {1.7e9 + 1, 7, before, std::nullopt}};
  d.templates = {{"Route", "", {{"Kind", data::Value(int64_t{3})}}}};
  const std::string first = written(d, rec::write_design);
  EXPECT_NE(first.find(R"({"field":"Usage","kind":{"Coded":[[{"Int":1},"Eau"],[{"Text":"R"},"Résidentiel"]]}})"),
            std::string::npos);
  EXPECT_NE(first.find(R"("defaults":[["Zone",{"Int":3}]])"), std::string::npos);
  auto back = read_whole(first, rec::read_design);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(written(*back, rec::write_design), first);

  Design range;
  range.domains = {{"Pct", RangeDomain{0, 100}}};
  EXPECT_EQ(written(range, rec::write_design),
            R"({"domains":[{"field":"Pct","kind":{"Range":{"min":0.0,"max":100.0}}}],"subtypes":null,"rules":[],)"
            R"("contingent":[],"archive":null,"templates":[]})");
  Design archiving;
  archiving.archive = std::vector<ArchiveEntry>{};
  EXPECT_FALSE(archiving.empty());
  auto a = read_whole(R"({"archive":[],"version":3})", rec::read_design);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->archive && a->archive->empty());
  auto r = read_whole(R"({"domains":[{"field":"P","kind":{"Range":[0,100]}}],"rules":[["n","Constraint","","x > 1"]]})",
                      rec::read_design);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<RangeDomain>(r->domains[0].kind).max, 100);
}

TEST(DesignRecords, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected struct Design at line 1 column 1"},
      {R"({"domains":[["Pct"]]})", "invalid length 1, expected struct Domain with 2 elements at line 1 column 19"},
      {R"({"domains":[{"field":"P","kind":"Range"}]})", "invalid type: unit variant, expected struct variant at line 1 column 33"},
      {R"({"domains":[{"field":"P","kind":"Coded"}]})", "invalid type: unit variant, expected newtype variant at line 1 column 33"},
      {R"({"rules":[["n","Calculation"]]})", "invalid length 3, expected struct AttributeRule with 4 elements at line 1 column 29"},
      {R"({"rules":[{"name":"n","kind":"Check","expression":""}]})",
       "unknown variant `Check`, expected `Calculation` or `Constraint` at line 1 column 30"},
      {R"({"templates":[["t"]]})", "invalid length 2, expected struct FeatureTemplate with 3 elements at line 1 column 19"},
      {R"({"archive":[[1,7]]})", "invalid length 2, expected struct ArchiveEntry with 4 elements at line 1 column 17"},
      {R"({"subtypes":{"field":"K","subtypes":[{"code":2.0,"name":"x"}]}})",
       "invalid type: floating point `2.0`, expected i64 at line 1 column 46"},
  };
  for (const auto& c : cases) {
    auto r = read_whole(c.text, rec::read_design);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(EditSessionRecords, VersionsAndDefaults) {
  auto p = read_whole(R"({"origin":{"database":"gis","table":"public.roads"},"key":"id","srid":4326,"writable":true})",
                      rec::read_postgis_edit);
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->condition);
  EXPECT_EQ(p->limit, 0u);
  ASSERT_TRUE(p->versions);
  EXPECT_TRUE(p->versions->empty());
  EXPECT_EQ(written(*p, rec::write_postgis_edit),
            R"({"origin":{"database":"gis","table":"public.roads","family":null,"crs":null},"key":"id","srid":4326,)"
            R"("writable":true,"limit":0,"versions":[]})");

  auto g = read_whole(R"({"path":"a.gpkg","table":"t","key":"fid","geometry":"geom","srs_id":4326,
      "revision":"2024-01-01T00:00:00Z","writable":true,"versions":[[5,1,9],[2,-3,4],[5,7,8]]})",
                      rec::read_gpkg_edit);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->versions->size(), 2u);
  const std::string gw = written(*g, rec::write_gpkg_edit);
  EXPECT_NE(gw.find(R"("geometry_type":"","z":0,"m":0,"revision":"2024-01-01T00:00:00Z","writable":true,"limit":0,)"
                    R"("versions":[[2,-3,4],[5,7,8]]})"),
            std::string::npos)
      << gw;
  EXPECT_EQ(written(*read_whole(gw, rec::read_gpkg_edit), rec::write_gpkg_edit), gw);

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"(["gis-origin"])", "invalid type: string \"gis-origin\", expected struct PostgisOrigin at line 1 column 2"},
      {R"([{"database":"g","table":"t"},"id",4326])", "invalid length 3, expected struct PostgisEdit with 7 elements at line 1 column 40"},
      {R"({"origin":{"database":"g","table":"t"},"key":"id","srid":4326.0,"writable":true})",
       "invalid type: floating point `4326.0`, expected i32 at line 1 column 58"},
      {R"({"origin":{"database":"g","table":"t"},"key":"id","srid":1,"writable":true,"versions":[[1,2]]})",
       "invalid length 2, expected a tuple of size 3 at line 1 column 88"},
      {R"({"origin":{"database":"g","table":"t"},"key":"id","srid":1,"writable":true,"versions":[[-1,2,3]]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 89"},
      {R"({"origin":null,"key":"id","srid":1,"writable":true})", "invalid type: null, expected struct PostgisOrigin at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = read_whole(c.text, rec::read_postgis_edit);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(StyleItemRecords, RoundTripTidiesLabelsAndReadsBothForms) {
  auto s = read_whole(R"({"name":"Routes","geometry":{"Polyline":null},"renderer":{"Single":{"fill":[1,2,3,255],
      "stroke":[0,0,0,255],"stroke_width":1.5,"size":6,"marker":"Circle"}},"labels":{"name":"  ","classes":[]},
      "transparency":250})",
                      rec::read_style_item);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->geometry, data::GeometryKind::Polyline);
  EXPECT_EQ(s->transparency, 250.0f);
  const std::string first = written(*s, rec::write_style_item);
  auto back = read_whole(first, rec::read_style_item);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(written(*back, rec::write_style_item), first);
  auto bad = read_whole(R"({"name":"x","geometry":"Line","renderer":"Single","labels":{}})", rec::read_style_item);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown variant `Line`, expected one of `Point`, `Polyline`, `Polygon`, `None` at line 1 column 24");
  auto short_form = read_whole(R"(["x","Point"])", rec::read_style_item);
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error(), "invalid length 2, expected struct StyleItem with 5 elements at line 1 column 13");
}

TEST(ExpressionRecords, LenientMembersNeverFail) {
  struct Case {
    const char* symbol_by;
    std::optional<std::string> size, fill;
  };
  const Case cases[] = {
      {R"({"size":"pop / 1000"})", "pop / 1000", std::nullopt},
      {R"({"size":5,"fill":"  \t "})", std::nullopt, std::nullopt},
      {R"({"size":null,"fill":"couleur","color":"x"})", std::nullopt, "couleur"},
      {R"(["a","b"])", "a", "b"},
      {R"(["a","b","c","d","e","f"])", std::nullopt, std::nullopt},
      {R"("size")", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    tolvane::map::SymbolBy got;
    auto e = rec::read_document(c.symbol_by, [&](rec::Reader& r) {
      static constexpr std::string_view kKeys[] = {"size", "fill", "stroke", "stroke_width", "angle"};
      std::optional<std::string>* slots[] = {&got.size, &got.fill, &got.stroke, &got.stroke_width, &got.angle};
      rec::read_lenient_expressions(r, kKeys, rec::ExpressionLimit::Characters, slots);
    });
    ASSERT_FALSE(e) << *e;
    EXPECT_EQ(got.size, c.size) << c.symbol_by;
    EXPECT_EQ(got.fill, c.fill) << c.symbol_by;
  }
  // 10,000 three-byte characters: kept by characters, dropped by bytes.
  std::string three;
  for (int i = 0; i < 10000; ++i) three += "€";
  const std::string doc = "[\"" + three + "\"]";
  for (auto [limit, kept] : {std::pair{rec::ExpressionLimit::Characters, true}, std::pair{rec::ExpressionLimit::Bytes, false}}) {
    std::optional<std::string> slot;
    std::optional<std::string>* slots[] = {&slot};
    static constexpr std::string_view kOne[] = {"text"};
    rec::read_document(doc, [&](rec::Reader& r) { rec::read_lenient_expressions(r, kOne, limit, slots); });
    EXPECT_EQ(slot.has_value(), kept);
  }
}

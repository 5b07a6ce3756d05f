// layer.addPhotos and layer.addData with photos, workbooks and zip archives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/formats/zip/write.hpp"
#include "data/photo_bytes.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tolvane::engine;
using nlohmann::json;
using tolvane::test::oslo_photo;

TEST(AddPhotos, LayerJoinsAndLeftOutNotice) {
  tolvane::engine::testing::TempDir dir("tolvane-photos-");
  Session s(Project::create("Untitled"));
  std::string a = dir.file("a.jpg", oslo_photo());
  std::string b = dir.file("b.jpg", oslo_photo(true, 1, false));
  std::string c = dir.file("c.jpeg", oslo_photo(true, 8));
  auto r = s.run("layer.addPhotos", {{"paths", {a, b, c, 17}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["photos"], 2);
  EXPECT_EQ((*r)["skipped"], 1);
  const uint32_t id = (*r)["layer"].get<uint32_t>();
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  EXPECT_EQ(s.active_map().layers[0].name, "Photos");

  // Again by folder: the same layer grows; "photos" of another case is new.
  dir.file("D.JPG", oslo_photo());
  dir.file("e.png", "not a photo");
  auto again = s.run("layer.addPhotos", {{"folder", " " + dir.path.string() + " "}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["layer"], id);
  EXPECT_EQ((*again)["photos"], 3);  // a, c and D; b has no position
  EXPECT_EQ(s.active_map().layers[0].dataset.size(), 5u);
  auto other = s.run("layer.addPhotos", {{"paths", {a}}, {"name", "photos"}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE((*other)["layer"], id);
  EXPECT_EQ(s.active_map().layers.size(), 2u);

  auto none = s.run("layer.addPhotos", {{"paths", b}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "give \"paths\" (photo files) or a \"folder\" of photos");
  auto no_gps = s.run("layer.addPhotos", {{"paths", {b}}});
  ASSERT_FALSE(no_gps);
  EXPECT_EQ(no_gps.error(), "1 photo left out: " + b + ": no GPS position");
  EXPECT_EQ(s.active_map().layers.size(), 2u);

  // layer.addData hands a JPEG to the photo layer.
  auto via = s.run("layer.addData", {{"path", c}});
  ASSERT_TRUE(via) << via.error();
  EXPECT_EQ((*via)["layer"], id);
}

TEST(AddData, WorkbookSheetAndZippedLayers) {
  tolvane::engine::testing::TempDir dir("tolvane-sheets-add-");
  Session s(Project::create("Untitled"));
  std::string sheet = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                      R"(<row><c t="inlineStr"><is><t>easting</t></is></c><c t="inlineStr"><is><t>northing</t></is></c></row>)"
                      R"(<row><c><v>597000</v></c><c><v>6643000</v></c></row></sheetData></worksheet>)";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::vector<tolvane::data::zip::Member> parts = {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels", "<Relationships><Relationship Id=\"r\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns:r=\"" + rel + "\"><sheets><sheet name=\"Punkter\" r:id=\"s1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"s1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/s1.xml\"/></Relationships>"},
      {"xl/worksheets/s1.xml", sheet}};
  auto book = tolvane::data::zip::write_archive(parts);
  ASSERT_TRUE(book);
  auto r = s.run("layer.addData", {{"path", dir.file("målinger.xlsx", *book)}, {"crs", "EPSG:25832"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(s.active_map().layers.size(), 1u);
  EXPECT_EQ(s.active_map().layers[0].name, "målinger");
  auto bad = s.run("layer.addData", {{"path", dir.file("x.xlsx", *book)}, {"layer", "Other"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), dir.path.string() + "/x.xlsx: no sheet 'Other' (sheets: Punkter)");

  std::string gj = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[10.4,63.4]}}]})";
  auto zipped = tolvane::data::zip::write_archive({{"a/one.geojson", gj}, {"b/two.geojson", gj}, {"readme.txt", "x"}});
  ASSERT_TRUE(zipped);
  auto z = s.run("layer.addData", {{"path", dir.file("both.zip", *zipped)}});
  ASSERT_TRUE(z) << z.error();
  EXPECT_EQ(s.active_map().layers.size(), 3u);
  auto zc = s.run("layer.addData", {{"path", dir.file("c.zip", *zipped)}, {"crs", "no such system"}});
  EXPECT_FALSE(zc);
  EXPECT_EQ(s.active_map().layers.size(), 3u);
}

TEST(AddData, LandXmlWithTheUsersSystem) {
  tolvane::engine::testing::TempDir dir("tolvane-landxml-crs-");
  // A site whose file names no system: the user's ETRS89 / UTM 33N places it near Berlin.
  std::string site = R"(<?xml version="1.0"?><LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2" version="1.2">)"
                     R"(<CgPoints><CgPoint name="A">5820000 391000</CgPoint><CgPoint name="B">5820100 391100</CgPoint></CgPoints></LandXML>)";
  std::string path = dir.file("site.xml", site);
  Session s(Project::create("Untitled"));
  auto bad = s.run("layer.addData", {{"path", path}, {"crs", "EPSG:not a code"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(s.active_map().layers.empty());
  auto r = s.run("layer.addData", {{"path", path}, {"crs", "EPSG:25833"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(s.active_map().layers.empty());
  const auto& d = s.active_map().layers.back().dataset;
  ASSERT_GE(d.size(), 1u);
  auto* p = std::get_if<tolvane::data::Point>(&*d.features()[0].geometry);
  ASSERT_NE(p, nullptr);
  // cs2cs +init=epsg:25833 +to +init=epsg:4326 gives 13.39354, 52.51920 for 391000 5820000.
  EXPECT_NEAR(p->x, 13.39354, 1e-5);
  EXPECT_NEAR(p->y, 52.51920, 1e-5);
}

TEST(FileInspection, LayersAndColumns) {
  tolvane::engine::testing::TempDir dir("tolvane-inspect-");
  Session s(Project::create("Untitled"));
  auto layers = [&](const json& p) { return s.run("info.fileLayers", p); };
  auto columns = [&](const json& p) { return s.run("info.fileColumns", p); };

  std::string sheet = R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>Navn</t></is></c><c t="inlineStr"><is><t>lat</t></is></c>)"
                      R"(<c t="inlineStr"><is><t>lon</t></is></c></row><row><c t="inlineStr"><is><t>Bodø</t></is></c><c><v>67.28</v></c><c><v>14.40</v></c></row></sheetData></worksheet>)";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  auto book = tolvane::data::zip::write_archive({
      {"[Content_Types].xml", "<Types/>"},
      {"xl/workbook.xml", "<workbook xmlns:r=\"" + rel + "\"><sheets><sheet name=\"Nord\" r:id=\"a\"/><sheet name=\"Sør\" r:id=\"b\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"a\" Type=\"" + rel + "worksheet\" Target=\"worksheets/a.xml\"/>"
                                     "<Relationship Id=\"b\" Type=\"" + rel + "worksheet\" Target=\"worksheets/b.xml\"/></Relationships>"},
      {"xl/worksheets/a.xml", sheet},
      {"xl/worksheets/b.xml", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"}});
  ASSERT_TRUE(book);
  std::string xlsx = dir.file("steder.xlsx", *book);
  auto l = layers({{"path", xlsx}});
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(*l, (json{{"count", 2}, {"layers", {"Nord", "Sør"}}}));
  auto c = columns({{"path", xlsx}, {"layer", " nord "}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, (json{{"columns", {"Navn", "lat", "lon"}}, {"x", "lon"}, {"y", "lat"}, {"wkt", nullptr}, {"delimiter", nullptr}}));

  std::string csv = dir.file("byer.csv", "navn;x;y\nTromsø;18.95;69.65\n");
  auto cc = columns({{"path", csv}});
  ASSERT_TRUE(cc) << cc.error();
  EXPECT_EQ((*cc)["columns"], (json{"navn", "x", "y"}));
  EXPECT_EQ((*cc)["delimiter"], ";");
  auto tab = columns({{"path", dir.file("t.tsv", "a\tb\n1\t2\n")}, {"delimiter", "tab"}});
  ASSERT_TRUE(tab) << tab.error();
  EXPECT_EQ((*tab)["delimiter"], "\t");

  std::string gj = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[10.4,63.4]}}]})";
  auto zipped = tolvane::data::zip::write_archive({{"a/one.geojson", gj}, {"two.geojson", gj}});
  std::string zip = dir.file("both.zip", *zipped);
  auto z = layers({{"path", zip}});
  ASSERT_TRUE(z) << z.error();
  EXPECT_EQ(*z, (json{{"count", 2}, {"layers", {"one", "two"}}}));
  auto zc = layers({{"path", zip}, {"crs", "EPSG:nonsense"}});
  EXPECT_FALSE(zc);

  struct Case {
    json params;
    std::string want;  // empty: a success whose one layer is the stem
  };
  const Case cases[] = {
      {json::object(), "path is required"},
      {{{"path", dir.path.string()}}, dir.path.string() + ": no such file"},
      {{{"path", dir.file("letter.docx", "PK")}}, dir.path.string() + "/letter.docx: not a data file Tarnwick reads"},
      {{{"path", dir.file("dem.tif", "II*")}}, ""},
  };
  for (const auto& k : cases) {
    auto r = layers(k.params);
    if (k.want.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, (json{{"count", 1}, {"layers", {"dem"}}}));
    } else {
      ASSERT_FALSE(r) << k.params.dump();
      EXPECT_EQ(r.error(), k.want);
    }
  }
  auto not_table = columns({{"path", dir.file("x.geojson", gj)}});
  ASSERT_FALSE(not_table);
  EXPECT_EQ(not_table.error(), dir.path.string() + "/x.geojson: not delimited text (CSV, TSV, TXT) or a spreadsheet");
}

}  // namespace

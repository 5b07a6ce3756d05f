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

}  // namespace

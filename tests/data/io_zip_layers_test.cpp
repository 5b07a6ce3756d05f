#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "data/formats/zip/read.hpp"
#include "data/formats/zip/write.hpp"
#include "data/io/zip_layers.hpp"
#include "shapefile_bytes.hpp"
#include "zip_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::data;
using tolvane::data::testing::make_zip;
using tolvane::data::testing::ZipEntry;

// A one-point Shapefile set (Bergen harbour) with a name column.
struct Roads {
  std::string shp, shx, dbf;
};
Roads point_set(const std::string& name) {
  auto set = tolvane::test::shp_set(1, {tolvane::test::point_content(1, 5.3245, 60.3966)});
  return {set.shp, set.shx, tolvane::test::dbf_table({{"name", 'C', 20}}, {{name}})};
}

std::string geojson(const std::string& name) {
  return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":")" + name +
         R"("},"geometry":{"type":"Point","coordinates":[10.75,59.91]}}]})";
}

TEST(ZipLayers, EntryFilter) {
  for (const char* n : {"Data/Roads.SHP", "x.osm.pbf", "a/b.gdbtable", "roads.dbf", "in/nested.zip", "t.XLSX", "m.mid"})
    EXPECT_TRUE(io::wanted_archive_entry(n)) << n;
  for (const char* n : {"__MACOSX/x.csv", "a/__MACOSX/b.shp", "._roads.shp", "d/._x.geojson", "tiles.pbf", "readme.txt",
                        "noext", ".geojson", "photo.jpg"})
    EXPECT_FALSE(io::wanted_archive_entry(n)) << n;
  EXPECT_TRUE(io::wanted_archive_entry("_x.csv"));
}

TEST(ZipLayers, ShapefileSetsBySidecarKey) {
  auto r = point_set("Bryggen");
  auto one = io::read_zip_layers("roads.zip",
                                 make_zip({{"roads.shp", r.shp}, {"roads.dbf", r.dbf}, {"roads.shx", r.shx},
                                           {"roads.prj", R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])"},
                                           {"__MACOSX/._roads.shp", "junk"}, {"readme.txt", "hi"}}),
                                 std::nullopt);
  ASSERT_TRUE(one) << one.error().fmt();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].dataset.name, "roads");
  EXPECT_EQ((*one)[0].dataset.source, "roads.zip/roads.shp");
  for (const auto& n : (*one)[0].notes) EXPECT_EQ(n.find("skipped"), std::string::npos) << n;
  auto* p = std::get_if<Point>(&*(*one)[0].dataset.features()[0].geometry);
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->x, 5.3245);

  auto folder = io::read_zip_layers("a.zip", make_zip({{"Data/Roads.SHP", r.shp}, {"data/roads.dbf", r.dbf}}), std::nullopt);
  ASSERT_TRUE(folder) << folder.error().fmt();
  EXPECT_EQ((*folder)[0].dataset.name, "Roads");

  auto apart = io::read_zip_layers("a.zip", make_zip({{"Data/Roads.shp", r.shp}, {"roads.dbf", r.dbf}}), std::nullopt);
  ASSERT_FALSE(apart);
  EXPECT_EQ(apart.error().fmt(),
            "a.zip: no Shapefile or other vector data in the archive could be read: Data/Roads.shp (no .dbf beside it)");
}

TEST(ZipLayers, LayerLimitNestingAndNotes) {
  std::vector<ZipEntry> shapes, jsons;
  for (int i = 0; i < 40; ++i) {
    auto r = point_set("p" + std::to_string(i));
    char n[16];
    std::snprintf(n, sizeof n, "s%02d", i);
    shapes.push_back({std::string(n) + ".shp", r.shp});
    shapes.push_back({std::string(n) + ".dbf", r.dbf});
    jsons.push_back({std::string(n) + ".geojson", geojson("Ørsta")});
  }
  auto s = io::read_zip_layers("s.zip", make_zip(shapes), std::nullopt);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 32u);
  EXPECT_EQ(s->back().dataset.name, "s31");
  for (const auto& n : s->front().notes) EXPECT_EQ(n.find("limit"), std::string::npos) << n;

  auto j = io::read_zip_layers("j.zip", make_zip(jsons), std::nullopt);
  ASSERT_TRUE(j);
  ASSERT_EQ(j->size(), 32u);
  ASSERT_FALSE(j->front().notes.empty());
  EXPECT_EQ(j->front().notes.back(),
            "j.zip: skipped s32.geojson (past the 32-layer limit); s33.geojson (past the 32-layer limit); "
            "s34.geojson (past the 32-layer limit); s35.geojson (past the 32-layer limit); s36.geojson (past the "
            "32-layer limit); s37.geojson (past the 32-layer limit); s38.geojson (past the 32-layer limit); "
            "s39.geojson (past the 32-layer limit)");

  std::string inner = make_zip({{"a.geojson", geojson("Tromsø")}});
  auto nested = io::read_zip_layers("archive", make_zip({{"inner.zip", inner}, {"city.osm.pbf", "not osm"}}), std::nullopt);
  ASSERT_TRUE(nested) << nested.error().fmt();
  ASSERT_EQ(nested->size(), 1u);
  EXPECT_EQ((*nested)[0].dataset.source, "archive/inner.zip/a.geojson");
  ASSERT_FALSE((*nested)[0].notes.empty());
  EXPECT_TRUE((*nested)[0].notes.back().starts_with("archive: skipped city.osm.pbf (")) << (*nested)[0].notes.back();

  // Archives inside archives, deeper than anyone makes them, end as a note.
  std::string deep = make_zip({{"x.geojson", geojson("x")}});
  for (int i = 0; i < 12; ++i) deep = make_zip({{"d.zip", deep}, {"top" + std::to_string(i) + ".geojson", geojson("t")}});
  auto d = io::read_zip_layers("deep.zip", deep, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_NE(d->front().notes.back().find("(archives nested too deeply)"), std::string::npos);

  auto xml = io::read_zip_layers("x.zip", make_zip({{"only.xml", "<a/>"}}), std::nullopt);
  ASSERT_FALSE(xml);
  EXPECT_TRUE(xml.error().fmt().starts_with(
      "x.zip: no Shapefile or other vector data in the archive could be read: only.xml ("))
      << xml.error().fmt();

  auto root_gdb = io::read_zip_layers("g.zip", make_zip({{"a00000001.gdbtable", "x"}}), std::nullopt);
  ASSERT_FALSE(root_gdb);
  EXPECT_EQ(root_gdb.error().fmt(),
            "g.zip: no Shapefile or other vector data in the archive could be read: a00000001.gdbtable: a geodatabase "
            "needs its own folder; a00000001.gdbtable (unsupported file type: gdbtable)");

  auto damaged = io::read_zip_layers("c.zip", "not even a zip", std::nullopt);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().fmt(), "c.zip: not a zip archive (or a damaged one)");
}

TEST(ZipWriter, RoundTripAndPythonReadsIt) {
  std::string random(5000, '\0');
  std::mt19937 gen(7);
  for (char& c : random) c = static_cast<char>(gen());
  std::string text;
  for (int i = 0; i < 500; ++i) text += "Trondheim;63.4305;10.3951\n";
  std::vector<zip::Member> members = {{"empty.txt", ""}, {"mål/byer.csv", text}, {"noise.bin", random}};
  auto archive = zip::write_archive(members);
  ASSERT_TRUE(archive) << archive.error();
  auto back = zip::read_members(*archive, [](std::string_view) { return true; }, zip::kMaxBudget);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*back)[i].name, members[i].name);
    EXPECT_EQ((*back)[i].bytes, members[i].bytes);
  }
  EXPECT_LT(archive->size(), text.size());  // the text was deflated

  std::vector<zip::Member> many(65'536);
  auto refused = zip::write_archive(many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the archive is too large for a zip file");

  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  fs::path file = fs::temp_directory_path() / ("tolvane-zipw-" + std::to_string(::getpid()) + ".zip");
  std::ofstream(file, std::ios::binary) << *archive;
  std::string cmd = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                    "assert z.testzip() is None; i=z.infolist(); "
                    "assert [x.compress_type for x in i]==[0,8,0], i; assert i[1].date_time==(1980,1,1,0,0,0); "
                    "assert z.read('mål/byer.csv').startswith(b'Trondheim')\" '" + file.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  fs::remove(file);
}

}  // namespace

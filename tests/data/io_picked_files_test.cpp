#include "data/io/picked_files.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolvane::data::io;

std::vector<PickedFile> picked(std::initializer_list<const char*> paths) {
  std::vector<PickedFile> out;
  for (const char* p : paths) out.push_back(PickedFile{p, std::string("bytes of ") + p, false});
  return out;
}

TEST(PickedFiles, SidecarsJoinTheirMainFileByKeyIgnoringCase) {
  auto files = picked({"/data/Other.dbf", "/data/roads.SHP", "/data/ROADS.DBF", "/data/roads.shx", "/data/roads.dbf"});
  const std::string key = sidecar_key("/data/roads.SHP");
  EXPECT_EQ(key, "/data/roads");
  PickedFile* shp = take_sidecar(files, key, "shp");
  ASSERT_TRUE(shp);
  EXPECT_EQ(shp->path, "/data/roads.SHP");
  PickedFile* dbf = take_sidecar(files, key, "dbf");
  ASSERT_TRUE(dbf);
  EXPECT_EQ(dbf->path, "/data/ROADS.DBF");  // the first picked of two with the same key
  EXPECT_EQ(take_sidecar(files, key, "dbf")->path, "/data/roads.dbf");
  EXPECT_EQ(take_sidecar(files, key, "dbf"), nullptr);
  EXPECT_EQ(take_sidecar(files, key, "prj"), nullptr);
  EXPECT_FALSE(files[0].taken);  // other.dbf belongs to another key
  EXPECT_EQ(sidecar_key("C:\\Data\\Roads.SHP"), "c:\\data\\roads");
  EXPECT_EQ(sidecar_key("/data/Łódź.shp"), "/data/Łódź");  // only ASCII folds
}

TEST(PickedFiles, KindsOfPaths) {
  struct Case {
    const char* path;
    bool primary, shp, mif, catalogue;
  } cases[] = {
      {"roads.shp", false, true, false, false},
      {"roads.shp.xml", true, false, false, false},
      {"/data/.shp", true, false, false, false},  // a leading dot is no extension
      {"roads", true, false, false, false},
      {"parcels.MID", false, false, false, false},
      {"parcels.mif", true, false, true, false},
      {"x.gdb/A00000001.GDBTABLE", true, false, false, true},
      {"x.gdb/b00000001.gdbtable", true, false, false, false},
      {"..", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_primary_data_path(c.path), c.primary);
    EXPECT_EQ(is_shp_path(c.path), c.shp);
    EXPECT_EQ(is_mif_path(c.path), c.mif);
    EXPECT_EQ(is_gdb_catalog_path(c.path), c.catalogue);
  }
}

TEST(PickedFiles, MembersUtf8AndSetNames) {
  std::string a = "catalogue bytes", b = "table bytes";
  std::vector<std::pair<std::string, const std::string*>> members = {{"x.gdb/a00000001.gdbtable", &a},
                                                                     {"x.gdb/a00000009.gdbtable", &b}};
  EXPECT_EQ(read_picked_member(members, "X.gdb/A00000009.gdbtable"), b);
  EXPECT_EQ(read_picked_member(members, "x.gdb/a00000002.gdbtable"), std::nullopt);

  EXPECT_EQ(*require_utf8("Zürich", "towns.json"), "Zürich");
  auto latin1 = require_utf8("Z\xfcrich", "towns.json");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), "towns.json is not UTF-8 text");

  auto named = member_file_names("Straßen", {{"shp", "1"}, {"dbf", "2"}, {"prj", "3"}});
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].first, "Straßen.shp");
  EXPECT_EQ(named[1].first, "Straßen.dbf");
  EXPECT_EQ(named[2].second, "3");
}

}  // namespace

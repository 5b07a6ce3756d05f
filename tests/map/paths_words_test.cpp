#include <gtest/gtest.h>

#include "map/paths.hpp"
#include "map/setting_words.hpp"

namespace tolvane::map {
namespace {

TEST(LocalPaths, WhatCanNameALocalFile) {
  struct Case {
    std::string in;
    bool local, absolute, relative;
  };
  const Case cases[] = {
      {" C:\\data\\a.shp", false, false, false},
      {"C:\\data\\a.shp", true, true, false},
      {"data/a.shp", true, false, true},
      {std::string(4096, 'a'), true, false, true},
      {std::string(4097, 'a'), false, false, false},
      {"a\tb", false, false, false},
      {"a\xC2\x85" "b", false, false, false},
      {"https://x.org/a.shp", false, false, false},
      {"s3://bucket/a", false, false, false},
      {"C:a.shp", false, false, false},
      {"\\\\server\\share\\a.shp", true, false, false},
      {"file:///C:/data/a.shp", true, true, false},
      {"file://", false, false, false},
      {"//net/a", true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::is_local_path(c.in), c.local) << c.in;
    EXPECT_EQ(paths::is_absolute_local_path(c.in), c.absolute) << c.in;
    EXPECT_EQ(paths::is_relative_path(c.in), c.relative) << c.in;
  }
}

TEST(LocalPaths, SplitResolveAndRelate) {
  auto s = paths::split_absolute("c:/Data/./x/../a.shp");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->root, "C:");
  EXPECT_EQ(s->components, (std::vector<std::string>{"Data", "a.shp"}));

  EXPECT_EQ(paths::resolve_relative("/home/u/proj", "../b/c.tif"), "/home/u/b/c.tif");
  EXPECT_EQ(paths::resolve_relative("c:\\proj", "../b/c.tif"), "C:\\b\\c.tif");
  EXPECT_EQ(paths::resolve_relative("C:\\a", "../../../x"), "C:\\x");
  EXPECT_EQ(paths::resolve_relative("relative/base", "x"), std::nullopt);

  EXPECT_EQ(paths::relative_to("c:\\proj", "C:\\Proj\\data\\a.shp"), "./data/a.shp");
  EXPECT_EQ(paths::relative_to("C:\\proj\\sub", "C:\\other\\a.shp"), "../../other/a.shp");
  EXPECT_EQ(paths::relative_to("C:\\proj", "C:\\proj"), ".");
  EXPECT_EQ(paths::relative_to("C:\\x", "D:\\x"), std::nullopt);
  EXPECT_EQ(paths::relative_to("/home", "/Home/a"), "../Home/a");
}

TEST(SettingWords, ParsersTrimFoldAndFallBack) {
  EXPECT_EQ(blend::parse_mode(" Multiply "), 1);
  EXPECT_EQ(blend::parse_mode("MULTIPLY"), 1);
  EXPECT_EQ(blend::parse_mode("multiplied"), 255);
  EXPECT_EQ(layout::parse_text_align("Centre"), 1);
  EXPECT_EQ(layout::parse_text_align("center"), 1);
  EXPECT_EQ(layout::parse_text_align("middle"), 255);
  EXPECT_EQ(layout::parse_scale_units("KM"), 1);
  EXPECT_EQ(layout::parse_scale_units("Kilometres"), 1);
  EXPECT_EQ(layout::parse_scale_units("kilometer"), 255);
  EXPECT_EQ(layout::parse_scale_units("M"), 2);
  EXPECT_EQ(layout::parse_scale_units(""), 255);
  EXPECT_EQ(layout::parse_grid_format("DMS"), 1);
  EXPECT_EQ(layout::parse_grid_format("DD"), 0);
  EXPECT_EQ(layout::parse_grid_format("degrees"), 2);
  EXPECT_EQ(layout::parse_font("sans serif"), 2);
  EXPECT_EQ(layout::parse_side("Bottom"), 0);
  EXPECT_EQ(layout::parse_side("RIGHT"), 0);
  EXPECT_EQ(layout::parse_side("middle"), 2);
  EXPECT_EQ(layout::parse_grid_style("lines and ticks"), 255);
}

}  // namespace
}  // namespace tolvane::map

#include <gtest/gtest.h>

#include "engine/project.hpp"
#include "engine/sources/addresses.hpp"

namespace sources = tolvane::engine::sources;
using tolvane::engine::Project;
using tolvane::engine::TableFile;

TEST(Addresses, RedactForDisplayAndSaving) {
  struct Case {
    std::string_view in, want;
  };
  const std::vector<Case> cases = {
      {"https://ann:pw@example.com/data.geojson?x=1&token=abc#frag",
       "https://example.com/data.geojson?x=1"},
      {"mysql://root:secret@db.local:3306/gis", "mysql://root@db.local:3306/gis"},
      {"postgres:host=db dbname=gis password=hunter2", "postgres:host=db dbname=gis password="},
      {"pmtiles:https://a:b@host/x.pmtiles", "pmtiles:https://host/x.pmtiles"},
      {"C:\\data\\roads.shp", "C:\\data\\roads.shp"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sources::redact_address(c.in), c.want) << c.in;
}

TEST(Addresses, WithoutCredentials) {
  EXPECT_EQ(sources::address_without_credentials("https://u:p@host/a.tif#page=2"),
            "https://host/a.tif");
  EXPECT_EQ(sources::address_without_credentials("https://host/a.tif"), std::nullopt);
  EXPECT_EQ(sources::address_without_credentials("ftp://u:p@host/a.tif"), std::nullopt);
  EXPECT_EQ(sources::address_without_credentials("cog:x@https://u:p@host/a.tif#b=1"),
            "cog:x@https://host/a.tif#b=1");
}

TEST(Addresses, WrappedNamesAndTokens) {
  auto w = sources::split_wrapped_address("pmtiles:layer@https://h/x.pmtiles");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->first, "pmtiles:layer@");
  EXPECT_EQ(w->second, "https://h/x.pmtiles");
  EXPECT_EQ(sources::split_wrapped_address("pmtiles:https://h/x.pmtiles"), std::nullopt);

  EXPECT_EQ(sources::name_from_address("/data/roads.shp"), "roads");
  EXPECT_EQ(sources::name_from_address("https://h/tiles/?f=json"), "tiles");
  EXPECT_EQ(sources::name_from_address(".env"), ".env");

  EXPECT_TRUE(sources::looks_like_token("aZ3kQ9xL2mP7rT5vB8nW"));
  EXPECT_FALSE(sources::looks_like_token("averyordinarylongword"));
  EXPECT_FALSE(sources::looks_like_token("aZ3kQ9xL2m P7rT5vB8nW"));
  EXPECT_FALSE(sources::looks_like_token("aZ3kQ9"));
}

TEST(Addresses, FindTable) {
  std::vector<TableFile> tables(3);
  tables[0] = {3, "Parcels", std::nullopt, {}};
  tables[1] = {7, "parcels", std::nullopt, {}};
  tables[2] = {9, "owners", std::nullopt, {}};
  EXPECT_EQ(Project::find_table(tables, "parcels"), 1u);
  EXPECT_EQ(Project::find_table(tables, "PARCELS"), 0u);
  EXPECT_EQ(Project::find_table(tables, " 7 "), 1u);
  EXPECT_EQ(Project::find_table(tables, "-7"), std::nullopt);
  EXPECT_EQ(Project::find_table(tables, "4294967305"), std::nullopt);
}

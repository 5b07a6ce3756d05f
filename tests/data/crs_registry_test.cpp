#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "data/crs/projection.hpp"
#include "data/crs/registry.hpp"

using namespace tolvane::data;

namespace {
crs::CrsDefinition def(std::string proj, std::string label = "file") {
  return crs::CrsDefinition{std::move(proj), std::move(label), {}, {}, {}};
}
}  // namespace

TEST(CrsRegistry, DuplicatesShareAnIndexAndKeysReplaceOnce) {
  std::string text = "+proj=tmerc +lat_0=0 +lon_0=11.25 +k=1 +x_0=0 +y_0=0 +ellps=GRS80 +units=m +no_defs";
  auto a = crs::register_definition(def(text, "first"), false);
  ASSERT_TRUE(a) << a.error();
  auto b = crs::register_definition(def(text, "second"), false);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->code_text(), "first");

  auto with_keys = def(text, "tiff");
  with_keys.geokeys = {1, 1, 0, 0};
  EXPECT_EQ(crs::register_definition(with_keys, false), *a);
  EXPECT_EQ(a->code_text(), "tiff");
  EXPECT_EQ(crs::register_definition(def(text, "later"), false), *a);
  auto again = with_keys;
  again.label = "tiff again";
  crs::register_definition(again, false);
  EXPECT_EQ(a->code_text(), "tiff");  // an entry with keys stays
}

TEST(CrsRegistry, RefusesWhatTheLibraryOrTheChecksRefuse) {
  auto bad = crs::register_definition(def("+proj=nosuch +no_defs"), false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("+proj=nosuch +no_defs: ")) << bad.error();
  auto grid = crs::register_definition(def("+proj=longlat +nadgrids=@conus +no_defs"), false);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error(), "parameter '+nadgrids=@conus' is not allowed in coordinate system definition");
  auto sinu = crs::register_definition(def("+proj=sinu +k=2"), false);
  ASSERT_FALSE(sinu);
  EXPECT_EQ(sinu.error(), "+proj=sinu +k=2: a sinusoidal projection with a scale other than 1 isn't supported");
}

TEST(CrsRegistry, SinusoidalDefinitionsProjectWithTheirOwnFormulas) {
  auto c = crs::register_definition(def("+proj=sinu +R=6371007.181 +units=m +no_defs", "MODIS"), false);
  ASSERT_TRUE(c) << c.error();
  auto p = c->projection();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind(), crs::Projection::Kind::Sinusoidal);
  auto xy = p->forward(10, 0);
  EXPECT_NEAR(xy->first, 6371007.181 * 10 * 0.017453292519943295, 1e-6);
}

TEST(CrsRegistry, DatumShiftMissing) {
  struct Case {
    const char* proj;
    bool missing;
  } cases[] = {
      {"+proj=longlat +ellps=bessel +no_defs", true},
      {"+proj=longlat +ellps=bessel +towgs84=1,2,3 +no_defs", false},
      {"+proj=longlat +ellps=GRS80 +no_defs", false},
      {"+proj=merc +a=6378137 +b=6378137 +no_defs", false},
      {"+proj=merc +a=6378000 +b=6378000 +no_defs", true},
      {"+proj=longlat +datum=WGS84 +no_defs", false},
  };
  for (const auto& c : cases) {
    auto r = crs::register_definition(def(c.proj), false);
    ASSERT_TRUE(r) << c.proj;
    EXPECT_EQ(r->datum_shift_missing(), c.missing) << c.proj;
  }
  EXPECT_FALSE(Crs::epsg(4230).datum_shift_missing());
  EXPECT_EQ(crs::datum_tokens("+proj=longlat +ellps=bessel +towgs84=1,2,3 +no_defs"),
            (std::vector<std::string>{"+ellps=bessel", "+towgs84=1,2,3"}));
}

// Filling the registry is process-wide and permanent, so it runs in a child
// process; the other tests of this binary keep an open registry.
void fill_registry_and_check() {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
  };
  std::string last_error;
  int typed_ok = 0;
  for (int i = 0; i < 300 && last_error.empty(); ++i) {
    auto r = crs::register_definition(def(fmt::format("+proj=longlat +lon_0={} +datum=WGS84", i), "Custom PROJ"),
                                      true);
    if (r) ++typed_ok;
    else last_error = r.error();
  }
  if (last_error != "too many coordinate systems typed as PROJ strings") fail("typed limit: " + last_error);
  if (typed_ok > 256) fail("more than 256 typed definitions");
  last_error.clear();
  for (int i = 0; i < 1100 && last_error.empty(); ++i) {
    auto r = crs::register_definition(def(fmt::format("+proj=longlat +x_0={} +datum=WGS84", i)), false);
    if (!r) last_error = r.error();
  }
  if (last_error != "too many coordinate systems defined by files") fail("file limit: " + last_error);
  // A text already registered still resolves when the registry is full.
  if (!crs::register_definition(def("+proj=longlat +lon_0=0 +datum=WGS84", "Custom PROJ"), true)) fail("duplicate");
  std::exit(0);
}

TEST(CrsRegistry, LimitsOnTypedAndAllDefinitions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fill_registry_and_check(), testing::ExitedWithCode(0), "");
}

// Dot segments removed from joined address paths.
#include <gtest/gtest.h>

#include "tiles/remote/resolve.hpp"

namespace tolvane::tiles::remote {
namespace {

TEST(AddressPath, RemoveDotSegments) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b/"}, {"/a/b/..", "/a/"}, {"/../a", "/a"},
      {"a/../b", "a/b"},     {"", ""},             {"/a/b/c/../../d", "/a/d"}, {"/styles/./sprite.", "/styles/sprite."},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_dot_segments(c.in), c.out) << c.in;
  EXPECT_EQ(resolve_url("https://tiles.example.com/styles/v1/style.json", "../sprites/sprite"),
            "https://tiles.example.com/styles/sprites/sprite");
}

}  // namespace
}  // namespace tolvane::tiles::remote

// Failed tiles gathered by kind: texts that differ only in a transfer's
// duration are one kind, other texts stay apart, kinds beyond the first
// eight are counted together, and notes go to the collector of the thread's
// innermost scope only.
#include <gtest/gtest.h>

#include "tiles/draw/failed_tiles.hpp"

namespace tolvane::tiles::draw {
namespace failed_tiles_test {

TEST(FailedTiles, KindsCountsAndScopes) {
  FailedTiles outer, inner;
  note_failed_tile("http status: 500");  // no collector: nothing happens
  {
    FailedTilesScope a(&outer);
    note_failed_tile("Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server");
    note_failed_tile("Failed to connect to 127.0.0.1 port 9 after 12 ms: Couldn't connect to server");
    {
      FailedTilesScope b(&inner);
      note_failed_tile("http status: 500", 3);
    }
    note_failed_tile("http status: 500");
    note_failed_tile("http status: 503");
  }
  note_failed_tile("http status: 500");
  EXPECT_EQ(outer.notices(),
            (std::vector<std::string>{
                "2 tiles couldn't be loaded: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
                "1 tile couldn't be loaded: http status: 500", "1 tile couldn't be loaded: http status: 503"}));
  EXPECT_EQ(inner.notices(), std::vector<std::string>{"3 tiles couldn't be loaded: http status: 500"});

  FailedTiles many;
  for (int i = 0; i < 10; ++i) many.add("error " + std::string(1, char('a' + i)));
  many.add("error a");
  auto n = many.notices();
  ASSERT_EQ(n.size(), 9u);
  EXPECT_EQ(n[0], "2 tiles couldn't be loaded: error a");
  EXPECT_EQ(n[8], "2 more tiles couldn't be loaded for other reasons");
}

}  // namespace failed_tiles_test
}  // namespace tolvane::tiles::draw

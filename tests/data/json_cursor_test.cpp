#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "data/json/cursor.hpp"

namespace tolvane::data::json {
namespace {

// Passing over a value gives what reading it gives: the same end, or the
// same fault at the same place. Arrays of numbers take a quicker path, which
// must agree on every text, faults and the nesting limit included.
TEST(JsonCursor, SkippingAgreesWithReading) {
  const std::string texts[] = {
      "[[-73.985428,40.748817],[-73.97,40.76,12.5]]",
      "[ [ [0,0] , [10,0],[10,10] ,[0,0] ] ,\n\t[[2,2],[3,2],[3,3],[2,2]] ]  ,",
      "[]",
      "[ ]",
      "[[],[[]]]",
      "[-0,0.5,1e10,1E+2,-2.5e-3,123456789012345678901234567890]",
      "[1,]",
      "[,1]",
      "[1 2]",
      "[01]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[-]",
      "[1,2",
      "[[1,2],[3,4]",
      "[1,\"a\",[2]]",
      "[1,{\"a\":[1,2]},3]",
      "[true,null,false,1]",
      "[1]]",
      "[[[[[[1]]]]]]",
      "[[[[[[[1]]]]]]]",
      "[[[[[[[[1]]]]]]]]",
  };
  for (const std::string& text : texts) {
    for (size_t depth : {size_t{0}, size_t{2}}) {
      Cursor a(text, 8), b(text, 8);
      auto skipped = a.skip_value(depth);
      auto read = b.value(depth);
      ASSERT_EQ(skipped.has_value(), read.has_value()) << text << " at depth " << depth;
      if (!read) {
        EXPECT_EQ(skipped.error().text(), read.error().text()) << text;
        continue;
      }
      EXPECT_EQ(a.pos(), b.pos()) << text;
      EXPECT_EQ(skipped->data() + skipped->size(), text.data() + b.pos()) << text;
    }
  }
}

}  // namespace
}  // namespace tolvane::data::json

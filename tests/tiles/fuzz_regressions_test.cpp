// Inputs the fuzz targets (fuzz/) found misread, each cut down to what shows
// the fault. The fuzz targets also replay them from fuzz/corpus/.
#include <gtest/gtest.h>

#include <string_view>

#include "tiles/earthdata/cmr.hpp"

namespace tolvane::tiles {
namespace {

// A CMR answer holding a number too large for a double is an answer that
// isn't JSON, as any other malformed answer is, not the end of the program.
TEST(FuzzRegressions, CmrAnswerWithNumberOutOfRangeIsAnError) {
  const std::string_view answers[] = {
      R"({"feed":{"entry":[{"id":1e400,"title":"HLS.L30.T32TLT"}]}})",
      R"({"feed":{"entry":[{"id":"G1","granule_size":-4e999}]}})",
  };
  for (std::string_view answer : answers) {
    auto entries = earthdata::cmr_entries(answer);
    ASSERT_FALSE(entries) << answer;
    EXPECT_EQ(entries.error().substr(0, 25), "CMR's answer isn't JSON: ") << entries.error();
    EXPECT_NE(entries.error().find("number overflow"), std::string::npos) << entries.error();
    EXPECT_FALSE(earthdata::parse_granules(answer));
    EXPECT_FALSE(earthdata::parse_collections(answer));
  }
}

}  // namespace
}  // namespace tolvane::tiles

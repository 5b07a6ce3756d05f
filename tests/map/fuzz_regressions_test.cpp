// Inputs the fuzz targets (fuzz/) found misread, each cut down to what shows
// the fault. The fuzz targets also replay them from fuzz/corpus/.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "map/symbology/json_strict.hpp"
#include "map/symbology/ramp_import.hpp"

namespace tolvane::map {
namespace {

// A number too large for a double in a ramp file's JSON is an error in the
// reader's words, not an exception out of the import.
TEST(FuzzRegressions, RampJsonNumberOutOfRangeIsAnError) {
  auto parsed = json_strict::parse(R"([{"name":"x","stops":["#000000",1e999]}])");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("number overflow"), std::string::npos) << parsed.error();
  auto ramps = ramps::import_file("40e4999999999999", std::nullopt, ramps::RampFileFormat::Json, std::nullopt,
                                  std::nullopt);
  ASSERT_FALSE(ramps);
  EXPECT_FALSE(ramps.error().empty());
}

}  // namespace
}  // namespace tolvane::map

#include <gtest/gtest.h>

#include "map/ramp_formats.hpp"

namespace tolvane::map::ramps {
namespace {

TEST(RampFormats, ByWordAndByFile) {
  EXPECT_EQ(parse_format(" TolvRamp "), RampFileFormat::Json);
  EXPECT_EQ(parse_format("qml"), RampFileFormat::Qgis);
  EXPECT_EQ(parse_format("clr"), RampFileFormat::Gdal);
  EXPECT_EQ(parse_format("CPT"), RampFileFormat::Gmt);
  EXPECT_EQ(parse_format(""), std::nullopt);

  EXPECT_EQ(detect_format("ramps.JSON", "0 0 0 0 10 255 255 255"), RampFileFormat::Json);
  EXPECT_EQ(detect_format(std::nullopt, "\xEF\xBB\xBF[{\"name\":\"a\"}]"), RampFileFormat::Json);
  EXPECT_EQ(detect_format(std::nullopt, "<qgis/>"), RampFileFormat::Qgis);
  EXPECT_EQ(detect_format("relief.txt", "# COLOR_MODEL = RGB"), RampFileFormat::Gdal);
  EXPECT_EQ(detect_format(std::nullopt, "# comment\n0 255 0 0\n"), RampFileFormat::Gdal);
  EXPECT_EQ(detect_format(std::nullopt, "B 0 0 0\n0 255 0 0 10 0 0 255\n"), RampFileFormat::Gmt);
  EXPECT_EQ(detect_format(std::nullopt, "# COLOR_MODEL = RGB\n"), RampFileFormat::Gmt);
  // A data line decides by whether the GMT palette reader takes it as a segment.
  EXPECT_EQ(detect_format(std::nullopt, "0 red 10 blue ; ends\n"), RampFileFormat::Gmt);
  EXPECT_EQ(detect_format(std::nullopt, "0 255/0/0 10 0/0/255\n"), RampFileFormat::Gmt);
  EXPECT_EQ(detect_format(std::nullopt, "0 notacolour 10 blue\n"), RampFileFormat::Gdal);
  EXPECT_EQ(detect_format(std::nullopt, "0 255 0 0 10 0 0\n"), RampFileFormat::Gdal);
  std::string comments;
  for (int i = 0; i < 200; ++i) comments += "# nothing\n";
  EXPECT_EQ(detect_format(std::nullopt, comments + "0 255 0 0 10 0 0 255\n"), RampFileFormat::Gdal);
}

}  // namespace
}  // namespace tolvane::map::ramps

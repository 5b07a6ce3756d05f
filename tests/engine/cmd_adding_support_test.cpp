// The small answers of the data-adding commands: TIFF extensions set aside,
// where a "crs" parameter applies, and raster bands a saved copy leaves out.
#include <gtest/gtest.h>

#include "engine/cmd/layer/adding_support.hpp"

namespace cmd_adding_support_test {

using namespace tolvane::engine::cmd;

TEST(AddingSupport, ExtensionsCrsAndBands) {
  for (const char* tiff : {"tif", "tiff", "geotiff"}) EXPECT_FALSE(layer::non_tiff_extension(tiff)) << tiff;
  for (const char* other : {"geojson", "pmtiles", "cog", "TIF"}) EXPECT_EQ(layer::non_tiff_extension(other), other);
  EXPECT_FALSE(layer::non_tiff_extension(std::nullopt));

  const std::string crs = "EPSG:2056";
  EXPECT_EQ(info::crs_for_zip_or_cityjson(crs, false, "/data/Zürich.CITY.json", "{\"type\":\"CityJSON\"}"), crs);
  EXPECT_EQ(info::crs_for_zip_or_cityjson(crs, false, "/data/model.json", R"({"type":"CityJSON","CityObjects":{}})"),
            crs);
  EXPECT_EQ(info::crs_for_zip_or_cityjson(crs, true, "/data/gemeinden.zip", "PK\x03\x04"), crs);
  EXPECT_FALSE(info::crs_for_zip_or_cityjson(crs, false, "/data/seen.geojson", R"({"type":"FeatureCollection"})"));
  EXPECT_FALSE(info::crs_for_zip_or_cityjson(std::nullopt, true, "/data/gemeinden.zip", ""));

  EXPECT_EQ(layer::bands_left_out(size_t{3}, 5), 2u);
  EXPECT_EQ(layer::bands_left_out(size_t{5}, 3), 0u);
  EXPECT_EQ(layer::bands_left_out(std::unexpected(tolvane::data::DataError::message("no bands kept")), 4), 0u);
}

}  // namespace cmd_adding_support_test

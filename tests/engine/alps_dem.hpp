// A small elevation GeoTIFF over the Alps, written by gdal_translate so the
// raster readers are checked against a file they did not write.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::testing {

// 8 x 6 cells of 0.25 degrees from 6° E, 45.5° N, rising 400 m a column
// eastwards and 10 m a row southwards; with `south_west_no_data` the
// south-west cell is no data. Returns dir/dem.tif.
inline std::filesystem::path alps_dem(const std::filesystem::path& dir, bool south_west_no_data = false) {
  std::string asc = "ncols 8\nnrows 6\nxllcorner 6.0\nyllcorner 45.5\ncellsize 0.25\nNODATA_value -9999\n";
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 8; ++i)
      asc += (south_west_no_data && j == 5 && i == 0 ? std::string("-9999") : std::to_string(400 + 400 * i + 10 * j)) + " ";
    asc += "\n";
  }
  std::ofstream(dir / "dem.asc") << asc;
  const std::string cmd = "gdal_translate -q -a_srs EPSG:4326 '" + (dir / "dem.asc").string() + "' '" +
                          (dir / "dem.tif").string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove(dir / "dem.asc");
  return dir / "dem.tif";
}

}  // namespace tolvane::testing

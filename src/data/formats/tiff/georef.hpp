// GeoTIFF georeferencing: the GeoKey directory, the transform tags and the
// GDAL no-data text of one image, and user-defined projections from keys.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/formats/tiff/decode.hpp"
#include "data/formats/tiff/directory.hpp"

namespace tolvane::data::tiff {

using GeoKeyValue = std::variant<uint16_t, double, std::string>;

std::optional<GeoKeyValue> geokey_value(const std::vector<uint16_t>& dir, const std::vector<double>& doubles,
                                        const std::string& ascii, uint16_t key);

struct ProjFromKeys {
  std::string proj;
  std::string name;
  std::vector<std::string> notes;  // what was assumed, such as metres for an unknown unit
};
std::expected<ProjFromKeys, DataError> proj_from_geokeys(const std::vector<uint16_t>& dir,
                                                         const std::vector<double>& doubles,
                                                         const std::string& ascii);

// Plain decimal, shortest round trip, no exponent, no fraction when whole.
std::string plain_number(double v);

struct GeoReferencing {
  std::optional<double> nodata;
  NodataExact nodata_exact;
  double origin_x = 0, origin_y = 0, cell_width = 1, cell_height = -1;
  std::optional<std::array<double, 6>> affine;  // c, a, b, f, d, e
  std::optional<std::string> crs_note;
  std::vector<std::string> notes;  // kept with the raster: what the system's reading assumed
  std::optional<uint32_t> unrecognised_code;
  std::optional<Crs> crs;
  bool geographic_model = false;
  bool georeferenced = true;
};

std::expected<GeoReferencing, DataError> read_georeferencing(const TiffFile& file, const Directory& dir);

}  // namespace tolvane::data::tiff

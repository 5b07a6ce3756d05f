// Band information GDAL keeps beside a raster: the GDAL_METADATA text of a
// GeoTIFF and the PAM side file (.aux.xml). What the raster model holds is
// read (descriptions, class names, no-data, statistics); everything else is
// counted into notes. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/raster/raster_data.hpp"

namespace tolvane::data::raster {

struct BandSideMetadata {
  uint64_t band = 0;  // from 1
  std::optional<std::string> description;
  std::vector<std::string> class_names;
  std::optional<double> nodata;
  std::optional<SideStatistics> statistics;
};

struct SideMetadata {
  std::vector<BandSideMetadata> bands;
  std::vector<std::string> notes;
};

std::optional<SideMetadata> gdal_metadata_read(std::string_view text);
// The side file of a raster path: "{path}.aux.xml", then the path with its
// extension replaced by "aux.xml".
std::optional<SideMetadata> auxxml_read(const std::string& raster_path);
std::optional<SideMetadata> pam_read_text(std::string_view text);

// Applies side metadata to a raster; what can't be applied becomes notes
// that begin with the label ("its .aux.xml sidecar", "its GDAL metadata").
void apply_side_metadata(RasterData& raster, const SideMetadata& side, std::string_view label);

}  // namespace tolvane::data::raster

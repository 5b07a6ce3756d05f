// The kind of a downloaded file from its first bytes, for files whose name
// carries no usable extension: fixed signatures first, then a look at the
// text (markup, JSON, delimited rows). Names a kind only; never fails.
#pragma once

#include <optional>
#include <string_view>

namespace tolvane::data::io {

// "jp2", "j2k", "tif", "zip", "parquet", "fgb", "gpkg", "mbtiles", "las",
// "laz", "kml", "gpx", "geojson", "csv", or none.
std::optional<std::string_view> sniff_file_kind(std::string_view bytes);

}  // namespace tolvane::data::io

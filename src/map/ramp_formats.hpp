// Which format a colour-ramp file is in: the program's own JSON records, QGIS
// style XML, GDAL colour-relief text or a GMT palette, by a parameter word or
// by the file's name and contents. Recognition never fails: text that decides
// nothing is taken as GDAL colour relief.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::map::ramps {

enum class RampFileFormat : uint8_t { Json = 0, Qgis = 1, Gdal = 2, Gmt = 3 };

std::optional<RampFileFormat> parse_format(std::string_view word);
RampFileFormat detect_format(std::optional<std::string_view> file_name, std::string_view contents);

}  // namespace tolvane::map::ramps

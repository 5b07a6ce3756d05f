// The EXIF facts a photo layer needs from a camera's JPEG: GPS position,
// altitude, direction and time, camera make and model, orientation. Every
// offset and count in the APP1 segment is checked against its bounds; at most
// 256 markers and 1000 entries a directory are looked at.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::photo {

struct ExifFacts {
  std::optional<double> latitude, longitude;  // signed degrees
  std::optional<double> altitude;             // metres, negative below sea level
  std::optional<double> direction;            // degrees
  std::optional<std::string> taken;           // DateTimeOriginal, else DateTime (first 19 characters)
  std::optional<std::string> gps_date;        // GPSDateStamp as written
  std::optional<double> gps_hour, gps_minute, gps_second;
  std::optional<std::string> make, model;
  uint16_t orientation = 1;
};

enum class ExifError { NotJpeg, NoExif };

std::expected<ExifFacts, ExifError> read_exif(std::string_view jpeg);

}  // namespace tolvane::data::photo

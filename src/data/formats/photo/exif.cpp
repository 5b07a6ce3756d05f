#include "data/formats/photo/exif.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::data::photo {
namespace {

constexpr int kMaxMarkers = 256;
constexpr uint32_t kMaxEntries = 1000;

struct Tiff {
  std::string_view d;
  bool little = true;

  std::optional<uint16_t> u16(uint64_t at) const {
    if (at + 2 > d.size()) return std::nullopt;
    auto b0 = static_cast<uint8_t>(d[at]), b1 = static_cast<uint8_t>(d[at + 1]);
    return little ? static_cast<uint16_t>(b0 | b1 << 8) : static_cast<uint16_t>(b1 | b0 << 8);
  }
  std::optional<uint32_t> u32(uint64_t at) const {
    auto a = u16(at), b = u16(at + 2);
    if (!a || !b) return std::nullopt;
    return little ? (uint32_t{*b} << 16 | *a) : (uint32_t{*a} << 16 | *b);
  }
};

struct Entry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  uint64_t value_at = 0;  // where the value's bytes begin, checked to lie inside the data
};

uint32_t type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The directory at `at`: each entry whose value lies inside the data.
template <class F>
void each_entry(const Tiff& t, uint64_t at, F&& f) {
  auto count = t.u16(at);
  if (!count) return;
  uint32_t n = std::min<uint32_t>(*count, kMaxEntries);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t e = at + 2 + uint64_t{i} * 12;
    auto tag = t.u16(e), type = t.u16(e + 2);
    auto cnt = t.u32(e + 4);
    if (!tag || !type || !cnt) return;
    uint32_t size = type_size(*type);
    if (size == 0) continue;
    uint64_t bytes = uint64_t{size} * *cnt;
    uint64_t value_at = e + 8;
    if (bytes > 4) {
      auto off = t.u32(e + 8);
      if (!off) return;
      value_at = *off;
    }
    if (value_at + bytes > t.d.size()) continue;
    f(Entry{*tag, *type, *cnt, value_at});
  }
}

std::optional<std::string> ascii(const Tiff& t, const Entry& e) {
  if (e.type != 2 && e.type != 7 && e.type != 1) return std::nullopt;
  std::string s(t.d.substr(e.value_at, e.count));
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  if (size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  if (s.empty()) return std::nullopt;
  return s;
}

// The i-th rational (signed for SRATIONAL); none for a zero denominator.
std::optional<double> rational(const Tiff& t, const Entry& e, uint32_t i) {
  if ((e.type != 5 && e.type != 10) || i >= e.count) return std::nullopt;
  auto num = t.u32(e.value_at + uint64_t{i} * 8), den = t.u32(e.value_at + uint64_t{i} * 8 + 4);
  if (!num || !den || *den == 0) return std::nullopt;
  if (e.type == 10) return static_cast<double>(static_cast<int32_t>(*num)) / static_cast<int32_t>(*den);
  return static_cast<double>(*num) / *den;
}

std::optional<double> dms(const Tiff& t, const Entry& e) {
  if (e.count < 3) return std::nullopt;
  auto d = rational(t, e, 0), m = rational(t, e, 1), s = rational(t, e, 2);
  if (!d || !m || !s) return std::nullopt;
  return *d + *m / 60 + *s / 3600;
}

std::optional<uint32_t> integer(const Tiff& t, const Entry& e) {
  if (e.count < 1) return std::nullopt;
  if (e.type == 1 || e.type == 7) return static_cast<uint8_t>(t.d[e.value_at]);
  if (e.type == 3) return t.u16(e.value_at);
  if (e.type == 4) return t.u32(e.value_at);
  return std::nullopt;
}

// The TIFF block of the first "Exif" APP1 segment.
std::expected<std::string_view, ExifError> app1(std::string_view d) {
  if (d.size() < 2 || static_cast<uint8_t>(d[0]) != 0xFF || static_cast<uint8_t>(d[1]) != 0xD8)
    return std::unexpected(ExifError::NotJpeg);
  size_t at = 2;
  for (int n = 0; n < kMaxMarkers; ++n) {
    while (at < d.size() && static_cast<uint8_t>(d[at]) == 0xFF && at + 1 < d.size() &&
           static_cast<uint8_t>(d[at + 1]) == 0xFF)
      ++at;  // fill bytes
    if (at + 2 > d.size() || static_cast<uint8_t>(d[at]) != 0xFF) break;
    auto marker = static_cast<uint8_t>(d[at + 1]);
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > d.size()) break;
    size_t len = static_cast<size_t>(static_cast<uint8_t>(d[at + 2]) << 8 | static_cast<uint8_t>(d[at + 3]));
    if (len < 2 || at + 2 + len > d.size()) break;
    std::string_view seg = d.substr(at + 4, len - 2);
    if (marker == 0xE1 && seg.size() >= 6 && seg.substr(0, 6) == std::string_view("Exif\0\0", 6))
      return seg.substr(6);
    at += 2 + len;
  }
  return std::unexpected(ExifError::NoExif);
}

}  // namespace

std::expected<ExifFacts, ExifError> read_exif(std::string_view jpeg) {
  auto block = app1(jpeg);
  if (!block) return std::unexpected(block.error());
  Tiff t{*block, true};
  if (t.d.size() < 8) return std::unexpected(ExifError::NoExif);
  if (t.d.substr(0, 2) == "MM")
    t.little = false;
  else if (t.d.substr(0, 2) != "II")
    return std::unexpected(ExifError::NoExif);
  if (t.u16(2) != 42) return std::unexpected(ExifError::NoExif);
  auto ifd0 = t.u32(4);
  if (!ifd0 || *ifd0 >= t.d.size()) return std::unexpected(ExifError::NoExif);

  ExifFacts f;
  std::optional<uint32_t> exif_at, gps_at;
  each_entry(t, *ifd0, [&](const Entry& e) {
    switch (e.tag) {
      case 0x010F: f.make = ascii(t, e); break;
      case 0x0110: f.model = ascii(t, e); break;
      case 0x0112:
        if (auto o = integer(t, e); o && *o >= 1 && *o <= 8) f.orientation = static_cast<uint16_t>(*o);
        break;
      case 0x0132:
        if (auto s = ascii(t, e); s && s->size() >= 19 && !f.taken) f.taken = s->substr(0, 19);
        break;
      case 0x8769: exif_at = integer(t, e); break;
      case 0x8825: gps_at = integer(t, e); break;
      default: break;
    }
  });
  if (exif_at && *exif_at != *ifd0) {
    each_entry(t, *exif_at, [&](const Entry& e) {
      if (e.tag == 0x9003)
        if (auto s = ascii(t, e); s && s->size() >= 19) f.taken = s->substr(0, 19);
    });
  }
  if (gps_at) {
    std::optional<std::string> lat_ref, lon_ref;
    std::optional<double> lat, lon, dir;
    bool below = false;
    each_entry(t, *gps_at, [&](const Entry& e) {
      switch (e.tag) {
        case 1: lat_ref = ascii(t, e); break;
        case 2: lat = dms(t, e); break;
        case 3: lon_ref = ascii(t, e); break;
        case 4: lon = dms(t, e); break;
        case 5: below = integer(t, e) == 1u; break;
        case 6: f.altitude = rational(t, e, 0); break;
        case 7:
          if (e.count >= 3) {
            f.gps_hour = rational(t, e, 0);
            f.gps_minute = rational(t, e, 1);
            f.gps_second = rational(t, e, 2);
          }
          break;
        case 0x11: dir = rational(t, e, 0); break;
        case 0x1D: f.gps_date = ascii(t, e); break;
        default: break;
      }
    });
    if (lat && lat_ref && (*lat_ref)[0] == 'S') *lat = -*lat;
    if (lon && lon_ref && (*lon_ref)[0] == 'W') *lon = -*lon;
    if (lat && lon && std::isfinite(*lat) && std::isfinite(*lon) && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180 &&
        !(*lat == 0 && *lon == 0)) {
      f.latitude = lat;
      f.longitude = lon;
    }
    if (f.altitude && below) *f.altitude = -*f.altitude;
    if (dir && *dir >= 0 && *dir <= 360) f.direction = dir;
  }
  return f;
}

}  // namespace tolvane::data::photo

// LAS files as the tests write them: the public header (LAS 1.2 or 1.4) and
// variable-length records, shared by the LAS and LAZ tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lasfix {

template <class T>
void put(std::string& s, size_t at, T v) {
  if (s.size() < at + sizeof(T)) s.resize(at + sizeof(T), '\0');
  std::memcpy(s.data() + at, &v, sizeof(T));
}
template <class T>
T get(const std::string& s, size_t at) {
  T v;
  std::memcpy(&v, s.data() + at, sizeof(T));
  return v;
}

struct Vlr {
  std::string user;
  uint16_t id;
  std::string data;
};

inline std::string vlr_bytes(const std::vector<Vlr>& vlrs) {
  std::string v;
  for (const auto& r : vlrs) {
    std::string h(54, '\0');
    std::memcpy(h.data() + 2, r.user.data(), std::min<size_t>(16, r.user.size()));
    put<uint16_t>(h, 18, r.id);
    put<uint16_t>(h, 20, static_cast<uint16_t>(r.data.size()));
    v += h + r.data;
  }
  return v;
}

struct Header {
  uint8_t minor = 2;
  uint8_t format = 0;  // as stored: 0x80 marks compressed points
  uint16_t record_length = 0;
  uint64_t count = 0;
  uint32_t vlr_count = 0;
  uint32_t vlr_size = 0;  // bytes of the records between header and points
  double scale = 0.01, ox = 390000, oy = 5800000, oz = 0;
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 100;

  uint16_t size() const { return minor >= 4 ? 375 : 227; }
  uint32_t point_offset() const { return size() + vlr_size; }
};

// LAS 1.4 keeps the legacy 32-bit count at 0 for formats 6 to 10 and gives
// the count in its 64-bit field.
inline std::string header(const Header& h) {
  std::string s(h.size(), '\0');
  std::memcpy(s.data(), "LASF", 4);
  s[24] = 1;
  s[25] = static_cast<char>(h.minor);
  put<uint16_t>(s, 94, h.size());
  put<uint32_t>(s, 96, h.point_offset());
  put<uint32_t>(s, 100, h.vlr_count);
  s[104] = static_cast<char>(h.format);
  put<uint16_t>(s, 105, h.record_length);
  const bool legacy = (h.format & 63) < 6 || h.minor < 4;
  put<uint32_t>(s, 107, legacy ? static_cast<uint32_t>(h.count) : 0u);
  for (size_t i = 0; i < 3; ++i) put<double>(s, 131 + 8 * i, h.scale);
  put<double>(s, 155, h.ox), put<double>(s, 163, h.oy), put<double>(s, 171, h.oz);
  put<double>(s, 179, h.max_x), put<double>(s, 187, h.min_x);
  put<double>(s, 195, h.max_y), put<double>(s, 203, h.min_y);
  put<double>(s, 211, h.max_z), put<double>(s, 219, h.min_z);
  if (h.minor >= 4) put<uint64_t>(s, 247, h.count);
  return s;
}

}  // namespace lasfix

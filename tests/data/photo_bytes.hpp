// Camera-like JPEG photos for tests: a small picture encoded by libjpeg with
// an EXIF APP1 segment assembled by hand (TIFF directories, GPS rationals) in
// either byte order.
#pragma once

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

struct ExifEntry {
  uint16_t tag, type;
  uint32_t count;
  std::string value;  // raw bytes in the file's byte order
  int sub_ifd = -1;   // a LONG pointing at directory n (filled in on layout)
};

struct Exif {
  bool big_endian = false;
  std::vector<std::vector<ExifEntry>> ifds;  // 0: IFD0, then others

  std::string u16(uint32_t v) const {
    std::string s(2, '\0');
    s[big_endian ? 1 : 0] = static_cast<char>(v & 0xFF);
    s[big_endian ? 0 : 1] = static_cast<char>((v >> 8) & 0xFF);
    return s;
  }
  std::string u32(uint32_t v) const {
    return big_endian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16);
  }
  ExifEntry ascii(uint16_t tag, const std::string& s) const { return {tag, 2, uint32_t(s.size() + 1), s + '\0'}; }
  ExifEntry rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> r) const {
    std::string v;
    for (auto [n, d] : r) v += u32(n) + u32(d);
    return {tag, 5, uint32_t(r.size()), v};
  }
  ExifEntry byte(uint16_t tag, uint8_t b) const { return {tag, 1, 1, std::string(1, char(b))}; }
  ExifEntry short_(uint16_t tag, uint16_t v) const { return {tag, 3, 1, u16(v)}; }
  ExifEntry pointer(uint16_t tag, int ifd) const { return {tag, 4, 1, u32(0), ifd}; }

  // The TIFF block: header, then each directory followed by its values.
  std::string tiff() const {
    std::vector<uint32_t> at(ifds.size());
    uint32_t pos = 8;
    for (size_t i = 0; i < ifds.size(); ++i) {
      at[i] = pos;
      pos += 2 + 12 * uint32_t(ifds[i].size()) + 4;
      for (const auto& e : ifds[i])
        if (e.value.size() > 4) pos += uint32_t((e.value.size() + 1) & ~size_t{1});
    }
    std::string out = big_endian ? "MM" : "II";
    out += u16(42) + u32(8);
    for (size_t i = 0; i < ifds.size(); ++i) {
      std::string dir = u16(uint32_t(ifds[i].size())), data;
      uint32_t data_at = at[i] + 2 + 12 * uint32_t(ifds[i].size()) + 4;
      for (const auto& e : ifds[i]) {
        std::string v = e.sub_ifd >= 0 ? u32(at[e.sub_ifd]) : e.value;
        dir += u16(e.tag) + u16(e.type) + u32(e.count);
        if (v.size() <= 4) {
          v.resize(4, '\0');
          dir += v;
        } else {
          dir += u32(data_at + uint32_t(data.size()));
          data += v;
          if (data.size() % 2) data += '\0';
        }
      }
      out += dir + u32(0) + data;
    }
    return out;
  }
};

// A w × h picture (a colour gradient, red at the left) as JPEG bytes.
inline std::string jpeg_picture(int w, int h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      row[x * 3] = static_cast<unsigned char>(x < w / 2 ? 220 : 20);
      row[x * 3 + 1] = static_cast<unsigned char>(c.next_scanline * 255 / h);
      row[x * 3 + 2] = 60;
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// The picture with an EXIF APP1 segment right after its start marker.
inline std::string with_exif(const std::string& jpeg, const std::string& tiff) {
  std::string seg = std::string("Exif\0\0", 6) + tiff;
  size_t len = seg.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(len >> 8);
  app1 += static_cast<char>(len & 0xFF);
  return jpeg.substr(0, 2) + app1 + seg + jpeg.substr(2);
}

// A photo taken at Oslo's city hall (59° 54' 43.2" N, 10° 44' 0.36" E),
// 23.5 m up, facing 181.25°, by a phone, turned by `orientation`.
inline std::string oslo_photo(bool big_endian = false, uint16_t orientation = 1, bool gps = true, int w = 640,
                              int h = 480) {
  Exif e;
  e.big_endian = big_endian;
  e.ifds.resize(3);
  e.ifds[0] = {e.ascii(0x010F, "Fairphone"), e.ascii(0x0110, "FP4"), e.short_(0x0112, orientation),
               e.ascii(0x0132, "2024:06:01 12:00:00"), e.pointer(0x8769, 1)};
  if (gps) e.ifds[0].push_back(e.pointer(0x8825, 2));
  e.ifds[1] = {e.ascii(0x9003, "2024:05:17 09:41:27")};
  e.ifds[2] = {e.ascii(1, "N"),
               e.rationals(2, {{59, 1}, {54, 1}, {432, 10}}),
               e.ascii(3, "E"),
               e.rationals(4, {{10, 1}, {44, 1}, {36, 100}}),
               e.byte(5, 0),
               e.rationals(6, {{47, 2}}),
               e.rationals(7, {{7, 1}, {41, 1}, {27, 1}}),
               e.ascii(0x10, "T"),
               e.rationals(0x11, {{18125, 100}}),
               e.ascii(0x1D, "2024:05:17")};
  return with_exif(jpeg_picture(w, h), e.tiff());
}

}  // namespace tolvane::test

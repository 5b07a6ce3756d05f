// Shapefile sets built byte by byte, for tests that need exact or broken files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

inline void put_be(std::string& b, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(u >> (8 * i)));
}
inline void put_le(std::string& b, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(u >> (8 * i)));
}
inline void put_f64(std::string& b, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(u >> (8 * i)));
}

using Pt = std::pair<double, double>;

// Record contents.
inline std::string point_content(int32_t type, double x, double y) {
  std::string c;
  put_le(c, type);
  put_f64(c, x);
  put_f64(c, y);
  if (type == 11) put_f64(c, 100);  // z
  if (type == 11 || type == 21) put_f64(c, 0);  // m
  return c;
}

inline std::string parts_content(int32_t type, const std::vector<std::vector<Pt>>& parts) {
  std::string c;
  put_le(c, type);
  double b[4] = {1e300, 1e300, -1e300, -1e300};
  int32_t n = 0;
  for (const auto& p : parts)
    for (auto [x, y] : p) {
      b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
      ++n;
    }
  for (double d : b) put_f64(c, d);
  put_le(c, static_cast<int32_t>(parts.size()));
  put_le(c, n);
  int32_t start = 0;
  for (const auto& p : parts) {
    put_le(c, start);
    start += static_cast<int32_t>(p.size());
  }
  for (const auto& p : parts)
    for (auto [x, y] : p) put_f64(c, x), put_f64(c, y);
  if (type == 13 || type == 15) {  // z range and values
    put_f64(c, 0), put_f64(c, 0);
    for (int32_t i = 0; i < n; ++i) put_f64(c, 5);
  }
  return c;
}

struct ShpSet {
  std::string shp, shx;
};

// Main file and index around ready-made record contents.
inline ShpSet shp_set(int32_t shape_type, const std::vector<std::string>& contents) {
  auto header = [&](int32_t length_bytes) {
    std::string h;
    put_be(h, 9994);
    for (int i = 0; i < 5; ++i) put_be(h, 0);
    put_be(h, length_bytes / 2);
    put_le(h, 1000);
    put_le(h, shape_type);
    for (int i = 0; i < 8; ++i) put_f64(h, 0);
    return h;
  };
  std::string body, index;
  int32_t offset = 100;
  for (size_t i = 0; i < contents.size(); ++i) {
    put_be(body, static_cast<int32_t>(i + 1));
    put_be(body, static_cast<int32_t>(contents[i].size() / 2));
    body += contents[i];
    put_be(index, offset / 2);
    put_be(index, static_cast<int32_t>(contents[i].size() / 2));
    offset += 8 + static_cast<int32_t>(contents[i].size());
  }
  ShpSet s;
  s.shp = header(100 + static_cast<int32_t>(body.size())) + body;
  s.shx = header(100 + static_cast<int32_t>(index.size())) + index;
  return s;
}

struct DbfColumn {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
};

// A dBase III table; each row is the field texts, padded or cut to length.
inline std::string dbf_table(const std::vector<DbfColumn>& cols, const std::vector<std::vector<std::string>>& rows,
                             uint8_t ldid = 0, const std::vector<bool>& deleted = {}) {
  std::string b;
  uint16_t record = 1;
  for (const auto& c : cols) record = static_cast<uint16_t>(record + c.length);
  uint16_t header = static_cast<uint16_t>(32 + 32 * cols.size() + 1);
  b.push_back(3);
  b.push_back(124), b.push_back(3), b.push_back(5);
  put_le(b, static_cast<int32_t>(rows.size()));
  b.push_back(static_cast<char>(header & 0xFF)), b.push_back(static_cast<char>(header >> 8));
  b.push_back(static_cast<char>(record & 0xFF)), b.push_back(static_cast<char>(record >> 8));
  b.append(17, '\0');
  b.push_back(static_cast<char>(ldid));
  b.append(2, '\0');
  for (const auto& c : cols) {
    std::string d = c.name.substr(0, 10);
    d.resize(11, '\0');
    d.push_back(c.type);
    d.append(4, '\0');
    d.push_back(static_cast<char>(c.length));
    d.push_back(static_cast<char>(c.decimals));
    d.append(14, '\0');
    b += d;
  }
  b.push_back('\x0D');
  for (size_t r = 0; r < rows.size(); ++r) {
    b.push_back(r < deleted.size() && deleted[r] ? '*' : ' ');
    for (size_t i = 0; i < cols.size(); ++i) {
      std::string v = i < rows[r].size() ? rows[r][i] : std::string();
      v.resize(cols[i].length, ' ');
      b += v;
    }
  }
  b.push_back('\x1A');
  return b;
}

}  // namespace tolvane::test

// Builds small ZIP archives in memory for reader tests: stored or deflated
// members, with hooks to damage a header field afterwards.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::data::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  uint16_t flags = 0x0800;
  uint16_t method = 0xFFFF;          // 0xFFFF: from `deflate`
  int64_t declared_size = -1;        // uncompressed size written, -1: the real one
  int64_t declared_crc = -1;         // -1: the real one
};

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string body, central;
  for (const auto& e : entries) {
    uint16_t method = e.method != 0xFFFF ? e.method : (e.deflate ? 8 : 0);
    std::string stored = method == 8 ? raw_deflate(e.data) : e.data;
    uint32_t crc = e.declared_crc >= 0 ? static_cast<uint32_t>(e.declared_crc)
                                       : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                     static_cast<uInt>(e.data.size())));
    uint32_t usize = e.declared_size >= 0 ? static_cast<uint32_t>(e.declared_size) : static_cast<uint32_t>(e.data.size());
    uint32_t offset = static_cast<uint32_t>(body.size());
    std::string head;
    put16(head, 20);
    put16(head, e.flags);
    put16(head, method);
    put16(head, 0);
    put16(head, 0x21);
    put32(head, crc);
    put32(head, static_cast<uint32_t>(stored.size()));
    put32(head, usize);
    put16(head, static_cast<uint32_t>(e.name.size()));
    put16(head, 0);
    put32(body, 0x04034b50);
    body += head + e.name + stored;
    put32(central, 0x02014b50);
    put16(central, 20);
    central += head;
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal
    put32(central, 0);  // external
    put32(central, offset);
    central += e.name;
  }
  std::string out = body + central;
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, static_cast<uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

}  // namespace tolvane::data::testing

// Damaged and hostile TIFF bytes: clear errors, no crash, no giant allocation.
// Run under the sanitiser build as well.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/formats/tiff/codecs.hpp"
#include "data/formats/tiff/read.hpp"

namespace tolvane::data {
namespace {

// A little-endian classic TIFF with one directory built from (tag, type, count, value) entries.
struct TiffBuilder {
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<E> entries;
  std::vector<uint8_t> tail;       // bytes after the directory
  uint32_t next_ifd = 0;
  bool next_is_self = false;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); };
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); };
    put16(static_cast<uint16_t>(entries.size()));
    for (const E& e : entries) {
      put16(e.tag);
      put16(e.type);
      put32(e.count);
      put32(e.value);
    }
    put32(next_is_self ? 8 : next_ifd);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }
  uint32_t tail_offset() const { return static_cast<uint32_t>(8 + 2 + entries.size() * 12 + 4); }
};

TiffBuilder small_image() {
  TiffBuilder t;
  // 4 x 2 bytes, one strip, uncompressed; the strip follows the directory.
  t.entries = {{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
               {273, 4, 1, 0},  {277, 3, 1, 1}, {278, 3, 1, 2}, {279, 4, 1, 8}};
  t.entries[5].value = t.tail_offset();
  t.tail = {1, 2, 3, 4, 5, 6, 7, 8};
  return t;
}

std::string read_error(const std::vector<uint8_t>& bytes) {
  auto r = tiff::read_bytes(bytes, "x");
  return r ? std::string("ok") : r.error().fmt();
}

TEST(HostileTiff, TableOfDamagedFiles) {
  ASSERT_EQ(read_error(small_image().bytes()), "ok");
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* error_part;
  };
  std::vector<Case> cases;
  cases.push_back({"not a TIFF", {'P', 'K', 3, 4, 0, 0, 0, 0}, "not a TIFF file"});
  cases.push_back({"cut header", {'I', 'I', 42}, "not a TIFF file"});
  {
    auto t = small_image();
    auto b = t.bytes();
    b[4] = 0xF0;  // first directory far past the end
    cases.push_back({"directory past the end", b, "outside the file"});
  }
  {
    auto t = small_image();
    t.entries[5].value = 1'000'000;  // strip offset past the end
    cases.push_back({"strip past the end", t.bytes(), "past the end of the file"});
  }
  {
    auto t = small_image();
    t.entries[8].value = 0xFFFFFFF0;  // strip byte count near 4 GiB
    cases.push_back({"huge strip byte count", t.bytes(), "larger than 256 MiB"});
  }
  {
    auto t = small_image();
    t.entries[0].value = 0xFFFF;  // 65535 x 65535 tiles of 1 x 1: billions of chunks
    t.entries[1].value = 0xFFFF;
    t.entries.insert(t.entries.begin() + 9, {{322, 3, 1, 1}, {323, 3, 1, 1}, {324, 4, 1, 0}, {325, 4, 1, 1}});
    cases.push_back({"tile count overflow", t.bytes(), "too many"});
  }
  {
    auto t = small_image();
    t.entries[0] = {256, 4, 1, 4'000'000'000u};  // a strip of 4e9 x 2 bytes
    cases.push_back({"huge width", t.bytes(), "larger than 256 MiB"});
  }
  {
    auto t = small_image();
    t.entries[5] = {273, 4, 1'000'000'000u, 8};  // offsets array of 4 GB
    cases.push_back({"giant tag value", t.bytes(), "64 MiB"});
  }
  {
    auto t = small_image();
    t.entries[2].value = 12;
    cases.push_back({"12-bit samples", t.bytes(), "12-bit samples aren't supported"});
  }
  {
    auto t = small_image();
    t.entries[3].value = 34676;
    cases.push_back({"unknown compression", t.bytes(), "compression 34676 isn't supported"});
  }
  {
    auto t = small_image();
    t.entries[3].value = 8;  // deflate over bytes that aren't deflate
    cases.push_back({"damaged deflate", t.bytes(), "deflate data is damaged"});
  }
  {
    auto t = small_image();
    t.entries.push_back({33922, 12, 6, 0});  // a tiepoint whose values lie past the end, no scale
    cases.push_back({"tiepoint without scale", t.bytes(), "isn't georeferenced"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string e = read_error(c.bytes);
    EXPECT_NE(e, "ok");
    EXPECT_NE(e.find(c.error_part), std::string::npos) << e;
    EXPECT_EQ(e.rfind("GeoTIFF: ", 0), 0u) << e;
  }
}

TEST(HostileTiff, DirectoryLoopsEndTheChain) {
  auto t = small_image();
  t.next_is_self = true;  // the directory names itself as the next one
  auto r = tiff::read_bytes(t.bytes(), "loop");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->width, 4u);
  EXPECT_EQ(r->bands[0].cells[7], 8.0f);
}

TEST(HostileTiff, MutatedFilesNeverCrash) {
  std::mt19937 rng(17);
  auto base = small_image().bytes();
  for (int round = 0; round < 8000; ++round) {
    auto b = base;
    int flips = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
    (void)tiff::read_bytes(b, "m");
  }
}

TEST(HostileTiff, DecompressorsStopAtTheirLimit) {
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> junk(rng() % 300);
    for (auto& x : junk) x = static_cast<uint8_t>(rng());
    size_t limit = rng() % 5000;
    EXPECT_LE(tiff::lzw_decode_lenient(junk, limit).size(), limit);
    if (auto p = tiff::packbits_bytes(junk, limit)) { EXPECT_LE(p->size(), limit); }
    if (auto z = tiff::inflate_bytes(junk, limit)) { EXPECT_LE(z->size(), limit); }
    if (auto z = tiff::zstd_bytes(junk, limit)) { EXPECT_LE(z->size(), limit); }
  }
}

}  // namespace
}  // namespace tolvane::data

// Damaged and hostile TIFF bytes: clear errors, no crash, no giant allocation.
// Run under the sanitiser build as well.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/formats/tiff/byte_source.hpp"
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

namespace raster_hostile_tiff_test {

// A tiled 8-bit grey GeoTIFF of `across` x `across` tiles of `tile` pixels
// whose every tile points at the same stored bytes.
std::vector<uint8_t> shared_tile_tiff(uint32_t tile, uint32_t across, uint16_t compression,
                                      const std::vector<uint8_t>& stored) {
  const uint32_t side = tile * across, n = across * across;
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  auto f64 = [&](double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
  };
  const uint32_t data_at = 8;
  b.insert(b.end(), stored.begin(), stored.end());
  if (b.size() % 2) b.push_back(0);
  const uint32_t offsets_at = static_cast<uint32_t>(b.size());
  for (uint32_t i = 0; i < n; ++i) u32(data_at);
  const uint32_t counts_at = static_cast<uint32_t>(b.size());
  for (uint32_t i = 0; i < n; ++i) u32(static_cast<uint32_t>(stored.size()));
  const uint32_t scale_at = static_cast<uint32_t>(b.size());
  for (double v : {0.0001, 0.0001, 0.0}) f64(v);
  const uint32_t tie_at = static_cast<uint32_t>(b.size());
  for (double v : {0.0, 0.0, 0.0, 10.0, 50.0, 0.0}) f64(v);
  const uint32_t keys_at = static_cast<uint32_t>(b.size());
  for (uint16_t v : {1, 1, 0, 1, 2048, 0, 1, 4326}) u16(v);
  const uint32_t ifd = static_cast<uint32_t>(b.size());
  std::memcpy(b.data() + 4, &ifd, 4);
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const E entries[] = {{256, 4, 1, side},  {257, 4, 1, side}, {258, 3, 1, 8},   {259, 3, 1, compression},
                       {262, 3, 1, 1},     {277, 3, 1, 1},    {322, 4, 1, tile}, {323, 4, 1, tile},
                       {324, 4, n, n > 1 ? offsets_at : data_at},
                       {325, 4, n, n > 1 ? counts_at : static_cast<uint32_t>(stored.size())},
                       {33550, 12, 3, scale_at}, {33922, 12, 6, tie_at}, {34735, 3, 8, keys_at}};
  u16(static_cast<uint16_t>(std::size(entries)));
  for (const E& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    if (e.type == 3 && e.count == 1) {
      u16(static_cast<uint16_t>(e.value));
      u16(0);
    } else {
      u32(e.value);
    }
  }
  u32(0);
  return b;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

// A progressive JPEG of a 16 x 16 grey picture whose frame header then
// claims `side` x `side` pixels.
std::vector<uint8_t> lying_progressive_jpeg(uint16_t side) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(16, 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> j(mem, mem + size);
  std::free(mem);
  for (size_t i = 0; i + 9 < j.size(); ++i) {
    if (j[i] != 0xFF || j[i + 1] != 0xC2) continue;
    j[i + 5] = j[i + 7] = static_cast<uint8_t>(side >> 8);
    j[i + 6] = j[i + 8] = static_cast<uint8_t>(side & 0xFF);
    break;
  }
  return j;
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

struct ChildRead {
  bool finished = false;
  long grew_kb = -1;  // the peak resident memory the read added
  std::string outcome;
};

// Reads the bytes in a forked child under a generous address-space limit;
// the parent waits for it (a stuck child is killed after ten minutes).
ChildRead read_in_child(const std::vector<uint8_t>& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
    const long vm = status_kb("VmSize:");
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vm > 0 ? vm : 0) * 1024 + (rlim_t{1} << 30);
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {  // the peak starts again from here
      std::fputs("5", f);
      std::fclose(f);
    }
    const long before = status_kb("VmRSS:");
    auto r = tiff::read_bytes(bytes, "hostile");
    const long peak = status_kb("VmHWM:");
    std::string text = fmt::format("{}\n{}", peak - before, r ? std::string("read") : r.error().fmt());
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildRead out;
  std::string text;
  pollfd p{fds[0], POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, 600'000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (size_t nl = text.find('\n'); nl != std::string::npos) {
    out.grew_kb = std::atol(text.c_str());
    out.outcome = text.substr(nl + 1);
  }
  return out;
}

// Tiny files whose chunks claim gigabytes: JPEG tiles whose frame header
// claims 40000 x 40000 pixels, and thousands of tiles sharing one deflate
// stream of zeros. Each is refused for what it is, while the read stays
// small.
TEST(HostileTiff, TinyFilesClaimingHugeChunksAreRefusedSmall) {
  const auto zeros = deflated(std::vector<uint8_t>(4096 * 4096, 0));
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* error_part;
  } cases[] = {
      {"one JPEG tile claiming 40000 x 40000", shared_tile_tiff(256, 1, 7, lying_progressive_jpeg(40000)),
       "stream is 40000 x 40000 pixels where the chunk is 256 x 256"},
      {"16 JPEG tiles claiming 16000 x 16000", shared_tile_tiff(256, 4, 7, lying_progressive_jpeg(16000)),
       "stream is 16000 x 16000 pixels where the chunk is 256 x 256"},
      {"2401 tiles of one deflate stream", shared_tile_tiff(4096, 49, 8, zeros), "damaged or forged"},
      {"60025 tiles of one deflate stream", shared_tile_tiff(4096, 245, 8, zeros), "damaged or forged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_LT(c.bytes.size(), 600'000u);
    auto got = read_in_child(c.bytes);
    ASSERT_TRUE(got.finished);
    EXPECT_NE(got.outcome.find(c.error_part), std::string::npos) << got.outcome;
    EXPECT_EQ(got.outcome.rfind("GeoTIFF: ", 0), 0u) << got.outcome;
    EXPECT_GE(got.grew_kb, 0);
    EXPECT_LT(got.grew_kb, 200 * 1024);
  }
}

// Chunks that name the same stored bytes are honest when few: each is placed
// with the same cells, on one thread or many.
TEST(HostileTiff, TilesSharingStoredBytesReadAlike) {
  std::vector<uint8_t> tile(16 * 16);
  for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i % 251);
  const auto bytes = shared_tile_tiff(16, 5, 8, deflated(tile));
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    tiff::ReadOptions options;
    options.threads = threads;
    auto r = tiff::read(tiff::open_source(tiff::memory_reader(bytes)), "shared", options);
    ASSERT_TRUE(r) << r.error().fmt();
    ASSERT_EQ(r->width, 80u);
    for (uint32_t y = 0; y < 80; ++y)
      for (uint32_t x = 0; x < 80; ++x)
        ASSERT_EQ(r->bands[0].cells[y * 80 + x], static_cast<float>(tile[(y % 16) * 16 + x % 16])) << x << "," << y;
  }
}

}  // namespace raster_hostile_tiff_test
}  // namespace tolvane::data

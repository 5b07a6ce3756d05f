// LAZ point clouds: files made by the test compressor are first checked with
// laz-perf (an independent LAZ decoder, run under node), then read back by
// our decompressor and cloud reader; damaged streams and laszip records that
// can't be read get their refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "data/formats/las/cloud.hpp"
#include "data/formats/las/laz.hpp"
#include "data/laz_compress.hpp"

namespace {

namespace las = tolvane::data::las;
namespace fs = std::filesystem;
using tolvane::data::Point;
using tolvane::data::Value;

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

const uint16_t kBase[] = {20, 28, 26, 34};
constexpr double kOx = 390000, kOy = 5810000, kScale = 0.01;

// An airborne strip over Berlin in UTM 33N: scan lines across two flight
// lines (the second flown later, then the first resumed), pulses with one to
// four returns sharing a GPS time, ground, vegetation and roofs, RGB from an
// orthophoto (16-bit, some grey), extra bytes that change slowly.
std::string make_records(uint8_t format, uint16_t record_length, size_t count) {
  std::mt19937 rng(20261217);
  auto roll = [&](uint32_t n) { return static_cast<int32_t>(rng() % n); };
  std::string recs;
  int32_t x = static_cast<int32_t>((391000 - kOx) / kScale), y = static_cast<int32_t>((5820000 - kOy) / kScale);
  double t = 302'417.318'452;
  uint16_t source = 7;
  double resume_t = 0;
  int32_t resume_x = 0, resume_y = 0;
  uint8_t extra = 40;
  for (size_t i = 0; i < count;) {
    if (i == count / 3) {  // switch to flight line 8, an hour later
      resume_t = t, resume_x = x, resume_y = y;
      t += 3600.25, source = 8, y += 15000;
    } else if (i == 2 * count / 3) {  // back to line 7 where it stopped
      t = resume_t + 0.5, x = resume_x, y = resume_y, source = 7;
    }
    int returns = 1 + (roll(10) < 7 ? 0 : roll(4));
    int ground = 3000 + roll(400);  // 30 to 34 m
    int32_t scan = roll(41) - 20;
    for (int r = 1; r <= returns && i < count; ++r, ++i) {
      std::string rec(record_length, '\0');
      put<int32_t>(rec, 0, x + roll(7) - 3);
      put<int32_t>(rec, 4, y + roll(5) - 2);
      bool last = r == returns;
      int z = last ? ground + roll(20) : ground + 500 + roll(2000) - 200 * r;
      put<int32_t>(rec, 8, z);
      put<uint16_t>(rec, 12, static_cast<uint16_t>(last ? 300 + roll(1500) : 40 + roll(300)));
      rec[14] = static_cast<char>(r | (returns << 3) | ((i / 500) % 2 << 6) | (roll(200) == 0 ? 0x80 : 0));
      rec[15] = static_cast<char>(last ? (z > ground + 300 ? 6 : 2) : 5);
      rec[16] = static_cast<char>(static_cast<int8_t>(scan));
      rec[17] = static_cast<char>(roll(50) == 0 ? 1 : 0);
      put<uint16_t>(rec, 18, source);
      size_t at = 20;
      if (format == 1 || format == 3) {
        put<double>(rec, at, t);
        at += 8;
      }
      if (format == 2 || format == 3) {
        uint16_t rr = static_cast<uint16_t>(roll(256) << 8), gg = rr, bb = rr;
        if (roll(4) != 0) gg = static_cast<uint16_t>(roll(65536)), bb = static_cast<uint16_t>(roll(65536));
        put<uint16_t>(rec, at, rr), put<uint16_t>(rec, at + 2, gg), put<uint16_t>(rec, at + 4, bb);
        at += 6;
      }
      for (; at < record_length; ++at) rec[at] = static_cast<char>(extra + (at % 3));
      if (roll(20) == 0) extra = static_cast<uint8_t>(extra + roll(9) - 4);
      recs += rec;
    }
    x += 35 + roll(10);
    if (i % 400 < 4) y += 60, x -= 14000;
    t += roll(50) == 0 ? 0.001'3 : 0.000'01;
  }
  return recs;
}

struct LazFile {
  std::string bytes;
  uint32_t point_offset = 0;
};

LazFile laz_file(uint8_t format, uint16_t record_length, const std::string& records, uint32_t chunk_size) {
  auto items = laztest::items_for(format, record_length);
  std::string vlr(54, '\0');
  std::memcpy(vlr.data() + 2, "laszip encoded", 14);
  put<uint16_t>(vlr, 18, 22204);
  std::string params = laztest::laszip_record(items, chunk_size);
  put<uint16_t>(vlr, 20, static_cast<uint16_t>(params.size()));
  vlr += params;

  std::string s(227, '\0');
  std::memcpy(s.data(), "LASF", 4);
  s[24] = 1, s[25] = 2;
  put<uint16_t>(s, 94, 227);
  uint32_t offset = static_cast<uint32_t>(227 + vlr.size());
  put<uint32_t>(s, 96, offset);
  put<uint32_t>(s, 100, 1);
  s[104] = static_cast<char>(format | 0x80);
  put<uint16_t>(s, 105, record_length);
  size_t count = records.size() / record_length;
  put<uint32_t>(s, 107, static_cast<uint32_t>(count));
  for (size_t i = 0; i < 3; ++i) put<double>(s, 131 + 8 * i, kScale);
  put<double>(s, 155, kOx), put<double>(s, 163, kOy), put<double>(s, 171, 0.0);
  int32_t minx = INT32_MAX, maxx = INT32_MIN, miny = INT32_MAX, maxy = INT32_MIN;
  for (size_t i = 0; i < count; ++i) {
    int32_t px = get<int32_t>(records, i * record_length), py = get<int32_t>(records, i * record_length + 4);
    minx = std::min(minx, px), maxx = std::max(maxx, px), miny = std::min(miny, py), maxy = std::max(maxy, py);
  }
  put<double>(s, 179, maxx * kScale + kOx), put<double>(s, 187, minx * kScale + kOx);
  put<double>(s, 195, maxy * kScale + kOy), put<double>(s, 203, miny * kScale + kOy);
  put<double>(s, 211, 60.0), put<double>(s, 219, 20.0);
  s += vlr;
  s += laztest::compress_points(items, records, record_length, chunk_size, offset);
  return {s, offset};
}

fs::path scratch() {
  fs::path d = fs::temp_directory_path() / ("tolvane_laz_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

bool laz_perf_available() {
  const char* dir = std::getenv("LAZ_PERF_DIR");
  fs::path root = dir ? dir : "/opt/tolvane-test";
  return std::system("command -v node >/dev/null 2>&1") == 0 && fs::exists(root / "node_modules" / "laz-perf");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every record our decompressor yields, until the count or the first failure.
std::pair<std::string, std::string> decompress_all(const LazFile& f, uint16_t record_length, size_t count) {
  las::ReadAt read = [&f](uint64_t at, size_t n) -> std::expected<std::string, tolvane::data::DataError> {
    if (at >= f.bytes.size()) return std::string();
    return f.bytes.substr(at, n);
  };
  auto header_vlr = f.bytes.substr(227 + 54, f.point_offset - 227 - 54);
  auto params = las::parse_laz_params(header_vlr);
  if (!params) return {"", params.error()};
  auto dec = las::LazDecompressor::start(*params, record_length, read, f.point_offset, count);
  if (!dec) return {"", dec.error()};
  std::string out, rec(record_length, '\0');
  for (size_t i = 0; i < count; ++i) {
    auto ok = (*dec)->next(reinterpret_cast<uint8_t*>(rec.data()));
    if (!ok) return {out, ok.error()};
    out += rec;
  }
  return {out, ""};
}

struct Case {
  uint8_t format;
  uint16_t record_length;
  size_t count;
  uint32_t chunk_size;
};

TEST(Laz, IndependentDecoderAndOursGiveTheOriginalRecords) {
  const Case cases[] = {
      {0, 20, 3001, 1000},   // several chunks, the last one short
      {1, 28, 4500, 1500},   // GPS times across three flight-line switches
      {2, 26, 2000, 50000},  // one chunk
      {3, 34, 5321, 1000},   // the common airborne layout
      {3, 38, 2100, 700},    // with four extra bytes
      {1, 28, 7, 1},         // every point its own chunk
  };
  const bool reference = laz_perf_available();
  fs::path dir = scratch();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << int{c.format} << ", " << c.count << " points");
    std::string records = make_records(c.format, c.record_length, c.count);
    LazFile f = laz_file(c.format, c.record_length, records, c.chunk_size);

    if (reference) {
      fs::path in = dir / "cloud.laz", out = dir / "cloud.bin";
      std::ofstream(in, std::ios::binary) << f.bytes;
      std::string cmd = "node " TOLVANE_FIXTURES "/las/laz_perf_decode.js " + in.string() + " " + out.string();
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      std::string theirs = slurp(out);
      ASSERT_EQ(theirs.size(), records.size());
      for (size_t i = 0; i < c.count; ++i)
        ASSERT_EQ(theirs.substr(i * c.record_length, c.record_length),
                  records.substr(i * c.record_length, c.record_length))
            << "laz-perf differs at point " << i;
    }

    auto [ours, error] = decompress_all(f, c.record_length, c.count);
    ASSERT_EQ(error, "");
    for (size_t i = 0; i < c.count; ++i)
      ASSERT_EQ(ours.substr(i * c.record_length, c.record_length),
                records.substr(i * c.record_length, c.record_length))
          << "ours differs at point " << i;

    // The layer: every point, in order, with its fields.
    auto layer = las::read_whole_bytes(f.bytes, "Tiergarten", std::nullopt);
    ASSERT_TRUE(layer) << layer.error().fmt();
    const auto& ds = layer->dataset;
    ASSERT_EQ(ds.size(), c.count);
    const bool colour = c.format >= 2;
    uint16_t colour_max = 0;
    for (size_t i = 0; colour && i < c.count; ++i)
      for (int k = 0; k < 3; ++k)
        colour_max = std::max(colour_max, get<uint16_t>(records, i * c.record_length + (c.format == 2 ? 20 : 28) + 2 * k));
    for (size_t i = 0; i < c.count; i += 97) {
      size_t at = i * c.record_length;
      const auto& feat = ds.features()[i];
      auto p = std::get<Point>(*feat.geometry);
      EXPECT_DOUBLE_EQ(p.x, get<int32_t>(records, at) * kScale + kOx);
      EXPECT_DOUBLE_EQ(p.y, get<int32_t>(records, at + 4) * kScale + kOy);
      EXPECT_DOUBLE_EQ(std::get<double>(feat.attrs[0].v), get<int32_t>(records, at + 8) * kScale);
      EXPECT_EQ(feat.attrs[1], Value(int64_t{get<uint16_t>(records, at + 12)}));
      EXPECT_EQ(feat.attrs[2], Value(int64_t{records[at + 15] & 31}));
      EXPECT_EQ(feat.attrs[3], Value(int64_t{records[at + 14] & 7}));
      if (colour) {
        int shift = colour_max < 256 ? 0 : 8;
        EXPECT_EQ(feat.attrs[4],
                  Value(int64_t{get<uint16_t>(records, at + (c.format == 2 ? 20 : 28)) >> shift}));
      }
    }
  }
  fs::remove_all(dir);
  if (!reference) GTEST_SKIP() << "laz-perf (npm, under /opt/tolvane-test) or node is missing; checked our decoder only";
}

TEST(Laz, CutAndDamagedStreams) {
  std::string records = make_records(3, 34, 5000);
  LazFile f = laz_file(3, 34, records, 1000);

  // Cut in the third chunk: the points before the cut are all there.
  std::string cut = f.bytes.substr(0, f.point_offset + (f.bytes.size() - f.point_offset) / 2);
  auto part = las::read_cloud_bytes(cut, "cut", std::nullopt, true);
  ASSERT_TRUE(part) << part.error().fmt();
  size_t d = part->layer.dataset.size();
  EXPECT_GT(d, 2000u);
  EXPECT_LT(d, 3000u);
  EXPECT_EQ(part->layer.notes.back(),
            "cut: decompression stopped after " + std::to_string(d) + " of 5000 points (a damaged or cut-off file)");
  EXPECT_EQ(part->point_count, 5000u);
  EXPECT_EQ(std::get<double>(part->layer.dataset.features()[d - 1].attrs[0].v),
            get<int32_t>(records, (d - 1) * 34 + 8) * kScale);
  auto whole = las::read_whole_bytes(cut, "cut", std::nullopt);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().fmt(), "cut: could not read the whole cloud (" + std::to_string(d) +
                                     " of 5000 points; a damaged or cut-off file)");

  // No point at all, and not even the chunk table's place.
  auto none = las::read_cloud_bytes(f.bytes.substr(0, f.point_offset + 8 + 20), "none", std::nullopt, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fmt(),
            "not a readable LAS file (its compressed points couldn't be read (a damaged file, or one written with a "
            "LAZ variant Tarnwick doesn't read))");
  auto bare = las::read_cloud_bytes(f.bytes.substr(0, f.point_offset + 4), "bare", std::nullopt, true);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().fmt(), "LAZ: the compressed points end before they begin");

  // Damaged bytes anywhere in the chunks: a layer of what could be read, or
  // a refusal, never more points than the file has.
  std::mt19937 rng(7);
  for (int k = 0; k < 200; ++k) {
    std::string bad = f.bytes;
    size_t at = f.point_offset + 8 + rng() % (bad.size() - f.point_offset - 8);
    bad[at] = static_cast<char>(bad[at] ^ (1 + rng() % 255));
    auto r = las::read_cloud_bytes(bad, "bad", std::nullopt, true);
    if (r) {
      EXPECT_LE(r->layer.dataset.size(), 5000u);
    }
  }
}

TEST(Laz, LaszipRecordsThatCantBeRead) {
  std::string records = make_records(3, 34, 300);
  LazFile f = laz_file(3, 34, records, 100);
  const size_t p = 227 + 54;  // the laszip record's data
  struct Bad {
    size_t at;
    std::string bytes;
    std::string message;
  };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const Bad cases[] = {
      {p, u16(3), "LAZ: layered compression (point formats 6 to 10) isn't read by this build"},
      {p, u16(1), "LAZ: compression without chunks isn't read by this build"},
      {p + 2, u16(1), "LAZ: coder 1 isn't known"},
      {p + 12, u32(0), "LAZ: a chunk size of 0"},
      {p + 12, u32(0xFFFFFFFF), "LAZ: chunks of varying size aren't read by this build"},
      {p + 32, u16(2), "LAZ: the laszip items make 28-byte points, but the file's records are 34 bytes"},
      {p + 32, u16(900), "LAZ: the laszip record is too short"},
      {p + 34, u16(10), "LAZ: format 6 to 10 points aren't read by this build"},
      {p + 34 + 4, u16(1), "LAZ: item type 6 version 1 isn't read by this build"},
      {p + 34 + 6 * 2, u16(9), "LAZ: waveform points aren't read by this build"},
      {p + 34 + 6 * 2 + 2, u16(7), "LAZ: item type 8 has a size of 7 bytes"},
  };
  for (const auto& c : cases) {
    std::string bad = f.bytes;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    auto r = las::read_cloud_bytes(bad, "x", std::nullopt, true);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().fmt(), c.message);
  }
}

}  // namespace

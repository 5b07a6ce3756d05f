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
#include "data/io/import.hpp"
#include "data/las_fixture.hpp"
#include "data/laz_compress_layered.hpp"

namespace formats_laz_test {

namespace las = tolvane::data::las;
namespace fs = std::filesystem;
using tolvane::data::Point;
using tolvane::data::Value;

using lasfix::get;
using lasfix::put;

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

// A LAS 1.4 strip from a three-channel scanner over the Spree in UTM 33N:
// pulses alternate between the channels (each scanning its own line, with
// its own angle), one to five returns mostly and up to fifteen through
// trees, a few pulses with a missing return or stored last return first,
// classes above 31 (bathymetry), the overlap flag over the second flight
// line, edge-of-line flags at scan ends, a flight-line switch an hour later
// and back; user data never changes, so its layer is always left out, and
// the point source changes in some chunks only. Colour and near infrared
// are 16-bit; extra bytes hold a constant, a slow and a noisy value.
std::string make_records14(uint8_t format, uint16_t record_length, size_t count) {
  std::mt19937 rng(14);
  auto roll = [&](uint32_t n) { return static_cast<int32_t>(rng() % n); };
  std::string recs;
  int32_t x = static_cast<int32_t>((392500 - kOx) / kScale), y = static_cast<int32_t>((5819000 - kOy) / kScale);
  double t = 1.5e8 + 417.25;  // adjusted standard GPS time
  uint16_t source = 21;
  double resume_t = 0;
  int32_t resume_x = 0, resume_y = 0;
  uint8_t slow = 90;
  uint16_t nir = 20000;
  int line = 0;
  for (size_t i = 0, pulse = 0; i < count; ++pulse) {
    if (i >= count / 3 && line == 0) {
      resume_t = t, resume_x = x, resume_y = y, line = 1;
      t += 3600.125, source = 22, y += 25000;
    } else if (i >= 2 * count / 3 && line == 1) {
      t = resume_t + 0.25, x = resume_x, y = resume_y, source = 21, line = 2;
    }
    uint32_t channel = pulse % 3;
    if (roll(40) == 0) channel = (channel + 1) % 3;
    int returns = roll(150) == 0 ? 8 + roll(8) : 1 + (roll(10) < 6 ? 0 : roll(5));
    bool reversed = returns > 1 && roll(60) == 0;
    int skip = returns > 2 && roll(50) == 0 ? 2 + roll(returns - 2) : 0;  // this return is missing
    int ground = 3300 + roll(300);
    int32_t angle = (channel == 0 ? -1 : channel == 1 ? 1 : 0) * 2000 + roll(600) - 300;
    bool edge = std::abs(angle) > 2250;
    for (int k = 1; k <= returns && i < count; ++k) {
      int r = reversed ? returns + 1 - k : k;
      if (r == skip) continue;
      std::string rec(record_length, '\0');
      put<int32_t>(rec, 0, x + static_cast<int32_t>(channel) * 900 + roll(9) - 4);
      put<int32_t>(rec, 4, y + roll(7) - 3);
      bool last = r == returns;
      bool water = (x / 4000) % 5 == 0;
      int z = last ? ground + roll(30) : ground + 300 + roll(2500) - 150 * r;
      put<int32_t>(rec, 8, water && last ? ground - 400 - roll(300) : z);
      put<uint16_t>(rec, 12, static_cast<uint16_t>(last ? 800 + roll(3000) : 60 + roll(900)));
      rec[14] = static_cast<char>(r | (returns << 4));
      uint8_t flags = (line == 1 ? 0x08 : 0) | (roll(300) == 0 ? 0x01 : 0);  // overlap, synthetic
      rec[15] = static_cast<char>(flags | (channel << 4) | (((pulse / 7) % 2) << 6) | (edge ? 0x80 : 0));
      rec[16] = static_cast<char>(water && last ? 40 : last ? (z > ground + 250 ? 6 : 2) : 5);
      rec[17] = 0;
      put<int16_t>(rec, 18, static_cast<int16_t>(angle));
      put<uint16_t>(rec, 20, source);
      put<double>(rec, 22, t);
      size_t at = 30;
      if (format == 7 || format == 8) {
        auto grey = static_cast<uint16_t>(roll(256) * 257);
        uint16_t rr = grey, gg = grey, bb = grey;
        if (roll(3) != 0) rr = static_cast<uint16_t>(roll(65536)), gg = static_cast<uint16_t>(rr / 2 + roll(20000)),
                          bb = static_cast<uint16_t>(roll(40000));
        put<uint16_t>(rec, at, rr), put<uint16_t>(rec, at + 2, gg), put<uint16_t>(rec, at + 4, bb);
        at += 6;
      }
      if (format == 8) {
        if (roll(5) != 0) nir = static_cast<uint16_t>(nir + roll(2001) - 1000);
        put<uint16_t>(rec, at, nir);
        at += 2;
      }
      if (at < record_length) rec[at++] = 7;
      if (at < record_length) rec[at++] = static_cast<char>(slow);
      for (; at < record_length; ++at) rec[at] = static_cast<char>(roll(256));
      if (roll(30) == 0) slow = static_cast<uint8_t>(slow + roll(5) - 2);
      recs += rec;
      ++i;
    }
    x += 45 + roll(10);
    if (pulse % 500 == 499) y += 80, x -= 22000;
    t += roll(40) == 0 ? 0.0021 : 0.0000125;
  }
  return recs;
}

struct LazFile {
  std::string bytes;
  uint32_t point_offset = 0;
  size_t params_at = 0;  // the laszip record's data
};

// A LAZ file: LAS 1.2 for formats 0 to 3, LAS 1.4 compressed in layers for
// formats 6 to 8 (chunk_sizes: chunks of varying size).
LazFile laz_file(uint8_t format, uint16_t record_length, const std::string& records, uint32_t chunk_size,
                 const std::vector<uint32_t>& chunk_sizes = {}) {
  const bool layered = format >= 6;
  auto items = layered ? laztest::layered_items(format, record_length) : laztest::items_for(format, record_length);
  std::string params =
      laztest::laszip_record(items, chunk_sizes.empty() ? chunk_size : las::kVariableChunks, layered ? 3 : 2);
  std::string vlr = lasfix::vlr_bytes({{"laszip encoded", 22204, params}});
  lasfix::Header h;
  h.minor = layered ? 4 : 2;
  h.format = static_cast<uint8_t>(format | 0x80);
  h.record_length = record_length;
  h.count = records.size() / record_length;
  h.vlr_count = 1;
  h.vlr_size = static_cast<uint32_t>(vlr.size());
  h.scale = kScale, h.ox = kOx, h.oy = kOy;
  int32_t minx = INT32_MAX, maxx = INT32_MIN, miny = INT32_MAX, maxy = INT32_MIN;
  for (size_t i = 0; i < h.count; ++i) {
    int32_t px = get<int32_t>(records, i * record_length), py = get<int32_t>(records, i * record_length + 4);
    minx = std::min(minx, px), maxx = std::max(maxx, px), miny = std::min(miny, py), maxy = std::max(maxy, py);
  }
  h.max_x = maxx * kScale + kOx, h.min_x = minx * kScale + kOx;
  h.max_y = maxy * kScale + kOy, h.min_y = miny * kScale + kOy;
  h.max_z = 60.0, h.min_z = 20.0;
  uint32_t offset = h.point_offset();
  std::string s = lasfix::header(h) + vlr;
  s += layered ? laztest::compress_layered(items, records, record_length, chunk_size, offset, chunk_sizes)
               : laztest::compress_points(items, records, record_length, chunk_size, offset);
  return {s, offset, h.size() + size_t{54}};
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
  auto header_vlr = f.bytes.substr(f.params_at, f.point_offset - f.params_at);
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

// A point layout and how its points are cut into chunks (chunk_sizes: chunks
// of varying size).
struct LazLayout {
  uint8_t format;
  uint16_t record_length;
  size_t count;
  uint32_t chunk_size;
  std::vector<uint32_t> chunk_sizes = {};
};

// Formats 0 to 3 are compressed point by point, 6 to 8 in layers.
TEST(Laz, IndependentDecoderAndOursGiveTheOriginalRecords) {
  const LazLayout cases[] = {
      {0, 20, 3001, 1000},                     // several chunks, the last one short
      {1, 28, 4500, 1500},                     // GPS times across three flight-line switches
      {2, 26, 2000, 50000},                    // one chunk
      {3, 34, 5321, 1000},                     // the common airborne layout
      {3, 38, 2100, 700},                      // with four extra bytes
      {1, 28, 7, 1},                           // every point its own chunk
      {6, 30, 4100, 1000},                     // layered: several chunks, the last one short
      {7, 36, 3000, 50000},                    // one chunk with colour
      {8, 38, 5200, 1500},                     // colour and near infrared
      {8, 41, 2600, 900},                      // with three extra bytes
      {6, 33, 3000, 0, {1200, 1, 700, 1099}},  // chunks of varying size, one of a single point
      {7, 36, 5, 1},                           // every point its own chunk
  };
  const bool reference = laz_perf_available();
  fs::path dir = scratch();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << int{c.format} << ", " << c.count << " points");
    const bool layered = c.format >= 6;
    std::string records = layered ? make_records14(c.format, c.record_length, c.count)
                                  : make_records(c.format, c.record_length, c.count);
    LazFile f = laz_file(c.format, c.record_length, records, c.chunk_size, c.chunk_sizes);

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
    if (layered && c.chunk_size == 1000) {
      // The first chunk leaves out the user data (never set) and the point
      // source (one flight line so far); x/y and z are there.
      size_t sizes = f.point_offset + 8 + c.record_length + 4;
      EXPECT_GT(get<uint32_t>(f.bytes, sizes), 0u);
      EXPECT_GT(get<uint32_t>(f.bytes, sizes + 4), 0u);
      EXPECT_EQ(get<uint32_t>(f.bytes, sizes + 4 * 6), 0u);
      EXPECT_EQ(get<uint32_t>(f.bytes, sizes + 4 * 7), 0u);
    }

    // The layer: every point, in order, with its fields.
    auto layer = las::read_whole_bytes(f.bytes, layered ? "Spree" : "Tiergarten", std::nullopt);
    ASSERT_TRUE(layer) << layer.error().fmt();
    const auto& ds = layer->dataset;
    ASSERT_EQ(ds.size(), c.count);
    if (layered) {
      ASSERT_EQ(ds.fields.size(), c.format == 6 ? 4u : 7u);
      for (size_t i = 0; i < c.count; i += 89) {
        size_t at = i * c.record_length;
        const auto& feat = ds.features()[i];
        auto p = std::get<Point>(*feat.geometry);
        EXPECT_DOUBLE_EQ(p.x, get<int32_t>(records, at) * kScale + kOx);
        EXPECT_DOUBLE_EQ(std::get<double>(feat.attrs[0].v), get<int32_t>(records, at + 8) * kScale);
        EXPECT_EQ(feat.attrs[1], Value(int64_t{get<uint16_t>(records, at + 12)}));
        EXPECT_EQ(feat.attrs[2], Value(int64_t{static_cast<uint8_t>(records[at + 16])}));
        EXPECT_EQ(feat.attrs[3], Value(int64_t{records[at + 14] & 15}));
        if (c.format != 6) {
          EXPECT_EQ(feat.attrs[4], Value(int64_t{get<uint16_t>(records, at + 30) >> 8}));
        }
      }
    } else {
      const bool colour = c.format >= 2;
      uint16_t colour_max = 0;
      for (size_t i = 0; colour && i < c.count; ++i)
        for (int k = 0; k < 3; ++k)
          colour_max =
              std::max(colour_max, get<uint16_t>(records, i * c.record_length + (c.format == 2 ? 20 : 28) + 2 * k));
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
    if (c.format == 8 && c.record_length == 41) {
      // Through the import front door, from a file on disk.
      fs::path laz = dir / "Spree Ufer.laz";
      std::ofstream(laz, std::ios::binary) << f.bytes;
      auto imported = tolvane::data::io::read_vector_file(laz);
      ASSERT_TRUE(imported) << imported.error().fmt();
      EXPECT_EQ(imported->dataset.name, "Spree Ufer");
      EXPECT_EQ(imported->dataset.size(), c.count);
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
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  struct Bad {
    size_t at;
    std::string bytes;
    std::string message;
  };
  auto refuse = [](const LazFile& f, const std::vector<Bad>& cases) {
    for (const auto& c : cases) {
      std::string bad = f.bytes;
      bad.replace(c.at, c.bytes.size(), c.bytes);
      auto r = las::read_cloud_bytes(bad, "x", std::nullopt, true);
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().fmt(), c.message);
    }
  };

  LazFile f = laz_file(3, 34, make_records(3, 34, 300), 100);
  size_t p = f.params_at;
  refuse(f, {
      {p, u16(3), "LAZ: format 0 to 5 points aren't compressed in layers"},
      {p, u16(1), "LAZ: compression without chunks isn't read by this build"},
      {p + 2, u16(1), "LAZ: coder 1 isn't known"},
      {p + 12, u32(0), "LAZ: a chunk size of 0"},
      {p + 12, u32(0xFFFFFFFF), "LAZ: chunks of varying size aren't read by this build"},
      {p + 32, u16(2), "LAZ: the laszip items make 28-byte points, but the file's records are 34 bytes"},
      {p + 32, u16(900), "LAZ: the laszip record is too short"},
      {p + 34, u16(10), "LAZ: format 6 to 10 points are only read compressed in layers"},
      {p + 34 + 4, u16(1), "LAZ: item type 6 version 1 isn't read by this build"},
      {p + 34 + 6 * 2, u16(9), "LAZ: waveform points aren't read by this build"},
      {p + 34 + 6 * 2 + 2, u16(7), "LAZ: item type 8 has a size of 7 bytes"},
  });

  // Format 8 with two extra bytes: point, colour with near infrared, bytes.
  LazFile g = laz_file(8, 40, make_records14(8, 40, 300), 100);
  p = g.params_at;
  refuse(g, {
      {p + 34 + 4, u16(2), "LAZ: item type 10 version 2 isn't read by this build"},
      {p + 34 + 6, u16(13), "LAZ: waveform points aren't read by this build"},
      {p + 34 + 6 + 2, u16(6), "LAZ: item type 12 has a size of 6 bytes"},
      {p + 34 + 12, u16(0), "LAZ: type 0 points aren't read by this build"},
      {p + 34 + 12 + 2, u16(1990), "LAZ: 1990 extra bytes a point are more than this reader takes"},
      {p + 34 + 6, u16(10), "LAZ: the laszip items are out of order"},
  });
}

// Layered chunks cut off or damaged: the points before the damage are kept,
// a layer size no file could hold is damage (not an allocation), and no
// point is invented.
TEST(Laz, LayeredChunksCutAndDamaged) {
  const uint16_t len = 36;
  std::string records = make_records14(7, len, 5000);
  LazFile f = laz_file(7, len, records, 1000);

  std::string cut = f.bytes.substr(0, f.point_offset + (f.bytes.size() - f.point_offset) / 2);
  auto part = las::read_cloud_bytes(cut, "cut", std::nullopt, true);
  ASSERT_TRUE(part) << part.error().fmt();
  size_t d = part->layer.dataset.size();
  EXPECT_GT(d, 2000u);
  EXPECT_LT(d, 3000u);
  EXPECT_EQ(part->layer.notes.back(),
            "cut: decompression stopped after " + std::to_string(d) + " of 5000 points (a damaged or cut-off file)");
  for (size_t i : {size_t{0}, size_t{1999}, size_t{2000}, d - 1}) {
    const auto& a = part->layer.dataset.features()[i].attrs;
    EXPECT_EQ(std::get<double>(a[0].v), get<int32_t>(records, i * len + 8) * kScale) << i;
    EXPECT_EQ(a[1], Value(int64_t{get<uint16_t>(records, i * len + 12)})) << i;
  }

  // The first chunk's raw point, its count, then the sizes of its 10 layers.
  const size_t chunk = f.point_offset + 8, count_at = chunk + len, sizes_at = count_at + 4;
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  struct Bad {
    const char* what;
    size_t at;
    std::string bytes;
  };
  const Bad cases[] = {
      {"a layer of 4 GiB", sizes_at, u32(0xFFFFFFF0)},
      {"a time layer past the file's end", sizes_at + 4 * 8, u32(0x7FFFFFFF)},
      {"a count of 4 billion points", count_at, u32(0xFFFFFFFF)},
      {"a count above the chunk size", count_at, u32(1001)},
      {"no points", count_at, u32(0)},
      {"x and y missing", sizes_at, u32(0)},
      {"a layer too short to start", sizes_at + 4, u32(2)},
  };
  for (const auto& c : cases) {
    std::string bad = f.bytes;
    bad.replace(c.at, 4, c.bytes);
    auto r = las::read_cloud_bytes(bad, "bad", std::nullopt, true);
    ASSERT_TRUE(r) << c.what << ": " << r.error().fmt();
    // Only the raw first point stands.
    EXPECT_EQ(r->layer.dataset.size(), 1u) << c.what;
    EXPECT_EQ(r->layer.notes.back(), "bad: decompression stopped after 1 of 5000 points (a damaged or cut-off file)")
        << c.what;
  }

  // Nothing after the chunk table's place: refused.
  auto none = las::read_cloud_bytes(f.bytes.substr(0, chunk + len - 1), "none", std::nullopt, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fmt(),
            "not a readable LAS file (its compressed points couldn't be read (a damaged file, or one written with a "
            "LAZ variant Tarnwick doesn't read))");

  std::mt19937 rng(24);
  for (int k = 0; k < 200; ++k) {
    std::string bad = f.bytes;
    size_t at = chunk + rng() % (bad.size() - chunk);
    bad[at] = static_cast<char>(bad[at] ^ (1 + rng() % 255));
    auto r = las::read_cloud_bytes(bad, "bad", std::nullopt, true);
    if (r) {
      EXPECT_LE(r->layer.dataset.size(), 5000u);
    }
  }
}

}  // namespace formats_laz_test

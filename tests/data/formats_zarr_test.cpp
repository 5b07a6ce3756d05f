// Zarr stores: addresses, metadata of both formats, the codecs and shards,
// CF time, and slices read into rasters. Stores of format 2 are written by
// GDAL (gdal_translate and gdalmdimtranslate) and compared with the grids
// they were made from; format 3 stores and shards are built by hand here, and
// their values checked by hand.
#include <zlib.h>
#include <zstd.h>
#include <lz4.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/formats/zarr/chunks.hpp"
#include "data/formats/zarr/dimensions.hpp"
#include "data/formats/zarr/metadata.hpp"
#include "data/formats/zarr/series.hpp"
#include "data/formats/zarr/slice.hpp"
#include "data/formats/zarr/store.hpp"
#include "data/raster/open.hpp"
#include "raster_support.hpp"

namespace tolvane::data {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

void write_file(const std::string& path, const Bytes& b) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void write_text(const std::string& path, const std::string& s) { write_file(path, bytes_of(s)); }

zarr::Store store_of(std::vector<std::pair<std::string, std::string>> docs) {
  std::vector<zarr::Document> d;
  for (auto& [n, t] : docs) d.push_back({n, bytes_of(t)});
  auto s = zarr::read_metadata(d);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? *s : zarr::Store{};
}

std::string problem(const zarr::ZarrArray& a) { return zarr::codecs_problem(a.codecs).value_or(""); }

Bytes zlib_compress(const Bytes& in, bool gzip) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()) + 32);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes le_i16(std::initializer_list<int16_t> v) {
  Bytes out;
  for (int16_t x : v) {
    out.push_back(static_cast<uint8_t>(x & 0xff));
    out.push_back(static_cast<uint8_t>((x >> 8) & 0xff));
  }
  return out;
}

TEST(ZarrAddress, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    const char* variable;
    std::vector<std::pair<std::string, uint64_t>> sel;
  };
  const Case cases[] = {
      {"  temperature  ", "temperature", {}},
      {" temp[time=3, level = 0]] ", "temp", {{"time", 3}, {"level", 0}}},
      {"temp[time]", "temp", {}},
      {"temp[time=-1]", "temp", {}},
      {"temp[t=+7]", "temp", {{"t", 7}}},
      {"grp/été[zeit=2]", "grp/été", {{"zeit", 2}}},
  };
  for (const auto& c : cases) {
    auto a = zarr::parse_store_address(c.text);
    EXPECT_EQ(a.variable, c.variable) << c.text;
    EXPECT_EQ(a.selections, c.sel) << c.text;
  }
  std::string many = "v[";
  for (int i = 0; i < 40; ++i) many += fmt::format("{}d{}={}", i ? "," : "", i, i);
  EXPECT_EQ(zarr::parse_store_address(many + "]").selections.size(), 32u);
  auto a = zarr::parse_store_address("temp[time=3, level = 0]");
  EXPECT_EQ(zarr::store_address_text(a), "temp[time=3,level=0]");
  EXPECT_EQ(zarr::store_address_text(zarr::parse_store_address(zarr::store_address_text(a))), "temp[time=3,level=0]");
  EXPECT_EQ(zarr::store_address_text(zarr::parse_store_address("temp")), "temp");
}

TEST(ZarrMetadata, FormatTwoRules) {
  auto s = store_of({
      {"/temp/.zarray", R"({"shape":[10,20],"chunks":[5,10],"dtype":"<f4","fill_value":"NaN","order":"F",
                          "filters":[{"id":"shuffle","elementsize":0}],"compressor":{"id":"zlib","level":5},
                          "dimension_separator":"/"})"},
      {"temp/.zattrs", R"({"_ARRAY_DIMENSIONS":["lat",7,"lon"],"units":"K"})"},
      {"big/.zarray", R"({"shape":[3,4],"chunks":[3,4],"dtype":">i2","fill_value":18446744073709551615})"},
      {"u/.zarray", R"({"shape":[3,4],"chunks":[3,4],"dtype":"|u1","fill_value":255,"filters":[{"id":"shuffle","elementsize":64}],"compressor":{"id":"lzma"}})"},
      {"c8/.zarray", R"({"shape":[3,4],"chunks":[3,4],"dtype":"<c8","fill_value":"0x7f"})"},
      {"short/.zarray", R"({"shape":[10,20],"chunks":[5]})"},
      {"zero/.zarray", R"({"shape":[10,20],"chunks":[5,0],"dtype":"<f4"})"},
      {"neg/.zarray", R"({"shape":[-1,20],"chunks":[5,5],"dtype":"<f4"})"},
      {"frac/.zarray", R"({"shape":[1.5,20],"chunks":[5,5],"dtype":"<f4"})"},
      {"a/../b/.zarray", R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f4"})"},
      {"a//b/.zarray", R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f4"})"},
      {"c:/x/.zarray", R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f4"})"},
      {".zarray", R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f8"})"},
      {"broken/.zarray", R"({"shape":[2,2],)"},
  });
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].path, "");
  const auto* t = zarr::find_variable(s, "temp");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->version, 2);
  EXPECT_EQ(t->data_type.kind, zarr::ZarrDataType::Kind::Float);
  EXPECT_EQ(t->data_type.width, 4);
  EXPECT_TRUE(t->order_f);
  EXPECT_EQ(t->separator, '/');
  EXPECT_TRUE(std::isnan(*t->fill_number));
  ASSERT_EQ(t->codecs.size(), 2u);
  EXPECT_EQ(t->codecs[0].kind, zarr::ZarrCodec::Kind::Shuffle);
  EXPECT_EQ(t->codecs[0].element_size, 1);
  EXPECT_EQ(t->codecs[1].kind, zarr::ZarrCodec::Kind::Zlib);
  EXPECT_EQ(t->dimension_names, (std::vector<std::string>{"lat", "", "lon"}));
  const auto* big = zarr::find_variable(s, "big");
  EXPECT_FALSE(big->data_type.little_endian);
  EXPECT_EQ(big->data_type.kind, zarr::ZarrDataType::Kind::Signed);
  EXPECT_TRUE(big->fill_value.integer == static_cast<__int128>(18446744073709551615ull));
  const auto* u = zarr::find_variable(s, "u");
  EXPECT_EQ(u->codecs[0].element_size, 16);
  EXPECT_EQ(problem(*u), "the lzma codec isn't read");
  EXPECT_TRUE(u->fill_value.integer == 255);
  EXPECT_EQ(*u->fill_number, 255.0);
  const auto* c8 = zarr::find_variable(s, "c8");
  EXPECT_EQ(problem(*c8), "c8: its data type \"<c8\" isn't read");
  EXPECT_FALSE(c8->fill_number);

  // A document read as a file wins over its consolidated copy.
  auto z = store_of({{".zmetadata", R"({"metadata":{"x/.zarray":{"shape":[2,3],"chunks":[2,3],"dtype":"<u2"},
                                                 "x/.zattrs":{"units":"from zmetadata"}}})"},
                     {"x/.zattrs", R"({"units":"from file"})"}});
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(*zarr::text_attribute(z[0], "units"), "from file");

  std::vector<zarr::Document> groups{{".zgroup", bytes_of(R"({"zarr_format":2})")}};
  EXPECT_EQ(zarr::read_metadata(groups).error(), zarr::kNoArrays);
  EXPECT_EQ(zarr::read_metadata({}).error(), zarr::kNoArrays);
}

TEST(ZarrMetadata, FormatThreeRulesAndShardRefusals) {
  auto arr = [](std::string extra) {
    return R"({"node_type":"array","shape":[64,100],"data_type":"uint16",
               "chunk_grid":{"name":"regular","configuration":{"chunk_shape":[64,100]}})" +
           extra + "}";
  };
  auto shard = [](const char* inner, const char* index) {
    return fmt::format(R"(,"codecs":[{{"name":"sharding_indexed","configuration":{{"chunk_shape":{},
        "codecs":[{{"name":"bytes"}}],"index_codecs":{}}}}}])",
                       inner, index);
  };
  auto s = store_of({
      {"zarr.json", R"({"node_type":"group"})"},
      {"a/zarr.json", arr(R"(,"codecs":[{"name":"bytes","configuration":{"endian":"big"}},{"name":"zstd"}],
                          "chunk_key_encoding":{"name":"default","configuration":{"separator":"."}},
                          "dimension_names":["y","x"],"fill_value":0,"attributes":{"units":"m"})")},
      {"b/zarr.json", arr(R"(,"chunk_key_encoding":{"name":"v2"})")},
      {"c/zarr.json", arr("")},
      {"d/zarr.json", arr(shard("[32,32]", R"([{"name":"bytes"},{"name":"crc32c"}])"))},
      {"e/zarr.json", arr(shard("[32,50]", R"([{"name":"bytes"},{"name":"crc32c"}])"))},
      {"f/zarr.json", arr(shard("[32,50]", R"([{"name":"bytes"},{"name":"zstd"}])"))},
      {"g/zarr.json", arr(R"(,"codecs":[{"name":"sharding_indexed","configuration":{"chunk_shape":[32,50],"codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes"}]}},{"name":"crc32c"}])")},
      {"h/zarr.json", arr(R"(,"codecs":[{"name":"bytes"},{"name":"transpose"}])")},
      {"i/zarr.json", R"({"node_type":"array","shape":[4],"data_type":"Float32","chunk_grid":{"name":"rectilinear","configuration":{"chunk_shape":[4]}}})"},
      {"j/zarr.json", arr(R"(,"codecs":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"},{"name":"f"},{"name":"g"},{"name":"h"},{"name":"ninth"}])")},
  });
  ASSERT_EQ(s.size(), 10u);
  const auto* a = zarr::find_variable(s, "a");
  EXPECT_EQ(a->version, 3);
  EXPECT_EQ(a->key_prefix, "c.");
  EXPECT_EQ(a->separator, '.');
  EXPECT_FALSE(a->codecs[0].little_endian);
  EXPECT_EQ(a->dimension_names, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(problem(*a), "");
  const uint64_t g01[] = {0, 1};
  EXPECT_EQ(zarr::chunk_key(*a, g01), "a/c.0.1");
  const auto* b = zarr::find_variable(s, "b");
  EXPECT_EQ(zarr::chunk_key(*b, g01), "b/0.1");
  const auto* c = zarr::find_variable(s, "c");
  EXPECT_EQ(zarr::chunk_key(*c, g01), "c/c/0/1");
  EXPECT_EQ(problem(*zarr::find_variable(s, "d")), "d: its shards' chunks don't tile its shards");
  EXPECT_EQ(problem(*zarr::find_variable(s, "e")), "");
  EXPECT_EQ(problem(*zarr::find_variable(s, "f")), "f: its shards' index is encoded in a way that isn't read");
  EXPECT_EQ(problem(*zarr::find_variable(s, "g")), "g: only shards with nothing encoded after them are read");
  EXPECT_EQ(problem(*zarr::find_variable(s, "h")), "h: transposed chunks aren't read");
  const auto* i = zarr::find_variable(s, "i");
  EXPECT_EQ(problem(*i), "i: its data type \"Float32\" isn't read");
  EXPECT_EQ(i->codecs.size(), 2u);  // the type, then the grid
  const auto* j = zarr::find_variable(s, "j");
  EXPECT_EQ(j->codecs.size(), 8u);
  EXPECT_EQ(problem(*j), "j: the a codec isn't read");

  // Format 2 root array of a consolidated format 3 root, and the data types.
  struct T {
    const char* type;
    zarr::ZarrDataType::Kind kind;
    int width;
  };
  for (T t : {T{"uint16", zarr::ZarrDataType::Kind::Unsigned, 2}, T{"float16", zarr::ZarrDataType::Kind::Float, 2},
              T{"bool", zarr::ZarrDataType::Kind::Boolean, 1}, T{"int+64", zarr::ZarrDataType::Kind::Signed, 8}}) {
    auto one = store_of({{"zarr.json", fmt::format(R"({{"node_type":"array","shape":[2],"data_type":"{}",
        "chunk_grid":{{"name":"regular","configuration":{{"chunk_shape":[2]}}}}}})", t.type)}});
    ASSERT_EQ(one.size(), 1u) << t.type;
    EXPECT_EQ(one[0].path, "");
    EXPECT_EQ(one[0].data_type.kind, t.kind) << t.type;
    EXPECT_EQ(one[0].data_type.width, t.width) << t.type;
    EXPECT_EQ(problem(one[0]), "") << t.type;
  }
}

TEST(ZarrMetadata, ItemToNumber) {
  using K = zarr::ZarrDataType::Kind;
  struct Case {
    K kind;
    uint8_t width;
    bool le;
    Bytes bytes;
    double want;
  };
  const Case cases[] = {
      {K::Float, 2, true, {0x00, 0x3c}, 1.0},
      {K::Float, 2, true, {0x00, 0x7c}, std::numeric_limits<double>::infinity()},
      {K::Float, 2, true, {0x01, 0x00}, std::ldexp(1.0, -24)},
      {K::Signed, 2, true, {0xff, 0xff}, -1.0},
      {K::Unsigned, 2, true, {0xff, 0xff}, 65535.0},
      {K::Signed, 2, false, {0xfe, 0x0c}, -500.0},
      {K::Unsigned, 4, true, {0x01}, 1.0},  // missing bytes count as zeros
      {K::Boolean, 1, true, {0x01}, 1.0},
      {K::Float, 8, true, {0, 0, 0, 0, 0, 0x40, 0x8f, 0x40}, 1000.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zarr::item_to_number({c.kind, c.width, c.le}, c.bytes), c.want) << int(c.kind) << " " << int(c.width);
}

TEST(ZarrCodecs, StreamsAndTheirFaults) {
  const Bytes raw = le_i16({100, -200, 300, -400, 500, 600});
  const uint64_t shape[] = {6};
  zarr::ItemType item{2, zarr::ZarrDataType::Kind::Signed, true};
  using K = zarr::ZarrCodec::Kind;
  auto run = [&](K k, const Bytes& stored) {
    return zarr::decode_codecs({zarr::ZarrCodec::of(k)}, stored, shape, item, std::nullopt);
  };
  EXPECT_EQ(run(K::Zlib, zlib_compress(raw, false))->bytes, raw);
  EXPECT_EQ(run(K::Gzip, zlib_compress(raw, true))->bytes, raw);
  {
    Bytes z(ZSTD_compressBound(raw.size()));
    z.resize(ZSTD_compress(z.data(), z.size(), raw.data(), raw.size(), 3));
    EXPECT_EQ(run(K::Zstd, z)->bytes, raw);
    Bytes longer = raw;
    longer.insert(longer.end(), {1, 2, 3, 4});
    Bytes zl(ZSTD_compressBound(longer.size()));
    zl.resize(ZSTD_compress(zl.data(), zl.size(), longer.data(), longer.size(), 3));
    EXPECT_EQ(run(K::Zstd, zl)->bytes, raw);  // cut to the chunk's size
    EXPECT_TRUE(run(K::Zstd, bytes_of("not zstd")).error().starts_with("a zstd chunk: "));
  }
  {
    Bytes l(4 + LZ4_compressBound(static_cast<int>(raw.size())));
    l[0] = static_cast<uint8_t>(raw.size());
    int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(l.data() + 4),
                                 static_cast<int>(raw.size()), static_cast<int>(l.size() - 4));
    l.resize(4 + static_cast<size_t>(n));
    EXPECT_EQ(run(K::Lz4, l)->bytes, raw);
    EXPECT_EQ(run(K::Lz4, Bytes{1, 2}).error(), "a cut LZ4 chunk");
    Bytes big = l;
    big[0] = 200;
    EXPECT_EQ(run(K::Lz4, big).error(), "an LZ4 chunk larger than its array's chunks");
  }
  // A zlib stream one byte longer than the chunk.
  Bytes longer = raw;
  longer.push_back(7);
  EXPECT_EQ(run(K::Zlib, zlib_compress(longer, false)).error(), "a chunk doesn't inflate");
  EXPECT_EQ(run(K::Gzip, Bytes{0x1f, 0x8b}).error(), "a chunk isn't gzip");
  EXPECT_EQ(run(K::Gzip, Bytes{0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 0, 'a', 'b'}).error(), "a cut gzip header");
  // Uncompressed: a byte short fails, extra bytes are cut.
  Bytes shortb(raw.begin(), raw.end() - 1);
  EXPECT_EQ(zarr::decode_codecs({}, shortb, shape, item, std::nullopt).error(), "a chunk holds 11 bytes, not 12");
  Bytes extra = raw;
  extra.push_back(9);
  EXPECT_EQ(zarr::decode_codecs({}, extra, shape, item, std::nullopt)->bytes, raw);
  // A damaged checksum is not verified.
  Bytes with_crc = raw;
  with_crc.insert(with_crc.end(), {0xde, 0xad, 0xbe, 0xef});
  EXPECT_EQ(run(K::Crc32c, with_crc)->bytes, raw);
}

Bytes blosc_header(uint8_t version, uint8_t flags, uint8_t typesize, uint32_t n, uint32_t block) {
  Bytes h{version, 1, flags, typesize};
  for (uint32_t v : {n, block, uint32_t{0}})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return h;
}

TEST(ZarrCodecs, BloscFramesShufflesAndShards) {
  // Stored without compression (flag 2).
  Bytes frame = blosc_header(2, 2, 2, 4, 4);
  frame.insert(frame.end(), {1, 2, 3, 4});
  EXPECT_EQ(*zarr::blosc_decompress(frame, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(zarr::blosc_decompress(Bytes(15, 0), 4).error(), "a cut blosc chunk");
  // One block, one split stored as is but shuffled by bytes (flag 1): 4 int16 items.
  Bytes shuffled = blosc_header(2, 1 | (1 << 5), 2, 8, 8);
  for (uint8_t v : {16, 0, 0, 0}) shuffled.push_back(v);  // block 0 starts at byte 20
  for (uint8_t v : {8, 0, 0, 0}) shuffled.push_back(v);   // its split holds 8 bytes, as stored
  for (uint8_t v : {1, 3, 5, 7, 0, 0, 0, 0}) shuffled.push_back(v);
  shuffled[16] = 20;
  EXPECT_EQ(*zarr::blosc_decompress(shuffled, 8), (Bytes{1, 0, 3, 0, 5, 0, 7, 0}));
  Bytes special = shuffled;
  special[20] = 0xff, special[21] = 0xff, special[22] = 0xff, special[23] = 0xff;
  EXPECT_EQ(zarr::blosc_decompress(special, 8).error(), "a blosc stream of special values isn't read");
  Bytes blosclz = shuffled;
  blosclz[2] = 1;  // compressor 0, and a split whose size differs from the block
  blosclz[20] = 7;
  blosclz.pop_back();
  EXPECT_EQ(zarr::blosc_decompress(blosclz, 8).error(), "blosc's own codec (blosclz) isn't read: use LZ4, zlib or zstd");
  EXPECT_EQ(zarr::blosc_decompress(blosc_header(2, 0, 1, 100, 100), 10).error(), "a blosc chunk larger than its array's chunks");

  EXPECT_EQ(zarr::unshuffle_bytes(Bytes{1, 3, 5, 0, 0, 0, 9}, 2), (Bytes{1, 0, 3, 0, 5, 0, 9}));
  // Bit shuffling: version 2 with 12 elements leaves the bytes alone; version 3 unshuffles 8.
  Bytes twelve(12);
  for (int i = 0; i < 12; ++i) twelve[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(zarr::unshuffle_bits(twelve, 1, 2), twelve);
  Bytes planes(8, 0);
  planes[0] = 0xff;  // bit 0 of all 8 elements
  Bytes in3 = planes;
  in3.insert(in3.end(), {0xaa, 0xbb, 0xcc, 0xdd});
  Bytes want(8, 1);
  want.insert(want.end(), {0xaa, 0xbb, 0xcc, 0xdd});
  EXPECT_EQ(zarr::unshuffle_bits(in3, 1, 3), want);

  // A 4 x 4 shard of 2 x 2 inner chunks, index at the end; one inner chunk
  // missing keeps the fill, another stored with gzip.
  auto meta = store_of({{"s/zarr.json", R"({"node_type":"array","shape":[4,4],"data_type":"int16","fill_value":-9,
      "chunk_grid":{"name":"regular","configuration":{"chunk_shape":[4,4]}},
      "codecs":[{"name":"sharding_indexed","configuration":{"chunk_shape":[2,2],
        "codecs":[{"name":"bytes","configuration":{"endian":"little"}},{"name":"gzip"}],
        "index_codecs":[{"name":"bytes"},{"name":"crc32c"}],"index_location":"end"}}]})"}});
  ASSERT_EQ(meta.size(), 1u);
  Bytes shard;
  std::vector<std::pair<uint64_t, uint64_t>> index;
  const std::vector<Bytes> inner = {zlib_compress(le_i16({1, 2, 5, 6}), true), {}, zlib_compress(le_i16({9, 10, 13, 14}), true),
                                    zlib_compress(le_i16({11, 12, 15, 16}), true)};
  for (const auto& b : inner) {
    if (b.empty()) {
      index.emplace_back(UINT64_MAX, UINT64_MAX);
      continue;
    }
    index.emplace_back(shard.size(), b.size());
    shard.insert(shard.end(), b.begin(), b.end());
  }
  for (auto [o, l] : index)
    for (uint64_t v : {o, l})
      for (int i = 0; i < 8; ++i) shard.push_back(static_cast<uint8_t>(v >> (8 * i)));
  shard.insert(shard.end(), {0, 0, 0, 0});
  auto d = zarr::chunk_values(meta[0], shard);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, (std::vector<double>{1, 2, -9, -9, 5, 6, -9, -9, 9, 10, 11, 12, 13, 14, 15, 16}));
  Bytes outside = shard;
  outside[outside.size() - 4 - 64] = 0xf0;  // the first entry's offset points past the end
  EXPECT_EQ(zarr::decode_chunk(meta[0], outside).error(), "s: a shard's chunk lies outside it");
  Bytes all_missing(64 + 4, 0xff);
  auto empty = zarr::chunk_values(meta[0], all_missing);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, std::vector<double>(16, -9));
}

TEST(ZarrAxis, OneDimensionalArraysAndTheirLimits) {
  zarr::ZarrArray a;
  a.path = "lat";
  a.shape = {10};
  a.chunks = {4};
  a.data_type = {zarr::ZarrDataType::Kind::Float, 8, true};
  zarr::ChunkMap m;
  for (uint64_t k = 0; k < 2; ++k) {
    Bytes b;
    for (int i = 0; i < 4; ++i) {
      double v = 40.5 + static_cast<double>(k * 4 + i);
      uint8_t raw[8];
      std::memcpy(raw, &v, 8);
      b.insert(b.end(), raw, raw + 8);
    }
    m[fmt::format("lat/{}", k)] = b;
  }
  auto v = zarr::read_axis_values(a, m);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 10u);
  EXPECT_EQ((*v)[7], 47.5);
  EXPECT_TRUE(std::isnan((*v)[8]) && std::isnan((*v)[9]));
  a.shape = {4'000'001};
  EXPECT_EQ(zarr::read_axis_values(a, m).error(), "lat is too long");
}

TEST(ZarrTime, CfUnitsCalendarsAndLabels) {
  auto coord = [](const char* units, const char* calendar = nullptr) {
    zarr::ZarrArray a;
    a.path = "time";
    a.shape = {1};
    a.chunks = {1};
    json attrs = {{"units", units}};
    if (calendar) attrs["calendar"] = calendar;
    a.attributes = attrs;
    return a;
  };
  EXPECT_EQ(*zarr::cf_time(coord("days since 2001-01-01"), 31), 980'985'600'000.0);
  EXPECT_EQ(*zarr::cf_time(coord("hours since 1970-01-01 00:00:00"), 1.5), 5'400'000.0);
  EXPECT_EQ(*zarr::cf_time(coord("seconds since 1970-01-01T00:00:00Z"), -1), -1000.0);
  EXPECT_FALSE(zarr::cf_time(coord("months since 2000-01-01"), 3));
  EXPECT_EQ(zarr::value_label(coord("months since 2000-01-01"), 3), "3 months since 2000-01-01");
  const double day = 86'400'000.0;
  EXPECT_EQ(*zarr::cf_time(coord("days since 2001-01-01", "noleap"), 365), zarr::days_from_civil(2002, 1, 1) * day);
  EXPECT_EQ(*zarr::cf_time(coord("days since 2001-01-01", "noleap"), 59), zarr::days_from_civil(2001, 3, 1) * day);
  EXPECT_EQ(*zarr::cf_time(coord("days since 2000-01-01", "360_day"), 180), (zarr::days_from_civil(2000, 1, 1) + 183) * day);
  EXPECT_EQ(*zarr::cf_time(coord("days since 2000-02-31"), 0), zarr::days_from_civil(2000, 3, 2) * day);
  EXPECT_FALSE(zarr::cf_time(coord("days since T12:00"), 0));
  EXPECT_FALSE(zarr::cf_time(coord("days since 2000-01-01", "julian"), 0));
  EXPECT_EQ(zarr::value_label(coord("hours since 2020-01-01"), 36), "2020-01-02 12:00");
  EXPECT_EQ(zarr::value_label(coord("hours since 2020-01-01"), 48), "2020-01-03");
  EXPECT_EQ(zarr::value_label(coord("days since 2000-01-01", "360_day"), 180), "2000-07-01");
  EXPECT_EQ(zarr::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(zarr::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(zarr::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(zarr::days_from_civil(1600, 2, 29), -135081);
}

// Series along time at one cell: daily values in yearly chunks of a
// (time, lat, lon) variable, packed, with a fill value.
TEST(ZarrSeries, PlansChunksAndReadsValues) {
  auto s = store_of({
      {"tas/.zarray", R"({"shape":[100,3,4],"chunks":[10,3,4],"dtype":"<i2","fill_value":-9999,"compressor":null})"},
      {"tas/.zattrs", R"({"_ARRAY_DIMENSIONS":["time","lat","lon"],"scale_factor":0.1})"},
      {"daily/.zarray", R"({"shape":[6000,2,2],"chunks":[1,2,2],"dtype":"<f4"})"},
      {"daily/.zattrs", R"({"_ARRAY_DIMENSIONS":["time","y","x"]})"},
      {"yearly/.zarray", R"({"shape":[6000,2,2],"chunks":[365,2,2],"dtype":"<f4"})"},
      {"yearly/.zattrs", R"({"_ARRAY_DIMENSIONS":["time","y","x"]})"},
  });
  const zarr::ZarrAddress tas{"tas", {}};
  EXPECT_EQ(zarr::plan_series(s, tas, "time", 95, 10, 0, 0).error(), "time has 100 steps; 95 to 105 is past them");
  EXPECT_EQ(zarr::plan_series(s, tas, "time", 95, 0, 0, 0).error(), "time has 100 steps; 95 to 95 is past them");
  EXPECT_EQ(zarr::plan_series(s, tas, "lat", 0, 1, 0, 0).error(), "tas has no dimension lat");
  EXPECT_EQ(zarr::plan_series(s, tas, "time", 0, 1, 3, 0).error(), "the cell is outside the grid");
  EXPECT_EQ(zarr::plan_series(s, {"daily", {}}, "time", 0, 5000, 0, 0).error(),
            "5000 steps of daily need 5000 chunks, more than 4096: take a shorter period");
  auto yearly = zarr::plan_series(s, {"yearly", {}}, "time", 100, 5000, 1, 1);
  ASSERT_TRUE(yearly) << yearly.error();
  EXPECT_EQ(yearly->keys.size(), 14u);  // chunks 0 (from day 100) to 13 (day 5099)
  EXPECT_EQ(yearly->keys.front(), "yearly/0.0.0");

  auto plan = zarr::plan_series(s, tas, "time", 5, 20, 2, 1);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->keys, (std::vector<std::string>{"tas/0.0.0", "tas/1.0.0", "tas/2.0.0"}));
  zarr::ChunkMap m;
  for (int k : {0, 2}) {  // chunk 1 (steps 10 to 19) is missing
    std::vector<int16_t> v;
    for (int t = 0; t < 10; ++t)
      for (int cell = 0; cell < 12; ++cell) v.push_back(static_cast<int16_t>(cell == 9 ? 100 * k + t + 23 : 0));
    if (k == 0) v[9] = -9999;  // step 0 at cell (2, 1)
    Bytes b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    m[fmt::format("tas/{}.0.0", k)] = b;
  }
  auto values = zarr::series_values(s, *plan, m);
  ASSERT_TRUE(values) << values.error();
  ASSERT_EQ(values->size(), 20u);
  EXPECT_DOUBLE_EQ((*values)[0], 0.1 * 28);  // step 5 of chunk 0
  for (int i = 5; i < 15; ++i) EXPECT_TRUE(std::isnan((*values)[i])) << i;
  EXPECT_DOUBLE_EQ((*values)[15], 0.1 * 223);  // step 20, chunk 2 holds 200 + t + 23
  EXPECT_TRUE(std::isnan(zarr::series_values(s, *zarr::plan_series(s, tas, "time", 0, 1, 2, 1), m)->at(0)));

  // In format 3 a chunk left out holds the fill value (7, scaled by 0.5).
  auto s3 = store_of({{"zarr.json", R"({"zarr_format":3,"node_type":"group"})"},
                      {"t3/zarr.json", R"({"zarr_format":3,"node_type":"array","shape":[20,1,1],"data_type":"int16",
                          "chunk_grid":{"name":"regular","configuration":{"chunk_shape":[10,1,1]}},
                          "chunk_key_encoding":{"name":"default"},"codecs":[{"name":"bytes","configuration":{"endian":"little"}}],
                          "fill_value":7,"dimension_names":["time","y","x"],"attributes":{"scale_factor":0.5}})"}});
  auto p3 = zarr::plan_series(s3, {"t3", {}}, "time", 0, 20, 0, 0);
  ASSERT_TRUE(p3) << p3.error();
  ASSERT_EQ(p3->keys.size(), 2u);
  zarr::ChunkMap m3;
  m3[p3->keys[0]] = le_i16({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  auto v3 = zarr::series_values(s3, *p3, m3);
  ASSERT_TRUE(v3) << v3.error();
  ASSERT_EQ(v3->size(), 20u);
  EXPECT_EQ((*v3)[9], 0.5);
  EXPECT_EQ((*v3)[10], 3.5);
  EXPECT_EQ((*v3)[19], 3.5);
}

TEST(ZarrSeries, CellUnderAPoint) {
  auto s = store_of({
      {"sst/.zarray", R"({"shape":[4,360],"chunks":[4,360],"dtype":"<f4"})"},
      {"sst/.zattrs", R"({"_ARRAY_DIMENSIONS":["lat","lon"]})"},
      {"lat/.zarray", R"({"shape":[4],"chunks":[4],"dtype":"<f8"})"},
      {"lat/.zattrs", R"({"units":"degrees_north"})"},
      {"lon/.zarray", R"({"shape":[360],"chunks":[360],"dtype":"<f8"})"},
      {"lon/.zattrs", R"({"units":"degrees_east"})"},
  });
  EXPECT_EQ(zarr::coordinate_keys(s, "sst"), (std::vector<std::string>{"lat/0", "lon/0"}));
  EXPECT_TRUE(zarr::has_geographic_axes(s, "sst"));
  zarr::ChunkMap m;
  std::vector<double> lat{60, 20, -20, -60}, lon;  // north to south
  for (int i = 0; i < 360; ++i) lon.push_back(i + 0.5);
  auto put = [&](const char* key, const std::vector<double>& v) {
    Bytes b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    m[key] = b;
  };
  put("lat/0", lat);
  put("lon/0", lon);
  auto c = zarr::cell_at_point(s, "sst", m, -10, 79.9);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->inside);
  EXPECT_EQ(c->row, 0u);
  EXPECT_EQ(c->column, 350u);
  auto out = zarr::cell_at_point(s, "sst", m, 10, -85);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->inside);
}

TEST(ZarrDimensions, SpatialPairsAndCoordinates) {
  auto named = [](std::vector<std::string> names) {
    zarr::ZarrArray a;
    a.shape.assign(names.size(), 4);
    a.chunks = a.shape;
    a.dimension_names = std::move(names);
    return a;
  };
  using P = std::pair<size_t, size_t>;
  EXPECT_EQ(zarr::spatial_dimensions(named({"time", "lat", "lon"})), (P{1, 2}));
  EXPECT_EQ(zarr::spatial_dimensions(named({"y", "x", "band"})), (P{0, 1}));
  EXPECT_EQ(zarr::spatial_dimensions(named({"a", "b", "c"})), (P{1, 2}));
  EXPECT_EQ(zarr::spatial_dimensions(named({"lat", "lat"})), (P{0, 1}));
  EXPECT_EQ(zarr::labels_or_indexes(named({"", "x"})), (std::vector<std::string>{"dim_0", "x"}));
  auto s = store_of({{"g/temp/.zarray", R"({"shape":[4,4,4],"chunks":[4,4,4],"dtype":"<f4"})"},
                     {"g/temp/.zattrs", R"({"_ARRAY_DIMENSIONS":["time","lat","lon"]})"},
                     {"time/.zarray", R"({"shape":[4],"chunks":[4],"dtype":"<f8"})"},
                     {"g/time/.zarray", R"({"shape":[4],"chunks":[4],"dtype":"<f8"})"},
                     {"lat/.zarray", R"({"shape":[4,4],"chunks":[4,4],"dtype":"<f8"})"}});
  const auto* temp = zarr::find_variable(s, "temp");
  ASSERT_TRUE(temp);
  EXPECT_EQ(zarr::coordinate_array(s, *temp, "time")->path, "g/time");
  EXPECT_EQ(zarr::coordinate_array(s, *temp, "lat"), nullptr);  // two dimensions: never a coordinate
  EXPECT_EQ(zarr::variable_dimensions(s, "g/temp"), (std::vector<std::string>{"g/time/0"}));
}

// A DEM of 37 x 23 cells over the Alps (0.05 degrees), with one no-data cell,
// as an ESRI ASCII grid that gdal_translate turns into Zarr stores.
struct Dem {
  static constexpr int w = 37, h = 23;
  std::vector<int> cells;
  Dem() {
    cells.resize(w * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) cells[r * w + c] = 400 + 37 * c - 23 * r + (r * c) % 11;
    cells[5 * w + 9] = -9999;
  }
  std::string write(const testing::ScratchDir& dir) const {
    std::string p = dir.at("dem.asc");
    std::ofstream o(p);
    o << "ncols " << w << "\nnrows " << h << "\nxllcorner 6.5\nyllcorner 45.25\ncellsize 0.05\nNODATA_value -9999\n";
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) o << cells[r * w + c] << (c + 1 < w ? " " : "\n");
    }
    return p;
  }
};

TEST(ZarrSlices, GdalStoresWithEveryCompressorMatchTheirSource) {
  if (!testing::have_gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  testing::ScratchDir dir("tolvane_zarr_gdal_");
  Dem dem;
  const std::string asc = dem.write(dir);
  struct Case {
    const char* options;
    const char* error;  // empty when the store reads
  };
  const Case cases[] = {
      {"-co COMPRESS=NONE", ""},
      {"-co COMPRESS=BLOSC -co BLOSC_CNAME=lz4", ""},
      {"-co COMPRESS=BLOSC -co BLOSC_CNAME=zstd -co BLOSC_SHUFFLE=BIT", ""},
      {"-co COMPRESS=BLOSC -co BLOSC_CNAME=zlib", ""},
      {"-co COMPRESS=BLOSC -co BLOSC_CNAME=blosclz", "dem4: blosc's own codec (blosclz) isn't read: use LZ4, zlib or zstd"},
      {"-co COMPRESS=ZLIB", ""},
      {"-co COMPRESS=GZIP", ""},
      {"-co COMPRESS=ZSTD", ""},
      {"-co COMPRESS=LZ4", ""},
      {"-co COMPRESS=ZLIB -co CHUNK_MEMORY_LAYOUT=F", ""},
      {"-co COMPRESS=NONE -co DIM_SEPARATOR=/", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string store = dir.at(fmt::format("dem{}.zarr", n++));
    int status = 0;
    testing::run(fmt::format("gdal_translate -q -of Zarr -ot Int16 -a_srs EPSG:4326 -co BLOCKSIZE=10,16 {} '{}' '{}'",
                             c.options, asc, store),
                 &status);
    ASSERT_EQ(status, 0) << c.options;
    ASSERT_TRUE(zarr::is_store_folder(store));
    auto r = raster::open_source(store, std::nullopt, std::string("EPSG:4326"));
    if (*c.error) {
      ASSERT_FALSE(r) << c.options;
      EXPECT_EQ(r.error().fmt(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.options << ": " << r.error().fmt();
    EXPECT_EQ(r->width, 37u);
    EXPECT_EQ(r->height, 23u);
    EXPECT_EQ(r->name, fmt::format("dem{0} dem{0}", n - 1));  // GDAL names the array after the store
    EXPECT_NEAR(r->origin_x, 6.5, 1e-9);
    EXPECT_NEAR(r->origin_y, 45.25 + 23 * 0.05, 1e-9);
    EXPECT_NEAR(r->cell_width, 0.05, 1e-12);
    EXPECT_NEAR(r->cell_height, -0.05, 1e-12);
    EXPECT_EQ(r->data_type, "Int16");
    const auto& cells = r->bands.at(0).cells;
    for (int i = 0; i < Dem::w * Dem::h; ++i) {
      if (dem.cells[i] == -9999) EXPECT_TRUE(std::isnan(cells[i])) << c.options;
      else ASSERT_EQ(cells[i], static_cast<float>(dem.cells[i])) << c.options << " cell " << i;
    }
  }
  // Without a coordinate system given, the store's own "_CRS" attribute places it.
  auto r = raster::open_with_sidecars(dir.at("dem0.zarr"));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->crs, Crs::wgs84());
  EXPECT_NEAR(r->origin_x, 6.5, 1e-9);
}

// GDAL keeps a store's coordinate system in its "_CRS" attribute (an EPSG
// address, WKT and PROJJSON): the store is placed where gdalinfo places the
// GeoTIFF it was made from.
TEST(ZarrSlices, GdalCrsAttributePlacesTheStore) {
  if (!testing::have_gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  testing::ScratchDir dir("tolvane_zarr_crs_");
  const char* systems[] = {"EPSG:32633", "EPSG:3035", "ESRI:54012", "ESRI:54042"};
  int n = 0;
  for (const char* srs : systems) {
    SCOPED_TRACE(srs);
    const std::string tif = dir.at(fmt::format("g{}.tif", n)), store = dir.at(fmt::format("g{}.zarr", n));
    ++n;
    int status = 0;
    testing::run(fmt::format("gdal_create -q -of GTiff -outsize 12 8 -bands 1 -burn 3 -ot Int16 -a_srs {} "
                             "-a_ullr 460000 5900000 520000 5860000 '{}'",
                             srs, tif),
                 &status);
    ASSERT_EQ(status, 0);
    testing::run(fmt::format("gdal_translate -q -of Zarr '{}' '{}'", tif, store), &status);
    ASSERT_EQ(status, 0);
    auto r = raster::open_with_sidecars(store);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_FALSE(r->is_geographic());
    auto info = testing::gdalinfo_json(tif);
    double west = 1e9, east = -1e9, south = 1e9, north = -1e9;
    for (const auto& pt : info["wgs84Extent"]["coordinates"][0]) {
      west = std::min(west, pt[0].get<double>());
      east = std::max(east, pt[0].get<double>());
      south = std::min(south, pt[1].get<double>());
      north = std::max(north, pt[1].get<double>());
    }
    EXPECT_NEAR(r->bounds[0], west, 1e-3);
    EXPECT_NEAR(r->bounds[1], south, 1e-3);
    EXPECT_NEAR(r->bounds[2], east, 1e-3);
    EXPECT_NEAR(r->bounds[3], north, 1e-3);
  }
}

// A CF store as climate tools write it: time, lat (south to north), lon,
// a packed Int16 variable with a fill value.
const char* kClimateVrt = R"(<VRTDataset><Group name="/">
  <Dimension name="time" type="TEMPORAL" size="3" indexingVariable="time"/>
  <Dimension name="lat" type="HORIZONTAL_Y" size="2" indexingVariable="lat"/>
  <Dimension name="lon" type="HORIZONTAL_X" size="4" indexingVariable="lon"/>
  <Array name="time"><DataType>Float64</DataType><DimensionRef ref="time"/><InlineValues>0 31 59</InlineValues>
    <Attribute name="units"><DataType>String</DataType><Value>days since 2001-01-01</Value></Attribute>
    <Attribute name="calendar"><DataType>String</DataType><Value>standard</Value></Attribute></Array>
  <Array name="lat"><DataType>Float64</DataType><DimensionRef ref="lat"/><InlineValues>45.5 46.5</InlineValues>
    <Attribute name="units"><DataType>String</DataType><Value>degrees_north</Value></Attribute></Array>
  <Array name="lon"><DataType>Float64</DataType><DimensionRef ref="lon"/><InlineValues>5.5 6.5 7.5 8.5</InlineValues>
    <Attribute name="units"><DataType>String</DataType><Value>degrees_east</Value></Attribute></Array>
  <Array name="t2m"><DataType>Int16</DataType><DimensionRef ref="time"/><DimensionRef ref="lat"/><DimensionRef ref="lon"/>
    <NoDataValue>-32768</NoDataValue>
    <InlineValues>1 2 3 4 5 6 7 -32768 11 12 13 14 15 16 17 18 21 22 23 24 25 26 27 28</InlineValues></Array>
</Group></VRTDataset>)";

std::string climate_store(const testing::ScratchDir& dir) {
  std::ofstream(dir.at("climate.vrt")) << kClimateVrt;
  const std::string store = dir.at("climate.zarr");
  int status = 0;
  testing::run(fmt::format("gdalmdimtranslate -q -of Zarr '{}' '{}'", dir.at("climate.vrt"), store), &status);
  EXPECT_EQ(status, 0);
  return store;
}

TEST(ZarrSlices, ClimateStoreStepsNorthUpWithTime) {
  if (!testing::have_gdal()) GTEST_SKIP() << "the GDAL programs are not installed";
  testing::ScratchDir dir("tolvane_zarr_climate_");
  const std::string store = climate_store(dir);
  auto s = zarr::open_store(store);
  ASSERT_TRUE(s) << s.error();
  auto first = zarr::open_raster(store, "", std::nullopt);
  ASSERT_TRUE(first) << first.error().fmt();
  EXPECT_EQ(first->name, "climate t2m");
  EXPECT_EQ(first->crs, Crs::wgs84());
  // Rows run northwards in the store: the first raster row is latitude 46.5.
  const auto& c0 = first->bands[0].cells;
  EXPECT_EQ(c0[0], 5);
  EXPECT_EQ(c0[2], 7);
  EXPECT_TRUE(std::isnan(c0[3]));
  EXPECT_EQ(c0[4], 1);
  EXPECT_DOUBLE_EQ(first->origin_x, 5.0);
  EXPECT_DOUBLE_EQ(first->origin_y, 47.0);
  auto third = zarr::open_raster(store, "t2m[time=2]", std::nullopt);
  ASSERT_TRUE(third) << third.error().fmt();
  EXPECT_EQ(third->name, "climate t2m[time=2]");
  EXPECT_EQ(third->bands[0].cells, (std::vector<float>{25, 26, 27, 28, 21, 22, 23, 24}));
  auto past = zarr::open_raster(store, "t2m[time=3]", std::nullopt);
  EXPECT_EQ(past.error().fmt(), "time has 3 steps; 3 is past them");
  EXPECT_EQ(zarr::open_raster(store, "t2m[lat=9]", std::nullopt)->name, "climate t2m[lat=9]");
  EXPECT_EQ(zarr::open_raster(store, "t2m[depth=1]", std::nullopt).error().fmt(), "t2m has no dimension depth");
  EXPECT_EQ(zarr::open_raster(store, "rain", std::nullopt).error().fmt(), "no variable named rain");
  // The time axis from the coordinate's CF units.
  zarr::ChunkMap m;
  std::ifstream in(store + "/time/0", std::ios::binary);
  m["time/0"] = Bytes((std::istreambuf_iterator<char>(in)), {});
  auto axis = zarr::time_axis(*s, "t2m", m);
  ASSERT_TRUE(axis);
  EXPECT_EQ(axis->dimension, "time");
  const double day = 86'400'000.0;
  EXPECT_EQ(axis->instants, (std::vector<double>{zarr::days_from_civil(2001, 1, 1) * day,
                                                 zarr::days_from_civil(2001, 2, 1) * day,
                                                 zarr::days_from_civil(2001, 3, 1) * day}));
  // A step with no chunk written.
  fs::remove(store + "/t2m/1.0.0");
  auto gone = zarr::open_raster(store, "t2m[time=1]", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().fmt(), "t2m: none of the slice's chunks could be read");
}

// A format 3 store built by hand: packed Int16 with _FillValue, lat from
// north to south, longitudes 0..360 across the whole globe, zstd chunks.
TEST(ZarrSlices, FormatThreeGlobalGridPackedAndWrapped) {
  testing::ScratchDir dir("tolvane_zarr_v3_");
  const std::string store = dir.at("globe.zarr");
  write_text(store + "/zarr.json", R"({"zarr_format":3,"node_type":"group"})");
  auto axis = [&](const char* name, std::vector<double> values, const char* units) {
    write_text(store + "/" + name + "/zarr.json",
               fmt::format(R"({{"zarr_format":3,"node_type":"array","shape":[{}],"data_type":"float64",
                   "chunk_grid":{{"name":"regular","configuration":{{"chunk_shape":[{}]}}}},
                   "chunk_key_encoding":{{"name":"default"}},"codecs":[{{"name":"bytes","configuration":{{"endian":"little"}}}}],
                   "fill_value":"NaN","dimension_names":["{}"],"attributes":{{"units":"{}"}}}})",
                           values.size(), values.size(), name, units));
    Bytes b(values.size() * 8);
    std::memcpy(b.data(), values.data(), b.size());
    write_file(store + "/" + name + "/c/0", b);
  };
  axis("lat", {45, 15, -15, -45}, "degrees_north");
  axis("lon", {15, 45, 75, 105, 135, 165, 195, 225, 255, 285, 315, 345}, "degrees_east");
  write_text(store + "/tas/zarr.json", R"({"zarr_format":3,"node_type":"array","shape":[4,12],"data_type":"int16",
      "chunk_grid":{"name":"regular","configuration":{"chunk_shape":[2,6]}},"chunk_key_encoding":{"name":"default"},
      "codecs":[{"name":"bytes","configuration":{"endian":"little"}},{"name":"zstd","configuration":{"level":3}}],
      "fill_value":0,"dimension_names":["lat","lon"],
      "attributes":{"_FillValue":-32768,"scale_factor":0.01,"add_offset":273.15,"units":"K"}})");
  for (int cr = 0; cr < 2; ++cr)
    for (int cc = 0; cc < 2; ++cc) {
      std::vector<int16_t> v;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 6; ++j) v.push_back(static_cast<int16_t>(1000 * (cr * 2 + i) + cc * 6 + j));
      if (cr == 0 && cc == 0) v[0] = -32768;
      Bytes raw(v.size() * 2);
      std::memcpy(raw.data(), v.data(), raw.size());
      Bytes z(ZSTD_compressBound(raw.size()));
      z.resize(ZSTD_compress(z.data(), z.size(), raw.data(), raw.size(), 3));
      write_file(fmt::format("{}/tas/c/{}/{}", store, cr, cc), z);
    }
  auto r = raster::open_with_sidecars(store);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->name, "globe tas");
  EXPECT_EQ(r->data_type, "Float32");
  EXPECT_DOUBLE_EQ(r->origin_x, -180.0);
  EXPECT_DOUBLE_EQ(r->origin_y, 60.0);
  // The column of longitude 195 comes first; row 0 is latitude 45.
  const auto& c = r->bands[0].cells;
  EXPECT_EQ(c[0], static_cast<float>(0.01 * 6 + 273.15));
  EXPECT_TRUE(std::isnan(c[6]));  // stored -32768 at longitude 15
  EXPECT_EQ(c[7], static_cast<float>(0.01 * 1 + 273.15));
  EXPECT_EQ(c[3 * 12 + 11], static_cast<float>(0.01 * 3005 + 273.15));
  // Fill value 0 of format 3 stays a value: cell (lat 45, lon 15) is stored -32768, not 0.
}

// zarr-python leaves out a format 3 chunk that holds only the fill value: its
// cells read as the fill value, unless an attribute names that value missing.
TEST(ZarrSlices, FormatThreeChunksLeftOutHoldTheFillValue) {
  testing::ScratchDir dir("tolvane_zarr_fill_");
  auto make = [&](const std::string& name, const char* attributes) {
    const std::string store = dir.at(name);
    write_text(store + "/zarr.json", R"({"zarr_format":3,"node_type":"group"})");
    auto axis = [&](const char* axis_name, std::vector<double> values, const char* units) {
      write_text(store + "/" + axis_name + "/zarr.json",
                 fmt::format(R"({{"zarr_format":3,"node_type":"array","shape":[{}],"data_type":"float64",
                     "chunk_grid":{{"name":"regular","configuration":{{"chunk_shape":[{}]}}}},
                     "chunk_key_encoding":{{"name":"default"}},"codecs":[{{"name":"bytes","configuration":{{"endian":"little"}}}}],
                     "fill_value":0.0,"dimension_names":["{}"],"attributes":{{"units":"{}"}}}})",
                             values.size(), values.size(), axis_name, units));
      Bytes b(values.size() * 8);
      std::memcpy(b.data(), values.data(), b.size());
      write_file(store + "/" + axis_name + "/c/0", b);
    };
    axis("lat", {45.5, 44.5, 43.5, 42.5}, "degrees_north");
    axis("lon", {10.5, 11.5, 12.5, 13.5, 14.5, 15.5}, "degrees_east");
    write_text(store + "/v/zarr.json",
               fmt::format(R"({{"zarr_format":3,"node_type":"array","shape":[4,6],"data_type":"uint8",
                   "chunk_grid":{{"name":"regular","configuration":{{"chunk_shape":[2,3]}}}},
                   "chunk_key_encoding":{{"name":"default"}},
                   "codecs":[{{"name":"bytes","configuration":{{"endian":"little"}}}},{{"name":"gzip","configuration":{{"level":5}}}}],
                   "fill_value":0,"dimension_names":["lat","lon"],"attributes":{}}})",
                           attributes));
    const uint8_t v[4][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 0, 0, 0}, {19, 20, 21, 0, 0, 0}};
    for (int cr = 0; cr < 2; ++cr)
      for (int cc = 0; cc < 2; ++cc) {
        if (cr == 1 && cc == 1) continue;  // only zeros: not written
        Bytes raw;
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 3; ++j) raw.push_back(v[cr * 2 + i][cc * 3 + j]);
        write_file(fmt::format("{}/v/c/{}/{}", store, cr, cc), zlib_compress(raw, true));
      }
    return store;
  };
  auto plain = raster::open_with_sidecars(make("plain.zarr", "{}"));
  ASSERT_TRUE(plain) << plain.error().fmt();
  const std::vector<float> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 19, 20, 21, 0, 0, 0};
  EXPECT_EQ(plain->bands[0].cells, expected);
  // With _FillValue 0 every zero is missing, written or not.
  auto missing = raster::open_with_sidecars(make("missing.zarr", R"({"_FillValue":0})"));
  ASSERT_TRUE(missing) << missing.error().fmt();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == 0) EXPECT_TRUE(std::isnan(missing->bands[0].cells[i])) << i;
    else EXPECT_EQ(missing->bands[0].cells[i], expected[i]) << i;
  }
}

TEST(ZarrHostile, BadStoresFailWithTheirReason) {
  testing::ScratchDir dir("tolvane_zarr_bad_");
  auto make = [&](const std::string& name, const std::string& zarray) {
    const std::string store = dir.at(name);
    write_text(store + "/.zgroup", R"({"zarr_format":2})");
    write_text(store + "/v/.zarray", zarray);
    write_text(store + "/v/.zattrs", R"({"_ARRAY_DIMENSIONS":["y","x"]})");
    return store;
  };
  // Malformed metadata: nothing readable.
  auto bad = make("bad.zarr", R"({"shape":[10,)");
  EXPECT_EQ(zarr::open_raster(bad, "", std::nullopt).error().fmt(), zarr::kNoArrays);
  // A huge shape is refused before anything is read.
  auto huge = make("huge.zarr", R"({"shape":[4000000000,4000000000],"chunks":[1000,1000],"dtype":"<f4"})");
  auto h = zarr::open_raster(huge, "v", std::nullopt);
  EXPECT_TRUE(h.error().fmt().starts_with("v is 4000000000 × 4000000000, more than the ")) << h.error().fmt();
  auto many = make("many.zarr", R"({"shape":[100,100],"chunks":[1,1],"dtype":"<f4"})");
  EXPECT_EQ(zarr::open_raster(many, "v", std::nullopt).error().fmt(), "v needs 10000 chunks for one slice, more than 4096");
  auto wide = make("wide.zarr", R"({"shape":[10,10],"chunks":[100000,100000],"dtype":"<f8"})");
  EXPECT_EQ(zarr::open_raster(wide, "v", std::nullopt).error().fmt(), "v: chunks of 10000000000 values are too large to read");
  // A truncated chunk.
  auto cut = make("cut.zarr", R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f4","compressor":{"id":"zlib"}})");
  Bytes z = zlib_compress(Bytes(16, 1), false);
  z.resize(z.size() / 2);
  write_file(cut + "/v/0.0", z);
  EXPECT_EQ(zarr::open_raster(cut, "v", std::nullopt).error().fmt(), "v: a chunk doesn't inflate");
  auto plain = make("plain.zarr", R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f4","compressor":null})");
  write_file(plain + "/v/0.0", Bytes(10, 0));
  EXPECT_EQ(zarr::open_raster(plain, "v", std::nullopt).error().fmt(), "v: a chunk holds 10 bytes, not 16");
  // A metadata document past 32 MiB.
  auto large = make("large.zarr", R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f4"})");
  fs::resize_file(large + "/v/.zarray", 40 << 20);
  auto l = zarr::open_store(large);
  EXPECT_EQ(l.error(), large + "/v/.zarray is too large");
  // Folders that are and aren't stores.
  write_text(dir.at("attrs_only/.zattrs"), "{}");
  EXPECT_FALSE(zarr::is_store_folder(dir.at("attrs_only")));
  write_text(dir.at("group_only/.zgroup"), "{}");
  EXPECT_TRUE(zarr::is_store_folder(dir.at("group_only")));
  EXPECT_FALSE(zarr::is_store_folder(dir.at("group_only/.zgroup")));
}

TEST(ZarrStore, WalkDepthAndConsolidatedRoot) {
  testing::ScratchDir dir("tolvane_zarr_walk_");
  const std::string root = dir.at("deep.zarr");
  const std::string arr = R"({"shape":[2,2],"chunks":[2,2],"dtype":"<f4"})";
  std::string path = root;
  write_text(root + "/.zgroup", "{}");
  for (int level = 1; level <= 5; ++level) {
    path += fmt::format("/g{}", level);
    write_text(path + "/.zgroup", "{}");
    write_text(path + fmt::format("/a{}/.zarray", level), arr);
  }
  auto s = zarr::open_store(root);
  ASSERT_TRUE(s) << s.error();
  std::vector<std::string> paths;
  for (const auto& a : *s) paths.push_back(a.path);
  // Arrays down to four levels below the root.
  EXPECT_EQ(paths, (std::vector<std::string>{"g1/a1", "g1/g2/a2", "g1/g2/g3/a3"}));
  // Consolidated metadata at the root: nested files are not looked at.
  write_text(root + "/.zmetadata", R"({"metadata":{"only/.zarray":{"shape":[3,3],"chunks":[3,3],"dtype":"<i4"}}})");
  auto c = zarr::open_store(root);
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0].path, "only");
}

}  // namespace
}  // namespace tolvane::data

// PMTiles archives: the byte format by hand, the writer's layout, and the
// reader over local files and a loopback server.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "http_server.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/pmtiles/reader.hpp"
#include "tiles/pmtiles/writer.hpp"

namespace tolvane::tiles::pmtiles {
namespace {

using test::HttpRequest;
using test::HttpServer;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvane-pmtiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<uint8_t> header_bytes(size_t n, uint8_t version = 3) {
  PmtilesHeader h;
  h.root_offset = 127;
  h.max_zoom = 5;
  auto full = encode_header(h);
  std::vector<uint8_t> b(full.begin(), full.end());
  b[7] = version;
  b.resize(n);
  return b;
}

TEST(PmtilesFormat, TileIdsFollowTheHilbertCurve) {
  EXPECT_EQ(tile_id(0, 0, 0), 0u);
  EXPECT_EQ(tile_id(1, 0, 0), 1u);
  EXPECT_EQ(tile_id(1, 0, 1), 2u);
  EXPECT_EQ(tile_id(1, 1, 1), 3u);
  EXPECT_EQ(tile_id(1, 1, 0), 4u);
  EXPECT_EQ(tile_id(3, 0, 0), 21u);  // (4^3 - 1) / 3 lower tiles
  // Every id of zoom 4 is used exactly once.
  std::vector<bool> seen(256);
  for (uint32_t x = 0; x < 16; ++x)
    for (uint32_t y = 0; y < 16; ++y) {
      uint64_t id = tile_id(4, x, y) - 85;
      ASSERT_LT(id, 256u);
      EXPECT_FALSE(seen[id]);
      seen[id] = true;
    }
}

TEST(PmtilesFormat, HeaderRules) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {bytes_of("PMTiles"), "PMTiles version 0 isn't read (only 3)"},
      {header_bytes(127, 2), "PMTiles version 2 isn't read (only 3)"},
      {bytes_of("PMTilez\x03"), "not a PMTiles archive"},
      {header_bytes(117), "a truncated PMTiles header"},
  };
  for (const auto& c : cases) {
    auto h = decode_header(c.bytes);
    ASSERT_FALSE(h) << c.message;
    EXPECT_EQ(h.error(), c.message);
  }
  auto b = header_bytes(118);
  EXPECT_TRUE(decode_header(b));
  b[97] = 5;
  EXPECT_EQ(decode_header(b).error(), "unknown directories compression 5");
  b[97] = 0;
  b[98] = 200;
  EXPECT_EQ(decode_header(b).error(), "unknown tiles compression 200");
  b[98] = 0;
  b[99] = 9;
  b[100] = 12;
  b[101] = 8;
  auto h = decode_header(b);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tile_type, 0);
  EXPECT_EQ(h->min_zoom, 8);
  EXPECT_EQ(h->internal_compression, Compression::None);
  b[101] = 40;
  EXPECT_EQ(decode_header(b)->max_zoom, 30);
  EXPECT_EQ(encode_degrees(200.0, 180), 1'800'000'000);
  EXPECT_EQ(encode_degrees(-95.0, 90), -900'000'000);
  EXPECT_EQ(encode_degrees(std::nan(""), 90), 0);
}

TEST(PmtilesFormat, Directories) {
  // 3 entries: ids 0, 1, 5; runs 1, 1, 2; lengths 10, 20, 30; offsets 0, "after", 100.
  std::vector<uint8_t> dir = {3, 0, 1, 4, 1, 1, 2, 10, 20, 30, 1, 0, 101};
  auto d = parse_directory(dir);
  ASSERT_TRUE(d) << d.error();
  Directory want = {{0, 0, 10, 1}, {1, 10, 20, 1}, {5, 100, 30, 2}};
  EXPECT_EQ(*d, want);
  EXPECT_EQ(write_directory(want), dir);
  EXPECT_EQ(parse_directory(std::vector<uint8_t>(dir.begin(), dir.begin() + 11)).error(),
            "a directory with more entries than it can hold");
  EXPECT_EQ(parse_directory(std::vector<uint8_t>(dir.begin(), dir.begin() + 12)).error(), "a truncated directory");
  EXPECT_TRUE(parse_directory(std::vector<uint8_t>{0})->empty());
  std::vector<uint8_t> long_varint = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0};
  EXPECT_EQ(parse_directory(long_varint).error(), "a varint too long");
  std::vector<uint8_t> overflow = {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(parse_directory(overflow).error(), "tile ids overflow");
}

TEST(PmtilesWriter, LayoutDedupAndRuns) {
  WriterOptions o;
  o.min_lon = -200;
  o.max_lon = 200;
  o.tile_type = 2;
  auto one = write_archive({{0, 0, 0, bytes_of("tile")}}, o);
  ASSERT_TRUE(one);
  auto h = decode_header(*one);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->root_offset, 127u);
  EXPECT_EQ(h->leaf_offset, h->data_offset);
  EXPECT_EQ(h->leaf_length, 0u);
  EXPECT_EQ(h->bounds[0], -180.0);
  EXPECT_EQ(h->bounds[2], 180.0);
  EXPECT_EQ(std::string(one->end() - 4, one->end()), "tile");

  std::vector<TileInput> same;
  for (auto [x, y] : {std::pair{1u, 0u}, {0u, 1u}, {1u, 1u}, {0u, 0u}}) same.push_back({x, y, 1, bytes_of("sea")});
  auto four = write_archive(same, o);
  ASSERT_TRUE(four);
  h = decode_header(*four);
  EXPECT_EQ(h->addressed_tiles, 4u);
  EXPECT_EQ(h->tile_entries, 1u);
  EXPECT_EQ(h->tile_contents, 1u);
  auto root = parse_directory(std::span(*four).subspan(127, h->root_length));
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, (Directory{{1, 0, 3, 4}}));

  auto last_wins = write_archive({{0, 0, 1, bytes_of("old")}, {0, 0, 1, bytes_of("new")}}, o);
  EXPECT_EQ(std::string(last_wins->end() - 3, last_wins->end()), "new");

  EXPECT_EQ(write_archive({{0, 0, 31, {}}}, o).error(), "31/0/0 isn't a tile (zoom 0–30, x and y below 2^zoom)");
  EXPECT_EQ(write_archive({{4, 0, 2, {}}}, o).error(), "2/4/0 isn't a tile (zoom 0–30, x and y below 2^zoom)");
  EXPECT_EQ(write_archive({}, o).error(), "an archive needs at least one tile");
}

// A vector tile of one empty layer with that name (names below 128 bytes).
std::vector<uint8_t> tile_named(const std::string& name) {
  std::vector<uint8_t> layer{0x0A, uint8_t(name.size())};
  layer.insert(layer.end(), name.begin(), name.end());
  std::vector<uint8_t> tile{0x1A, uint8_t(layer.size())};
  tile.insert(tile.end(), layer.begin(), layer.end());
  return tile;
}

// A zoom-7 pyramid with distinct contents, so the root holds leaf pointers.
std::vector<TileInput> zoom7() {
  std::vector<TileInput> tiles;
  for (uint32_t x = 0; x < 128; ++x)
    for (uint32_t y = 0; y < 128; ++y) {
      std::string s = "7/" + std::to_string(x) + "/" + std::to_string(y);
      tiles.push_back({x, y, 7, tile_named(s)});
    }
  return tiles;
}

TEST(PmtilesWriter, LargeArchivesGetLeaves) {
  auto a = write_archive(zoom7(), {});
  ASSERT_TRUE(a);
  auto h = decode_header(*a);
  EXPECT_GT(h->leaf_length, 0u);
  EXPECT_LE(h->root_offset + h->root_length, 16384u);
  auto root = parse_directory(std::span(*a).subspan(127, h->root_length));
  ASSERT_EQ(root->size(), 4u);
  for (const auto& e : *root) EXPECT_EQ(e.run_length, 0u);
  auto first_leaf = parse_directory(std::span(*a).subspan(h->leaf_offset + (*root)[0].offset, (*root)[0].length));
  EXPECT_EQ(first_leaf->size(), 4096u);
}

std::string read_tile(const std::string& archive, int z, int x, int y) {
  std::string address = "pmtiles:" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + "@" + archive;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  TileState s = TileCache::request(address, TileKind::VectorTile);
  while (std::holds_alternative<TilePending>(s) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = TileCache::request(address, TileKind::VectorTile);
  }
  if (auto* f = std::get_if<TileFailed>(&s)) return "failed: " + f->message;
  if (!std::holds_alternative<TileReady>(s)) return "pending";
  const TileData& d = *std::get<TileReady>(s).payload;
  if (std::holds_alternative<Empty>(d)) return "empty";
  const auto& t = std::get<VectorTile>(d).tile;
  return t.layers.empty() ? "no layers" : t.layers[0].name;
}

TEST(PmtilesReader, LocalAndRemoteArchivesThroughTheCache) {
  auto archive = write_archive(zoom7(), {});
  ASSERT_TRUE(archive);
  auto path = scratch("world.pmtiles");
  write_file(path, *archive);
  EXPECT_EQ(read_tile(path.string(), 7, 100, 27), "7/100/27");
  EXPECT_EQ(read_tile(path.string(), 6, 1, 1), "empty");   // below the archive's zooms: no read
  EXPECT_EQ(read_tile(path.string(), 7, 128, 0), "empty");  // outside the grid

  std::string file(archive->begin(), archive->end());
  HttpServer server([&](const HttpRequest& r) { return test::serve_bytes(r, file); });
  std::string url = server.url("/tiles/world.pmtiles");
  // Two tiles asked for before the archive is open share its one opening read.
  TileCache::request("pmtiles:7/1/2@" + url, TileKind::VectorTile);
  TileCache::request("pmtiles:7/127/127@" + url, TileKind::VectorTile);
  EXPECT_EQ(read_tile(url, 7, 1, 2), "7/1/2");
  EXPECT_EQ(read_tile(url, 7, 127, 127), "7/127/127");
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers["range"], "bytes=0-16383");
  size_t openings = 0;
  for (auto& r : reqs) openings += r.headers["range"] == "bytes=0-16383";
  EXPECT_EQ(openings, 1u);
  auto opened = open_blocking(url, std::chrono::seconds(5));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->min_zoom, 7);
}

TEST(PmtilesReader, CompressedSectionsAndMetadata) {
  WriterOptions o;
  o.tile_compression = Compression::Gzip;
  o.metadata = {{"vector_layers", {{{"id", "water"}}, {{"id", "roads"}}, {{"id", "water"}}}}, {"name", "Zürich"}};
  std::string plain = "layer of a vector tile";
  auto raw = tile_named(plain);
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(size);
  compress(z.data(), &size, raw.data(), uLong(raw.size()));
  z.resize(size);
  auto archive = write_archive({{3, 2, 2, z}}, o);
  auto path = scratch("gz.pmtiles");
  write_file(path, *archive);
  EXPECT_EQ(read_tile(path.string(), 2, 3, 2), plain);
  auto opened = open_blocking(path.string(), std::chrono::seconds(5));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->vector_layer_names, (std::vector<std::string>{"water", "roads"}));
  EXPECT_EQ((*opened)->metadata_json["name"], "Zürich");

  // Zstandard: a skippable frame, then a normal one.
  std::vector<uint8_t> frame(ZSTD_compressBound(plain.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3));
  std::vector<uint8_t> stream = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
  stream.insert(stream.end(), frame.begin(), frame.end());
  auto out = decompress(Compression::Zstd, stream);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::string(out->begin(), out->end()), plain);
  stream[4] = 200;
  EXPECT_EQ(decompress(Compression::Zstd, stream).error(), "Zstandard: a cut frame");
  // Bytes that only look gzip-marked come back as they are.
  auto lone = maybe_gunzip(bytes_of("\x1f"));
  ASSERT_TRUE(lone);
  EXPECT_EQ(*lone, bytes_of("\x1f"));
}

TEST(PmtilesReader, HostileArchivesFailClearly) {
  auto archive = write_archive(zoom7(), {});
  auto h = decode_header(*archive);
  // A tile entry that points past the tile data.
  auto past = *archive;
  {
    auto leaf_start = h->leaf_offset;
    (void)leaf_start;
    PmtilesHeader shrunk = *h;
    shrunk.data_length = 10;
    auto hb = encode_header(shrunk);
    std::copy(hb.begin(), hb.end(), past.begin());
  }
  auto p1 = scratch("past.pmtiles");
  write_file(p1, past);
  EXPECT_EQ(read_tile(p1.string(), 7, 100, 100), "failed: a tile outside the archive");

  // A root whose leaf pointers reach beyond the leaf section.
  auto leafy = *archive;
  {
    PmtilesHeader shrunk = *h;
    shrunk.leaf_length = 3;
    auto hb = encode_header(shrunk);
    std::copy(hb.begin(), hb.end(), leafy.begin());
  }
  auto p2 = scratch("leafy.pmtiles");
  write_file(p2, leafy);
  EXPECT_EQ(read_tile(p2.string(), 7, 5, 5), "failed: a leaf directory outside the archive");

  // A root placed beyond the first 16 KiB.
  auto far = *archive;
  {
    PmtilesHeader moved = *h;
    moved.root_offset = 20000;
    auto hb = encode_header(moved);
    std::copy(hb.begin(), hb.end(), far.begin());
  }
  auto p3 = scratch("far.pmtiles");
  write_file(p3, far);
  EXPECT_EQ(read_tile(p3.string(), 7, 5, 5), "failed: the root directory isn't where it should be");

  // A leaf directory that points at itself ends after four levels instead of looping.
  {
    Directory self = {{0, 0, 0, 0}};
    auto leaf = write_directory(self);
    self[0].length = leaf.size();
    leaf = write_directory(self);
    Directory root = {{0, 0, leaf.size(), 0}};
    auto root_bytes = write_directory(root);
    PmtilesHeader loop;
    loop.root_offset = 127;
    loop.root_length = root_bytes.size();
    loop.metadata_offset = loop.leaf_offset = 127 + root_bytes.size();
    loop.leaf_length = leaf.size();
    loop.data_offset = loop.leaf_offset + leaf.size();
    loop.max_zoom = 3;
    auto hb = encode_header(loop);
    std::vector<uint8_t> file(hb.begin(), hb.end());
    file.insert(file.end(), root_bytes.begin(), root_bytes.end());
    file.insert(file.end(), leaf.begin(), leaf.end());
    auto p4 = scratch("loop.pmtiles");
    write_file(p4, file);
    EXPECT_EQ(read_tile(p4.string(), 2, 1, 1), "failed: PMTiles directories nested too deep");
  }

  struct Case {
    std::string address, message;
  } cases[] = {
      {"pmtiles:31/0/0@/data/a.pmtiles", "pmtiles:31/0/0@/data/a.pmtiles: not a PMTiles tile address"},
      {"pmtiles:3/0/0@", "pmtiles:3/0/0@: not a PMTiles tile address"},
      {"pmtiles:3/0/0@relative/a.pmtiles", "'relative/a.pmtiles': a PMTiles file is given by its full path on this computer"},
      {"pmtiles:3/0/0@//server/share/a.pmtiles", "'//server/share/a.pmtiles': a PMTiles file is given by its full path on this computer"},
      {"pmtiles:3/0/0@/data/a.mbtiles", "'/data/a.mbtiles' isn't a .pmtiles file"},
      {"pmtiles:3/0/0@/no/such/dir/a.pmtiles", "/no/such/dir/a.pmtiles: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string got;
    fetch_tile(c.address, [&](std::expected<remote::Bytes, std::string> r) { got = r ? "bytes" : r.error(); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(got, c.message) << c.address;
  }
  EXPECT_TRUE(check_local_path("C:\\Data\\World.PMTILES"));
  EXPECT_TRUE(check_local_path("file:///data/world.pmtiles"));
  EXPECT_FALSE(check_local_path("file://C:/data/world.pmtiles"));
  EXPECT_TRUE(is_local_address("tolvane-S3:x"));
  EXPECT_FALSE(is_local_address("HTTPS://a/b.pmtiles"));
}

}  // namespace
}  // namespace tolvane::tiles::pmtiles

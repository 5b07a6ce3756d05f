// Vector tile decoding: tiles written by ogr2ogr's MVT driver read back at the
// places hand arithmetic puts the input, and hand-built protocol-buffer bytes
// for the wrappers, limits and the geometry command stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::mvt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- a tiny protocol-buffer writer, just enough to build test tiles --------
void varint(Bytes& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}
void key(Bytes& b, uint32_t field, uint32_t wire) { varint(b, (uint64_t(field) << 3) | wire); }
void field_bytes(Bytes& b, uint32_t field, const Bytes& payload) {
  key(b, field, 2);
  varint(b, payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
}
void field_text(Bytes& b, uint32_t field, std::string_view s) { field_bytes(b, field, Bytes(s.begin(), s.end())); }
void field_varint(Bytes& b, uint32_t field, uint64_t v) {
  key(b, field, 0);
  varint(b, v);
}
Bytes packed(std::initializer_list<uint32_t> xs) {
  Bytes b;
  for (auto x : xs) varint(b, x);
  return b;
}
uint32_t zz(int32_t d) { return uint32_t((d << 1) ^ (d >> 31)); }

Bytes feature(uint64_t type, std::initializer_list<uint32_t> geometry, std::initializer_list<uint32_t> tags = {}) {
  Bytes f;
  if (tags.size()) field_bytes(f, 2, packed(tags));
  field_varint(f, 3, type);
  field_bytes(f, 4, packed(geometry));
  return f;
}
Bytes layer(std::string_view name, const std::vector<Bytes>& features, const std::vector<std::string>& keys = {},
            const std::vector<Bytes>& values = {}) {
  Bytes l;
  field_varint(l, 15, 2);
  field_text(l, 1, name);
  for (auto& f : features) field_bytes(l, 2, f);
  for (auto& k : keys) field_text(l, 3, k);
  for (auto& v : values) field_bytes(l, 4, v);
  return l;
}
Bytes tile(const std::vector<Bytes>& layers) {
  Bytes t;
  for (auto& l : layers) field_bytes(t, 3, l);
  return t;
}
Bytes text_value(std::string_view s) {
  Bytes v;
  field_text(v, 1, s);
  return v;
}

Bytes deflate(const Bytes& in, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// --- an independent encoder: GDAL's MVT driver ------------------------------
bool have_ogr() { return std::system("ogr2ogr --version > /dev/null 2>&1") == 0; }

// Web Mercator tile units of a longitude/latitude in tile (z, x, y) of extent e.
std::pair<double, double> tile_units(double lon, double lat, int z, int x, int y, double e) {
  double n = std::ldexp(1.0, z);
  double wx = (lon + 180.0) / 360.0 * n;
  double lr = lat * std::numbers::pi / 180.0;
  double wy = (1.0 - std::asinh(std::tan(lr)) / std::numbers::pi) / 2.0 * n;
  return {(wx - x) * e, (wy - y) * e};
}

TEST(MvtDecode, ReadsWhatOgr2ogrWrites) {
  if (!have_ogr()) GTEST_SKIP() << "ogr2ogr not installed";
  fs::path dir = fs::temp_directory_path() / ("tolvane_mvt_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "in.geojson") << R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":7,"properties":{"name":"Zürich HB","pop":421878,"area":87.88,"capital":false},"geometry":{"type":"Point","coordinates":[8.5402,47.3782]}},
{"type":"Feature","properties":{"name":"Limmat"},"geometry":{"type":"LineString","coordinates":[[8.50,47.39],[8.54,47.372],[8.556,47.365]]}},
{"type":"Feature","properties":{"name":"Park"},"geometry":{"type":"Polygon","coordinates":[[[8.52,47.36],[8.56,47.36],[8.56,47.385],[8.52,47.385],[8.52,47.36]],[[8.53,47.37],[8.54,47.37],[8.54,47.38],[8.53,47.38],[8.53,47.37]]]}}]})";
  std::string cmd = "ogr2ogr -q -f MVT '" + (dir / "out").string() + "' '" + (dir / "in.geojson").string() +
                    "' -nln places -dsco MINZOOM=10 -dsco MAXZOOM=10 -dsco COMPRESS=YES -dsco EXTENT=4096";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // 8.54 E, 47.37 N lies in tile 10/536/358.
  std::ifstream in(dir / "out/10/536/358.pbf", std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes[0], 0x1F);  // gzip-wrapped by COMPRESS=YES
  auto t = decode_tile_bytes(bytes);
  ASSERT_TRUE(t) << t.error();
  const Layer* l = find_layer(*t, "places");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->extent, 4096u);
  ASSERT_EQ(l->features.size(), 3u);
  auto near = [](TilePoint p, std::pair<double, double> want) {
    EXPECT_NEAR(p.x, want.first, 1.01);
    EXPECT_NEAR(p.y, want.second, 1.01);
  };
  for (const Feature& f : l->features) {
    auto prop = [&](std::string_view k) -> const Value* {
      for (auto& [name, v] : f.properties)
        if (name == k) return &v;
      return nullptr;
    };
    const Value* name = prop("name");
    ASSERT_NE(name, nullptr);
    std::string n = std::get<std::string>(*name);
    if (f.geom_type == GeomType::Point) {
      EXPECT_EQ(n, "Zürich HB");
      EXPECT_EQ(std::get<double>(*prop("pop")), 421878.0);
      EXPECT_NEAR(std::get<double>(*prop("area")), 87.88, 1e-9);
      EXPECT_EQ(std::get<bool>(*prop("capital")), false);
      ASSERT_EQ(f.parts.size(), 1u);
      ASSERT_EQ(f.parts[0].size(), 1u);
      near(f.parts[0][0], tile_units(8.5402, 47.3782, 10, 536, 358, 4096));
    } else if (f.geom_type == GeomType::LineString) {
      EXPECT_EQ(n, "Limmat");
      ASSERT_EQ(f.parts.size(), 1u);
      ASSERT_EQ(f.parts[0].size(), 3u);
      near(f.parts[0][1], tile_units(8.54, 47.372, 10, 536, 358, 4096));
    } else {
      EXPECT_EQ(n, "Park");
      ASSERT_EQ(f.parts.size(), 2u);  // exterior and hole
      for (auto& ring : f.parts) EXPECT_EQ(ring.front(), ring.back());
      EXPECT_EQ(f.parts[0].size(), 5u);
      double minx = 1e9, maxy = -1e9;
      for (auto p : f.parts[0]) minx = std::min<double>(minx, p.x), maxy = std::max<double>(maxy, p.y);
      auto sw = tile_units(8.52, 47.36, 10, 536, 358, 4096);
      EXPECT_NEAR(minx, sw.first, 1.01);
      EXPECT_NEAR(maxy, sw.second, 1.01);
    }
  }
  fs::remove_all(dir);
}

TEST(MvtDecode, Wrappers) {
  Bytes plain = tile({layer("roads", {feature(2, {9, zz(10), zz(20), 10, zz(5), zz(0)})})});
  for (int bits : {15 + 16, 15}) {
    auto t = decode_tile_bytes(deflate(plain, bits));
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->layers.size(), 1u);
    EXPECT_EQ(t->layers[0].features[0].parts[0], (Part{{10, 20}, {15, 20}}));
  }
  EXPECT_EQ(decode_tile_bytes({}).value().layers.size(), 0u);
  EXPECT_EQ(decompress_tile(Bytes{0x42}).value(), Bytes{0x42});
  struct Case {
    Bytes in;
    std::string error;
  } cases[] = {
      {{0x1F, 0x8B}, "unsupported gzip compression method"},
      {{0x1F, 0x8B, 0x07, 0}, "unsupported gzip compression method"},
      {{0x1F, 0x8B, 0x08}, "truncated gzip header"},
      {{0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b'}, "truncated gzip header"},  // name never ends
      {{0x1F, 0x8B, 0x08, 0x04, 0, 0, 0, 0, 0, 3, 0xFF, 0}, "truncated gzip header"},   // extra runs past
  };
  for (auto& c : cases) EXPECT_EQ(decode_tile_bytes(c.in).error(), c.error);
  Bytes cut = deflate(plain, 15 + 16);
  cut.resize(cut.size() / 2);
  EXPECT_EQ(decode_tile_bytes(cut).error(), "gzip: FailedCannotMakeProgress");
  Bytes z = deflate(plain, 15);
  z.back() ^= 0xFF;
  EXPECT_EQ(decode_tile_bytes(z).error(), "zlib: Adler32Mismatch");
  // 40 MiB of zeros inflate past the cap.
  Bytes big = deflate(Bytes(40u << 20, 0), 15 + 16);
  EXPECT_EQ(decode_tile_bytes(big).error(), "gzip: HasMoreOutput");
}

TEST(MvtDecode, LayerAndValueRules) {
  Bytes values_after;  // keys and values after the features still apply
  {
    Bytes l;
    field_bytes(l, 2, feature(1, {9, zz(1), zz(2)}, {0, 0, 0, 1, 0, 2, 0, 9}));
    field_text(l, 3, "k");
    Bytes dbl_then_text;
    key(dbl_then_text, 3, 1);
    for (int i = 0; i < 8; ++i) dbl_then_text.push_back(0);
    field_text(dbl_then_text, 1, "last");
    field_bytes(l, 4, dbl_then_text);
    Bytes unknown_only;
    field_varint(unknown_only, 9, 5);
    field_bytes(l, 4, unknown_only);  // nothing, but index 1 still counts
    Bytes sint;
    field_varint(sint, 6, zz(-3));
    field_bytes(l, 4, sint);
    field_varint(l, 5, 0);  // extent 0 means 4096
    values_after = tile({l, layer("", {}), layer("bad\xFFname", {})});
  }
  auto t = decode_tile(values_after);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->layers.size(), 3u);
  const auto& f = t->layers[0].features.at(0);
  ASSERT_EQ(f.properties.size(), 2u);
  EXPECT_EQ(std::get<std::string>(f.properties[0].second), "last");
  EXPECT_EQ(std::get<double>(f.properties[1].second), -3.0);
  EXPECT_EQ(t->layers[0].extent, 4096u);
  EXPECT_TRUE(t->layers[1].name.empty());
  EXPECT_TRUE(t->layers[1].features.empty());
  EXPECT_EQ(t->layers[2].name, "bad\xEF\xBF\xBDname");

  // 4097 layers: the last is skipped, the tile still decodes.
  std::vector<Bytes> many(4097, layer("x", {}));
  EXPECT_EQ(decode_tile(tile(many)).value().layers.size(), 4096u);

  struct Case {
    Bytes in;
    std::string error;
  } errors[] = {
      {{0x00}, "malformed field key"},
      {{0x1A, 0x05, 0x0A}, "truncated layer"},
      {{0x1B}, "malformed tile field"},
      {tile({Bytes{0x0A, 0x09, 'a'}}), "truncated layer name"},
      {tile({Bytes{0x12, 0x7F}}), "truncated feature"},
      {tile({Bytes{0x1A, 0x03}}), "truncated key"},
      {tile({Bytes{0x22, 0x03}}), "truncated value"},
      {tile({Bytes{0x28, 0x80}}), "truncated extent"},
      {tile({Bytes{0x00}}), "malformed layer field key"},
      {tile({Bytes{0x0B}}), "malformed layer field"},
  };
  for (auto& c : errors) EXPECT_EQ(decode_tile(c.in).error(), c.error);
}

TEST(MvtDecode, GeometryCommandStream) {
  struct Case {
    const char* what;
    uint64_t type;
    std::vector<uint32_t> cmds;
    std::vector<Part> parts;  // empty: the feature is dropped
  } cases[] = {
      {"three points from one MoveTo", 1, {25, zz(1), zz(1), zz(2), zz(0), zz(-1), zz(3)}, {{{1, 1}}, {{3, 1}}, {{2, 4}}}},
      {"line MoveTo count 2", 2, {17, 0, 0, 2, 2}, {}},
      {"line in two parts", 2, {9, zz(0), zz(0), 10, zz(10), zz(0), 9, zz(0), zz(5), 10, zz(0), zz(5)},
       {{{0, 0}, {10, 0}}, {{10, 5}, {10, 10}}}},
      {"single-point line discarded", 2, {9, 2, 2, 9, 4, 4, 10, 2, 2}, {{{3, 3}, {4, 4}}}},
      {"square ring closed", 3, {9, zz(0), zz(0), 26, zz(10), 0, 0, zz(10), zz(-10), 0, 15},
       {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}},
      {"two-point ring only", 3, {9, 0, 0, 10, 4, 4, 15}, {}},
      {"LineTo after ClosePath", 3, {9, 0, 0, 18, 4, 0, 0, 4, 15, 10, 2, 2}, {}},
      {"never-closed polygon", 3, {9, 0, 0, 18, 4, 0, 0, 4}, {}},
      {"type 0", 0, {9, 2, 2}, {}},
      {"unknown command", 2, {9, 2, 2, 11, 2, 2}, {}},
      {"list ends inside parameters", 2, {9, 2, 2, 10, 2}, {}},
      {"ClosePath in a line", 2, {9, 2, 2, 10, 2, 2, 15}, {}},
      {"LineTo in a point", 1, {9, 2, 2, 10, 2, 2}, {}},
  };
  for (auto& c : cases) {
    Bytes f;
    field_varint(f, 3, c.type);
    Bytes g;
    for (auto x : c.cmds) varint(g, x);
    field_bytes(f, 4, g);
    auto t = decode_tile(tile({layer("l", {f})}));
    ASSERT_TRUE(t) << c.what;
    const auto& fs = t->layers[0].features;
    if (c.parts.empty()) {
      EXPECT_TRUE(fs.empty()) << c.what;
    } else {
      ASSERT_EQ(fs.size(), 1u) << c.what;
      EXPECT_EQ(fs[0].parts, c.parts) << c.what;
    }
  }
  // Tag pairs past the tables are skipped while the feature stays.
  auto t = decode_tile(tile({layer("l", {feature(1, {9, 0, 0}, {0, 5, 3, 0, 0, 0})}, {"name"}, {text_value("Genève")})}));
  ASSERT_EQ(t->layers[0].features.size(), 1u);
  ASSERT_EQ(t->layers[0].features[0].properties.size(), 1u);
  EXPECT_EQ(std::get<std::string>(t->layers[0].features[0].properties[0].second), "Genève");
}

}  // namespace
}  // namespace tolvane::tiles::mvt

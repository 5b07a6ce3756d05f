// Parquet reading and writing: a file put together byte by byte from the
// format's published layout, writer-to-reader round trips on real-shaped
// data, codecs made by their own libraries, and damaged files.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include "data/formats/parquet/codec.hpp"
#include "data/formats/parquet/geoparquet_write.hpp"
#include "data/formats/parquet/reader.hpp"
#include "data/geometry/wkb.hpp"

namespace {

namespace pq = tolvane::data::parquet;
namespace fgb = tolvane::data::fgb;
using Bytes = std::vector<uint8_t>;

void add(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(uint8_t(x));
}
void add(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void add_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void add_double(Bytes& b, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  add_le(b, bits, 8);
}
// Compact-protocol numbers: unsigned varint, and zigzag for signed.
void varint(Bytes& b, uint64_t v) {
  while (v >= 0x80) b.push_back(uint8_t(v | 0x80)), v >>= 7;
  b.push_back(uint8_t(v));
}
void zz(Bytes& b, int64_t v) { varint(b, (uint64_t(v) << 1) ^ uint64_t(v >> 63)); }
void str(Bytes& b, std::string_view s) {
  varint(b, s.size());
  add(b, s);
}

Bytes wkb_point(double x, double y) {
  Bytes b;
  add(b, {1, 1, 0, 0, 0});
  add_double(b, x);
  add_double(b, y);
  return b;
}

struct HandFile {
  Bytes bytes;
  size_t dict_index_byte = 0;  // the packed dictionary indexes of column "pop"
  size_t name_page_size_byte = 0;
};

// Three rows: Zürich, a row without geometry or name, Ålesund. Columns:
// "geometry" (optional binary, data page v1 with RLE levels), "pop" (required
// INT64 through a dictionary) and "name" (optional UTF-8, data page v2).
HandFile hand_file() {
  HandFile h;
  Bytes& f = h.bytes;
  add(f, "PAR1");

  // geometry: levels 1,0,1 as one bit-packed group (header 0x03, bits 0b101).
  const uint64_t geom_off = f.size();
  Bytes page;
  add(page, {2, 0, 0, 0, 0x03, 0x05});
  for (auto p : {wkb_point(8.5417, 47.3769), wkb_point(6.1549, 62.4722)}) {
    add_le(page, p.size(), 4);
    page.insert(page.end(), p.begin(), p.end());
  }
  // type 0, sizes 56, data page header {3 values, PLAIN, RLE, RLE}.
  add(f, {0x15, 0x00, 0x15, 0x70, 0x15, 0x70, 0x2C, 0x15, 0x06, 0x15, 0x00, 0x15, 0x06, 0x15, 0x06, 0x00, 0x00});
  f.insert(f.end(), page.begin(), page.end());
  const uint64_t geom_len = f.size() - geom_off;

  // pop: dictionary {1000, 415367}, indexes 1,0,1 (bit width 1).
  const uint64_t dict_off = f.size();
  add(f, {0x15, 0x04, 0x15, 0x20, 0x15, 0x20, 0x4C, 0x15, 0x04, 0x15, 0x00, 0x00, 0x00});
  add_le(f, 1000, 8);
  add_le(f, 415367, 8);
  const uint64_t pop_data = f.size();
  add(f, {0x15, 0x00, 0x15, 0x06, 0x15, 0x06, 0x2C, 0x15, 0x06, 0x15, 0x10, 0x15, 0x06, 0x15, 0x06, 0x00, 0x00});
  add(f, {0x01, 0x03});
  h.dict_index_byte = f.size();
  add(f, {0x05});
  const uint64_t pop_len = f.size() - dict_off;

  // name: data page v2, levels uncompressed and unprefixed, not compressed.
  const uint64_t name_off = f.size();
  add(f, {0x15, 0x06, 0x15, 0x32, 0x15});
  h.name_page_size_byte = f.size();
  add(f, {0x32, 0x5C, 0x15, 0x06, 0x15, 0x02, 0x15, 0x06, 0x15, 0x00, 0x15, 0x04, 0x15, 0x00, 0x12, 0x00, 0x00});
  add(f, {0x03, 0x05});
  add_le(f, 7, 4);
  add(f, "Zürich");
  add_le(f, 8, 4);
  add(f, "Ålesund");
  const uint64_t name_len = f.size() - name_off;

  const uint64_t footer_start = f.size();
  add(f, {0x15, 0x02});        // version 1
  add(f, {0x19, 0x4C});        // schema: 4 elements
  add(f, {0x48});              // root: name
  str(f, "schema");
  add(f, {0x15, 0x06, 0x00});  // 3 children
  add(f, {0x15, 0x0C, 0x25, 0x02, 0x18});
  str(f, "geometry");
  add(f, {0x00});
  add(f, {0x15, 0x04, 0x25, 0x00, 0x18});
  str(f, "pop");
  add(f, {0x00});
  add(f, {0x15, 0x0C, 0x25, 0x02, 0x18});
  str(f, "name");
  add(f, {0x25, 0x00, 0x4C, 0x1C, 0x00, 0x00, 0x00});  // UTF8, logical STRING
  add(f, {0x16, 0x06});                                // 3 rows
  add(f, {0x19, 0x1C, 0x19, 0x3C});                    // one row group of three chunks
  auto chunk = [&](int type, std::initializer_list<int> encodings, std::string_view name, uint64_t off, uint64_t len,
                   std::optional<uint64_t> data_off) {
    add(f, {0x26});
    zz(f, int64_t(off));
    add(f, {0x1C, 0x15});
    zz(f, type);
    add(f, {0x19, int(encodings.size() << 4 | 5)});
    for (int e : encodings) zz(f, e);
    add(f, {0x19, 0x18});
    str(f, name);
    add(f, {0x15, 0x00, 0x16, 0x06, 0x16});
    zz(f, int64_t(len));
    add(f, {0x16});
    zz(f, int64_t(len));
    add(f, {0x26});
    zz(f, int64_t(data_off ? *data_off : off));
    if (data_off) {
      add(f, {0x26});
      zz(f, int64_t(off));
    }
    add(f, {0x00, 0x00});
  };
  chunk(6, {0, 3}, "geometry", geom_off, geom_len, std::nullopt);
  chunk(2, {0, 3, 8}, "pop", dict_off, pop_len, pop_data);
  chunk(6, {0, 3}, "name", name_off, name_len, std::nullopt);
  add(f, {0x16});
  zz(f, int64_t(footer_start - 4));
  add(f, {0x16, 0x06, 0x00});
  add(f, {0x19, 0x1C, 0x18});
  str(f, "geo");
  add(f, {0x18});
  str(f, R"({"version":"1.1.0","primary_column":"geometry","columns":{"geometry":{"encoding":"WKB","geometry_types":["Point"]}}})");
  add(f, {0x00});
  add(f, {0x18});
  str(f, "hand");
  add(f, {0x00});
  add_le(f, f.size() - footer_start, 4);
  add(f, "PAR1");
  return h;
}

std::vector<uint8_t> all_rows(size_t n) { return std::vector<uint8_t>(n, 1); }

TEST(ParquetHandFile, FooterSchemaAndEveryPageKindRead) {
  HandFile h = hand_file();
  auto src = fgb::span_source(h.bytes);
  auto f = pq::read_footer(*src);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->meta.num_rows, 3);
  EXPECT_EQ(f->meta.created_by, "hand");
  ASSERT_EQ(f->schema.leaves.size(), 3u);
  EXPECT_EQ(f->schema.leaves[0].max_def, 1);
  EXPECT_EQ(f->schema.leaves[1].max_def, 0);
  const auto& name = f->element(f->schema.leaves[2]);
  ASSERT_TRUE(name.logical);
  EXPECT_EQ(name.logical->kind, pq::LogicalType::String);
  ASSERT_EQ(f->meta.key_value.size(), 1u);
  EXPECT_EQ(f->meta.key_value[0].key, "geo");

  auto geom = pq::read_column(*src, *f, 0, 0, all_rows(3));
  ASSERT_TRUE(geom) << geom.error();
  ASSERT_EQ(geom->size(), 3u);
  EXPECT_EQ(geom->present, (std::vector<uint8_t>{1, 0, 1}));
  auto p = tolvane::data::geometry::from_wkb_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(geom->values.bytes[2].data()), 21));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<tolvane::data::Point>(*p), (tolvane::data::Point{6.1549, 62.4722}));

  auto pop = pq::read_column(*src, *f, 0, 1, all_rows(3));
  ASSERT_TRUE(pop) << pop.error();
  EXPECT_EQ(pop->values.ints, (std::vector<int64_t>{415367, 1000, 415367}));

  auto names = pq::read_column(*src, *f, 0, 2, all_rows(3));
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->present, (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(names->values.bytes[0], "Zürich");
  EXPECT_EQ(names->values.bytes[2], "Ålesund");

  // A mask keeps rows 0 and 2 only; a mask past the column's end stops there.
  auto some = pq::read_column(*src, *f, 0, 2, std::vector<uint8_t>{0, 0, 1, 1, 1});
  ASSERT_TRUE(some) << some.error();
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ(some->values.bytes[0], "Ålesund");
  auto none = pq::read_column(*src, *f, 0, 0, std::vector<uint8_t>{});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 0u);
}

TEST(ParquetHandFile, DamagedFilesAreRefusedWithReasons) {
  const HandFile good = hand_file();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* expect;  // part of the error, at opening or reading
  };
  std::vector<Case> cases = {
      {"short", [](Bytes& b) { b.resize(10); }, "not a Parquet file"},
      {"no tail magic", [](Bytes& b) { b.back() = 'X'; }, "not a Parquet file"},
      {"footer past the file",
       [](Bytes& b) {
         b[b.size() - 8] = 0xff;
         b[b.size() - 7] = 0xff;
       },
       "longer than the file"},
      {"page size past its chunk", [&](Bytes& b) { b[good.name_page_size_byte] = 0x7E; }, "runs past"},
  };
  for (const auto& c : cases) {
    Bytes b = good.bytes;
    c.damage(b);
    auto src = fgb::span_source(b);
    auto f = pq::read_footer(*src);
    std::string err;
    if (!f) {
      err = f.error();
    } else {
      for (size_t col = 0; col < 3 && err.empty(); ++col) {
        auto r = pq::read_column(*src, *f, 0, col, all_rows(3));
        if (!r) err = r.error();
      }
    }
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_NE(err.find(c.expect), std::string::npos) << c.what << ": " << err;
  }
  // Index 3 of a dictionary of 2 entries.
  Bytes b = good.bytes;
  b[good.dict_index_byte - 2] = 0x02;  // bit width 2
  b[good.dict_index_byte - 1] = 0x06;  // a run of three
  b[good.dict_index_byte] = 0x03;      // of index 3
  auto src = fgb::span_source(b);
  auto f = pq::read_footer(*src);
  ASSERT_TRUE(f);
  auto r = pq::read_column(*src, *f, 0, 1, all_rows(3));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("past the dictionary"), std::string::npos) << r.error();

  // Every cut and every flipped byte of the footer fails cleanly or reads.
  for (size_t cut = 0; cut < good.bytes.size(); cut += 3) {
    Bytes t(good.bytes.begin(), good.bytes.begin() + ptrdiff_t(cut));
    auto s = fgb::span_source(t);
    (void)pq::read_footer(*s);
  }
  for (size_t i = 0; i < good.bytes.size(); ++i) {
    Bytes t = good.bytes;
    t[i] ^= 0x5A;
    auto s = fgb::span_source(t);
    auto ff = pq::read_footer(*s);
    if (!ff) continue;
    for (size_t col = 0; col < ff->schema.leaves.size(); ++col) (void)pq::read_column(*s, *ff, 0, col, all_rows(3));
  }
}


TEST(ParquetCodecs, PagesOfEveryLibraryDecompressToTheirSize) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Tromsø " + std::to_string(i * 37) + ";";
  const std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  auto check = [&](pq::Codec c, const Bytes& packed, const char* what) {
    auto out = pq::decompress(c, packed, text.size());
    ASSERT_TRUE(out) << what << ": " << out.error();
    EXPECT_EQ(std::string(out->begin(), out->end()), text) << what;
    EXPECT_FALSE(pq::decompress(c, packed, text.size() + 1)) << what << " gave more than it holds";
  };
  check(pq::Codec::Snappy, pq::snappy_compress(in), "snappy");
  {
    Bytes z(compressBound(uLong(text.size())) + 32);
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);  // gzip framing
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = z.data();
    s.avail_out = uInt(z.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    z.resize(s.total_out);
    deflateEnd(&s);
    check(pq::Codec::Gzip, z, "gzip");
  }
  {
    Bytes z(ZSTD_compressBound(text.size()));
    z.resize(ZSTD_compress(z.data(), z.size(), text.data(), text.size(), 3));
    check(pq::Codec::Zstd, z, "zstd");
  }
  {
    Bytes z(BrotliEncoderMaxCompressedSize(text.size()));
    size_t n = z.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), in.data(), &n, z.data()));
    z.resize(n);
    check(pq::Codec::Brotli, z, "brotli");
  }
  {
    Bytes z(size_t(LZ4_compressBound(int(text.size()))));
    z.resize(size_t(LZ4_compress_default(text.data(), reinterpret_cast<char*>(z.data()), int(text.size()), int(z.size()))));
    check(pq::Codec::Lz4Raw, z, "lz4 raw");
    Bytes framed;
    for (uint32_t v : {uint32_t(text.size()), uint32_t(z.size())})
      for (int i = 3; i >= 0; --i) framed.push_back(uint8_t(v >> (8 * i)));
    framed.insert(framed.end(), z.begin(), z.end());
    check(pq::Codec::Lz4, framed, "lz4 hadoop frames");
  }
  EXPECT_FALSE(pq::decompress(pq::Codec::Lzo, in, text.size()));
  Bytes junk(64, 0xAB);
  for (auto c : {pq::Codec::Snappy, pq::Codec::Gzip, pq::Codec::Zstd, pq::Codec::Brotli, pq::Codec::Lz4Raw, pq::Codec::Lz4})
    EXPECT_FALSE(pq::decompress(c, junk, 1000));
}

using tolvane::data::Dataset;
using tolvane::data::Feature;
using tolvane::data::Field;
using tolvane::data::FieldType;
using tolvane::data::GeometryKind;
using tolvane::data::Value;

// Municipality-like polygons with holes, multi-part islands, points; texts in
// Norwegian and Sámi, nulls in every column.
Dataset sample_layer(size_t n) {
  using namespace tolvane::data;
  Dataset ds("kommuner", GeometryKind::Polygon,
             {Field{"nr", FieldType::Integer, std::nullopt}, Field{"areal", FieldType::Double, std::nullopt},
              Field{"navn", FieldType::Text, std::nullopt}, Field{"kyst", FieldType::Boolean, std::nullopt}});
  const char* names[] = {"Tromsø", "Guovdageaidnu", "Ålesund", "Bærum", "Kárášjohka"};
  for (size_t i = 0; i < n; ++i) {
    double x = 4.5 + double(i % 1000) * 0.0265, y = 57.9 + double(i / 1000 % 1000) * 0.0131;
    std::optional<Geometry> g;
    switch (i % 4) {
      case 0:
        g = MultiPolygon{{{{{x, y}, {x + 0.01, y}, {x + 0.01, y + 0.01}, {x, y + 0.01}, {x, y}},
                           {{x + 0.002, y + 0.002}, {x + 0.004, y + 0.002}, {x + 0.004, y + 0.004}, {x + 0.002, y + 0.002}}}}};
        break;
      case 1:
        g = MultiPolygon{{{{{x, y}, {x + 0.005, y}, {x, y + 0.005}, {x, y}}},
                          {{{x + 0.007, y}, {x + 0.009, y}, {x + 0.009, y + 0.002}, {x + 0.007, y}}}}};
        break;
      case 2:
        g = Point{x, y};
        break;
      default:
        if (i % 7 != 0) g = MultiLineString{{{{x, y}, {x + 0.003, y + 0.001}, {x + 0.006, y - 0.001}}}};
    }
    std::vector<Value> v;
    v.push_back(i % 11 == 0 ? Value() : Value(int64_t(i) * 1000003 - 5000000000));
    v.push_back(i % 13 == 0 ? Value() : Value(double(i) * 0.125 + 0.1));
    v.push_back(i % 5 == 3 ? Value() : Value(std::string(names[i % 5]) + " " + std::to_string(i)));
    if (i % 17 != 0) v.push_back(Value(i % 2 == 0));  // shorter list: the last field is null
    ds.push_feature(std::move(g), std::move(v));
  }
  return ds;
}

TEST(GeoParquetWriter, RowGroupsColumnsAndMetadataReadBack) {
  Dataset ds = sample_layer(140'000);
  auto bytes = pq::write_geoparquet(ds);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  auto src = fgb::span_source(*bytes);
  auto f = pq::read_footer(*src);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->meta.created_by, "Tarnwick");
  EXPECT_EQ(f->meta.num_rows, 140'000);
  ASSERT_EQ(f->meta.row_groups.size(), 3u);
  EXPECT_EQ(f->meta.row_groups[0].num_rows, 65'536);
  EXPECT_EQ(f->meta.row_groups[1].num_rows, 65'536);
  EXPECT_EQ(f->meta.row_groups[2].num_rows, 8'928);
  std::vector<std::string> paths;
  for (const auto& l : f->schema.leaves) paths.push_back(l.dotted());
  EXPECT_EQ(paths, (std::vector<std::string>{"geometry", "bbox.xmin", "bbox.ymin", "bbox.xmax", "bbox.ymax", "nr",
                                             "areal", "navn", "kyst"}));
  for (const auto& g : f->meta.row_groups)
    for (const auto& c : g.columns) EXPECT_EQ(c.meta->codec, pq::Codec::Snappy);

  // Every value of every row comes back, row group by row group.
  size_t row = 0;
  for (size_t g = 0; g < 3; ++g) {
    size_t n = size_t(f->meta.row_groups[g].num_rows);
    std::vector<pq::ColumnRows> cols;
    for (size_t c = 0; c < 9; ++c) {
      auto r = pq::read_column(*src, *f, g, c, all_rows(n));
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(r->size(), n);
      cols.push_back(std::move(*r));
    }
    for (size_t i = 0; i < n; ++i, ++row) {
      const Feature& ft = ds.features()[row];
      ASSERT_EQ(bool(cols[0].present[i]), ft.geometry.has_value()) << row;
      if (ft.geometry) {
        const auto& w = cols[0].values.bytes[i];
        auto back = tolvane::data::geometry::from_wkb_bytes(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(w.data()), w.size()));
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, *ft.geometry) << row;
        auto box = tolvane::data::geometry::bbox(*ft.geometry);
        ASSERT_EQ(cols[1].values.reals[i], box.min_x);
        ASSERT_EQ(cols[4].values.reals[i], box.max_y);
      }
      auto same = [&](size_t c, size_t fi) {
        const Value* v = fi < ft.attrs.size() ? &ft.attrs[fi] : nullptr;
        bool null = !v || v->is_null();
        ASSERT_EQ(bool(cols[c].present[i]), !null) << row << " column " << c;
        if (null) return;
        if (auto x = v->as_int()) { ASSERT_EQ(cols[c].values.ints[i], *x); }
        if (auto x = v->as_float()) { ASSERT_EQ(cols[c].values.reals[i], *x); }
        if (auto x = v->as_text()) { ASSERT_EQ(cols[c].values.bytes[i], *x); }
        if (auto x = v->as_bool()) { ASSERT_EQ(cols[c].values.ints[i], *x ? 1 : 0); }
      };
      for (size_t fi = 0; fi < 4; ++fi) same(5 + fi, fi);
    }
  }
  // Covering statistics bound each row group.
  auto x0 = pq::stat_min(*f, 0, 1), x1 = pq::stat_max(*f, 0, 3);
  ASSERT_TRUE(x0 && x1);
  EXPECT_DOUBLE_EQ(*x0, 4.5);
  // The easternmost shape is the line of column 999, reaching 0.006 east of it.
  EXPECT_NEAR(*x1, 4.5 + 999 * 0.0265 + 0.006, 1e-9);
}

TEST(GeoParquetWriter, GeoMetadataNamesAndChunks) {
  using namespace tolvane::data;
  Dataset ds("mixed", GeometryKind::Polygon, {Field{"Geometry", FieldType::Text, std::nullopt},
                                              Field{"geometry_1", FieldType::Text, std::nullopt},
                                              Field{"BBOX", FieldType::Integer, std::nullopt}});
  ds.push_feature(MultiPolygon{{{{{-10.5, 20.25}, {0, 20.25}, {0, 30}, {-10.5, 20.25}}}}}, {});
  ds.push_feature(Point{30.75, 40.5}, {});
  ds.push_feature(MultiPolygon{}, {});
  ds.push_feature(Point{NAN, 1}, {});
  ds.push_feature(std::nullopt, {});
  auto bytes = pq::write_geoparquet(ds);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  auto src = fgb::span_source(*bytes);
  auto f = pq::read_footer(*src);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->meta.key_value.size(), 1u);
  EXPECT_EQ(*f->meta.key_value[0].value,
            R"({"columns":{"geometry_2":{"bbox":[-10.5,20.25,30.75,40.5],"covering":{"bbox":{"xmax":["bbox_1","xmax"],)"
            R"("xmin":["bbox_1","xmin"],"ymax":["bbox_1","ymax"],"ymin":["bbox_1","ymin"]}},"encoding":"WKB",)"
            R"("geometry_types":["MultiPolygon","Point"]}},"primary_column":"geometry_2","version":"1.1.0"})");
  auto geom = pq::read_column(*src, *f, 0, 0, all_rows(5));
  ASSERT_TRUE(geom);
  EXPECT_EQ(geom->values.bytes[2], std::string("\x01\x06\x00\x00\x00\x00\x00\x00\x00", 9));  // empty multipolygon
  auto xmin = pq::read_column(*src, *f, 0, 1, all_rows(5));
  ASSERT_TRUE(xmin);
  EXPECT_EQ(xmin->present, (std::vector<uint8_t>{1, 1, 0, 0, 0}));

  // Chunks of 70,000 and 10: three row groups; a table has no geometry columns and no "geo".
  Dataset big = sample_layer(70'010);
  std::vector<uint8_t> out;
  pq::ByteSink sink = [&](std::span<const uint8_t> b) -> std::expected<void, std::string> {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  };
  auto feed = [&](const pq::FeatureSink& s) -> std::expected<void, DataError> {
    std::span<const Feature> all(big.features());
    if (auto r = s(all.subspan(0, 70'000)); !r) return r;
    return s(all.subspan(70'000));
  };
  ASSERT_TRUE(pq::write_geoparquet_chunks(GeometryKind::Table, big.fields, sink, feed));
  auto s2 = fgb::span_source(out);
  auto f2 = pq::read_footer(*s2);
  ASSERT_TRUE(f2) << f2.error();
  ASSERT_EQ(f2->meta.row_groups.size(), 3u);
  EXPECT_EQ(f2->meta.row_groups[1].num_rows, 4'464);
  EXPECT_EQ(f2->meta.row_groups[2].num_rows, 10);
  EXPECT_EQ(f2->schema.leaves.size(), 4u);
  EXPECT_TRUE(f2->meta.key_value.empty());

  // A feed that fails passes its error back unchanged; the file is abandoned.
  auto failing = [](const pq::FeatureSink&) -> std::expected<void, DataError> {
    return std::unexpected(DataError::message("the source went away"));
  };
  auto r = pq::write_geoparquet_chunks(GeometryKind::Point, {}, sink, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "the source went away");
}

TEST(GeoParquetWriter, ValuesConvertToTheirFieldsColumns) {
  using tolvane::data::Value;
  struct IntCase {
    Value v;
    std::optional<int64_t> want;
  };
  for (const auto& c : std::vector<IntCase>{{Value(" 42 "), 42}, {Value("+7"), 7}, {Value("007"), 7},
                                           {Value("-"), std::nullopt}, {Value("4.0"), std::nullopt},
                                           {Value("9223372036854775808"), std::nullopt},
                                           {Value("-9223372036854775808"), INT64_MIN}, {Value(4.0), 4},
                                           {Value(-3.0), -3}, {Value(4.5), std::nullopt}, {Value(9.5e18), std::nullopt},
                                           {Value(9e18), std::nullopt}, {Value(true), 1}, {Value(), std::nullopt},
                                           {Value("\u00a012\u3000"), 12}})
    EXPECT_EQ(pq::to_integer_column(c.v), c.want) << c.v.fmt();
  struct RealCase {
    Value v;
    std::optional<double> want;
  };
  for (const auto& c : std::vector<RealCase>{{Value(" 1e3 "), 1000.0}, {Value("abc"), std::nullopt},
                                            {Value("inf"), std::nullopt}, {Value("5."), 5.0}, {Value(".5"), 0.5},
                                            {Value("1e999"), std::nullopt}, {Value(int64_t(7)), 7.0},
                                            {Value(NAN), std::nullopt}, {Value(false), 0.0}})
    EXPECT_EQ(pq::to_double_column(c.v), c.want) << c.v.fmt();
  EXPECT_EQ(pq::to_text_column(Value(int64_t(-5))), "-5");
  EXPECT_EQ(pq::to_text_column(Value(2.0)), "2");
  EXPECT_EQ(pq::to_text_column(Value(0.1234567)), "0.123457");
  EXPECT_EQ(pq::to_text_column(Value(true)), "True");
  EXPECT_EQ(pq::to_text_column(Value()), std::nullopt);
  EXPECT_EQ(pq::to_boolean_column(Value(int64_t(0))), false);
  EXPECT_EQ(pq::to_boolean_column(Value(int64_t(-3))), true);
  EXPECT_EQ(pq::to_boolean_column(Value(1.0)), std::nullopt);
  EXPECT_EQ(pq::to_boolean_column(Value("true")), std::nullopt);

  using tolvane::data::Field;
  auto fields = [](std::initializer_list<const char*> names) {
    std::vector<Field> v;
    for (auto n : names) v.push_back(Field{n, tolvane::data::FieldType::Text, std::nullopt});
    return v;
  };
  EXPECT_EQ(pq::unique_column_name(fields({"navn"}), "geometry"), "geometry");
  EXPECT_EQ(pq::unique_column_name(fields({"GEOMETRY"}), "geometry"), "geometry_1");
  EXPECT_EQ(pq::unique_column_name(fields({"geometry", "Geometry_1"}), "geometry"), "geometry_2");
  EXPECT_EQ(pq::unique_column_name(fields({"geometrİ", "geometry\u0131"}), "geometry"), "geometry");
}

}  // namespace

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/mbtiles/mbtiles.hpp"
#include "data/formats/sqlite/file.hpp"
#include "data/formats/sqlite/records.hpp"
#include "gpkg_fixtures.hpp"

namespace tolvane::data::sqlite {
namespace {

using testing::GpkgScratch;

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> header(uint16_t page_size, uint8_t reserved, uint32_t encoding, size_t length) {
  std::vector<uint8_t> b(length, 0);
  std::memcpy(b.data(), "SQLite format 3", 16);
  if (length >= 18) {
    b[16] = static_cast<uint8_t>(page_size >> 8);
    b[17] = static_cast<uint8_t>(page_size);
  }
  if (length >= 21) b[20] = reserved;
  if (length >= 60) b[59] = static_cast<uint8_t>(encoding);
  return b;
}

TEST(SqliteFile, HeaderChecks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: opens
  };
  const std::vector<Case> cases = {
      {"not SQLite", std::vector<uint8_t>(100, 'x'), "not an SQLite database"},
      {"magic only", header(4096, 0, 1, 16), "not a readable SQLite database: header"},
      {"page size 768", header(768, 0, 1, 4096), "not a readable SQLite database: page size"},
      {"page size 256", header(256, 0, 1, 4096), "not a readable SQLite database: page size"},
      {"479 usable", header(512, 33, 1, 4096), "not a readable SQLite database: reserved space"},
      {"480 usable", header(512, 32, 1, 4096), ""},
      {"UTF-16", header(4096, 0, 2, 4096), "SQLite databases in UTF-16 aren't read"},
      {"unset encoding", header(4096, 0, 0, 4096), ""},
      {"short of one page", header(4096, 0, 1, 4095), "not a readable SQLite database: no pages"},
      {"a part page after whole pages", header(1024, 0, 1, 2500), ""},
      {"64 KiB pages", header(1, 0, 1, 65536), ""},
  };
  for (const auto& c : cases) {
    auto f = DbFile::open(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(f) << c.what << ": " << (f ? "" : f.error());
    } else {
      ASSERT_FALSE(f) << c.what;
      EXPECT_EQ(f.error(), c.error) << c.what;
    }
  }
  auto big = DbFile::open(header(1, 0, 1, 65536));
  EXPECT_EQ(big->page_size(), 65536u);
  auto part = DbFile::open(header(1024, 0, 1, 2500));
  EXPECT_EQ(part->page_count(), 2u);
  EXPECT_EQ(part->page(3).error(), "not a readable SQLite database: a page number past the end of the file");
  EXPECT_FALSE(part->page(0));
}

TEST(SqliteFile, RecordsDecodeByTheirSerialTypes) {
  // Header of 6 bytes (its size included): types 8, 9, 1, 13+2*2 (text of 2), 0.
  std::vector<uint8_t> rec = {6, 8, 9, 1, 17, 0, 0xFF, 'a', 0xFF};
  auto v = decode_record(rec);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 5u);
  EXPECT_EQ((*v)[0], SqlValue(int64_t{0}));
  EXPECT_EQ((*v)[1], SqlValue(int64_t{1}));
  EXPECT_EQ((*v)[2], SqlValue(int64_t{-1}));
  EXPECT_EQ((*v)[3], SqlValue(std::string("a\xEF\xBF\xBD")));
  EXPECT_EQ((*v)[4], SqlValue(SqlNull{}));
  EXPECT_TRUE(decode_record(std::vector<uint8_t>{1})->empty());
  EXPECT_EQ(decode_record(std::vector<uint8_t>{2, 10}).error(), "not a readable SQLite database: a reserved serial type");
  EXPECT_EQ(decode_record(std::vector<uint8_t>{2, 6, 1}).error(), "not a readable SQLite database: a record past its payload");
  EXPECT_EQ(decode_record(std::vector<uint8_t>{9, 1}).error(), "not a readable SQLite database: record header");
  // A varint length of nine bytes that claims far more than the payload.
  EXPECT_EQ(decode_record(std::vector<uint8_t>{11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}).error(),
            "not a readable SQLite database: a record past its payload");
}

TEST(SqliteFile, CreateTableStatements) {
  auto t = parse_create_table("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rowid_alias, 0u);
  EXPECT_FALSE(parse_create_table("CREATE TABLE t (id integer primary key desc, n)")->rowid_alias);
  EXPECT_FALSE(parse_create_table("CREATE TABLE t (id INT PRIMARY KEY, n)")->rowid_alias);
  EXPECT_EQ(parse_create_table("CREATE TABLE t (a INTEGER, b, PRIMARY KEY (a))")->rowid_alias, 0u);
  EXPECT_FALSE(parse_create_table("CREATE TABLE t (a INTEGER, b, PRIMARY KEY (a, b))")->rowid_alias);
  auto gen = parse_create_table("CREATE TABLE t (a, b AS (a * 2), c AS (a + 1) STORED)");
  ASSERT_TRUE(gen);
  EXPECT_TRUE(gen->columns[1].is_virtual);
  EXPECT_FALSE(gen->columns[2].is_virtual);
  auto quoted = parse_create_table("CREATE TABLE [my table] ([col, 1] TEXT, 'x y' INT)");
  ASSERT_TRUE(quoted);
  ASSERT_EQ(quoted->columns.size(), 2u);
  EXPECT_EQ(quoted->columns[0].name, "col, 1");
  EXPECT_EQ(quoted->columns[1].name, "x y");
  EXPECT_FALSE(parse_create_table("CREATE TABLE t AS SELECT 1"));
  EXPECT_EQ(parse_create_table("CREATE TABLE p (price DECIMAL ( 10 , 2 ) NOT NULL)")->columns[0].declared_type,
            "DECIMAL(10, 2)");
  auto wr = parse_create_table("CREATE TABLE w (k TEXT, v, PRIMARY KEY (k)) WITHOUT ROWID");
  ASSERT_TRUE(wr && wr->record_order);
  EXPECT_EQ(*wr->record_order, (std::vector<size_t>{0, 1}));
  EXPECT_FALSE(parse_create_table("CREATE TABLE w (k TEXT, v) WITHOUT ROWID"));
}

TEST(SqliteFile, TablesReadAsSqlite3WritesThem) {
  GpkgScratch s;
  std::string path = (s.dir / "t.db").string();
  ASSERT_TRUE(s.sql(path, R"(
PRAGMA page_size = 1024;
CREATE TABLE ort (id INTEGER PRIMARY KEY, name TEXT, h REAL, note);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO ort SELECT i * 3, 'Ort ' || i || ' Gößweinstein', i * 0.5, CASE WHEN i % 7 = 0 THEN randomblob(3000) END FROM n;
ALTER TABLE ort ADD COLUMN later TEXT;
CREATE TABLE kv (k TEXT, v INTEGER, PRIMARY KEY (k)) WITHOUT ROWID;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO kv SELECT printf('key%04d', 301 - i), i FROM n;
)")) << s.log("sqlite.log");
  auto bytes = bytes_of(path);
  auto f = DbFile::open(bytes);
  ASSERT_TRUE(f) << f.error();
  auto schema = read_schema(*f);
  ASSERT_TRUE(schema) << schema.error();
  ASSERT_EQ(schema->size(), 2u);
  const TableInfo& ort = (*schema)[0];
  EXPECT_EQ(ort.columns.size(), 5u);
  int64_t rows = 0, last = 0;
  double sum_h = 0;
  size_t blob_bytes = 0;
  auto r = walk_table(*f, ort, [&](std::span<const SqlValue> row) {
    ++rows;
    last = std::get<int64_t>(row[0]);
    // SQLite stores whole REAL values as integers in the record.
    if (auto* d = std::get_if<double>(&row[2])) sum_h += *d;
    else sum_h += static_cast<double>(std::get<int64_t>(row[2]));
    if (auto* b = std::get_if<Blob>(&row[3])) blob_bytes += b->bytes.size();
    EXPECT_TRUE(std::holds_alternative<SqlNull>(row[4]));  // added later: not in the records
    return Flow::Continue;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::to_string(rows) + "|" + std::to_string(last) + "|" + std::to_string(static_cast<int64_t>(sum_h)) + "|" +
                std::to_string(blob_bytes) + "\n",
            s.sql_out(path, "SELECT count(*), max(id), CAST(sum(h) AS INTEGER), sum(length(note)) FROM ort;"));
  std::string keys;
  auto kv = walk_table(*f, (*schema)[1], [&](std::span<const SqlValue> row) {
    if (keys.size() < 36) keys += std::get<std::string>(row[0]) + "=" + std::to_string(std::get<int64_t>(row[1])) + ",";
    return Flow::Continue;
  });
  ASSERT_TRUE(kv) << kv.error();
  EXPECT_EQ(keys, "key0001=300,key0002=299,key0003=298,");  // key order, from the index tree
  EXPECT_EQ(column_positions({"NAME", "id"}, ort.columns), (std::vector<size_t>{1, 0}));
  EXPECT_FALSE(column_positions({"nam"}, ort.columns));

  // A child pointer turned back on its own page, or to page 0, is reported, never followed.
  const size_t root = (ort.root_page - 1) * 1024;
  ASSERT_EQ(bytes[root], 5);  // an interior table page
  auto looped = bytes;
  for (int i = 0; i < 4; ++i) looped[root + 8 + i] = static_cast<uint8_t>(ort.root_page >> (8 * (3 - i)));
  auto lf = DbFile::open(looped);
  EXPECT_EQ(walk_table(*lf, ort, [](auto) { return Flow::Continue; }).error(),
            "not a readable SQLite database: a page reached twice");
  auto zero = bytes;
  std::memset(&zero[root + 8], 0, 4);
  auto zf = DbFile::open(zero);
  EXPECT_EQ(walk_table(*zf, ort, [](auto) { return Flow::Continue; }).error(),
            "not a readable SQLite database: a page number past the end of the file");
}

// Damaged copies of a real archive: every read ends in tiles or in a text,
// never in a crash or a read outside the bytes (run under the sanitizers).
TEST(SqliteFile, DamagedArchivesNeverCrash) {
  GpkgScratch s;
  std::string path = (s.dir / "d.mbtiles").string();
  ASSERT_TRUE(s.sql(path, R"(
PRAGMA page_size = 512;
CREATE TABLE metadata (name TEXT, value TEXT);
INSERT INTO metadata VALUES ('format', 'pbf'), ('json', '{"vector_layers":[{"id":"roads"}]}');
CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 63)
INSERT INTO tiles SELECT 3, i % 8, i / 8, randomblob(10 + i * 40) FROM n;
)")) << s.log("sqlite.log");
  const auto good = bytes_of(path);
  auto whole = mbtiles::open_bytes(good);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->tiles.size(), 64u);
  EXPECT_EQ(whole->info.vector_layers, std::vector<std::string>{"roads"});
  std::mt19937 rng(20261217);
  size_t errors = 0;
  for (int round = 0; round < 3000; ++round) {
    auto bad = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      // Mostly the b-tree headers and cell pointers at the start of each page.
      size_t page = rng() % (bad.size() / 512);
      size_t at = page * 512 + (rng() % 3 == 0 ? rng() % 512 : rng() % 40);
      bad[at] = static_cast<uint8_t>(rng());
    }
    if (round % 10 == 0) bad.resize(rng() % bad.size());
    auto r = mbtiles::open_bytes(bad);
    if (!r) ++errors;
  }
  EXPECT_GT(errors, 100u);
}

}  // namespace
}  // namespace tolvane::data::sqlite

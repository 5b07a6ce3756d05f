#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "data/formats/gpkg/encoding.hpp"
#include "data/formats/sqlite/connection.hpp"

namespace tolvane::data::gpkg {
namespace {

std::vector<uint8_t> le_double(double d) {
  uint64_t b = std::bit_cast<uint64_t>(d);
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(b >> (8 * i)));
  return out;
}
std::vector<uint8_t> be_double(double d) {
  auto v = le_double(d);
  return {v.rbegin(), v.rend()};
}

// A blob by hand: "GP", version, flags, srs 4326, then the given envelope and body bytes.
std::vector<uint8_t> blob(uint8_t flags, std::vector<double> env, bool big_endian = false, size_t body = 21) {
  std::vector<uint8_t> b = {'G', 'P', 0, flags, 0xE6, 0x10, 0, 0};
  for (double d : env) {
    auto bytes = big_endian ? be_double(d) : le_double(d);
    b.insert(b.end(), bytes.begin(), bytes.end());
  }
  b.resize(b.size() + body, 0);
  return b;
}

TEST(GpkgBlob, HeaderCasesIncludingHostileOnes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid;
    size_t wkb_offset;
    bool has_envelope;
  };
  const std::vector<double> env = {-0.5, 2.5, 48.1, 49.9};  // min x, max x, min y, max y
  std::vector<uint8_t> cut = blob(0x03, env);
  cut.resize(39);
  const std::vector<Case> cases = {
      {"empty", {}, false, 0, false},
      {"one byte", {0x01}, false, 0, false},
      {"GP and one byte", {'G', 'P', 0}, false, 0, false},
      {"bare WKB", {0x01, 0x01, 0, 0, 0}, true, 0, false},
      {"no envelope", blob(0x01, {}), true, 8, false},
      {"xy little-endian", blob(0x03, env), true, 40, true},
      {"xy big-endian", blob(0x02, env, true), true, 40, true},
      {"xyzm: 72-byte header", blob(0x09, {-0.5, 2.5, 48.1, 49.9, 0, 1, 0, 1}), true, 72, true},
      {"envelope code 5", blob(0x0B, env), false, 0, false},
      {"envelope code 7", blob(0x0F, env), false, 0, false},
      {"empty flag", blob(0x11, {}), false, 0, false},
      {"header cut short", cut, false, 0, false},
      {"inverted envelope", blob(0x03, {2.5, -0.5, 48.1, 49.9}), true, 40, false},
      {"NaN envelope", blob(0x03, {std::nan(""), 2.5, 48.1, 49.9}), true, 40, false},
  };
  for (const auto& c : cases) {
    auto h = parse_blob_header(c.bytes);
    EXPECT_EQ(h.has_value(), c.valid) << c.what;
    if (!h || !c.valid) continue;
    EXPECT_EQ(h->wkb_offset, c.wkb_offset) << c.what;
    EXPECT_EQ(h->envelope.has_value(), c.has_envelope) << c.what;
    if (h->envelope) {
      EXPECT_EQ(h->envelope->min_x, -0.5) << c.what;
      EXPECT_EQ(h->envelope->max_y, 49.9) << c.what;
    }
  }
}

TEST(GpkgBlob, EncodedHeaderBytes) {
  const std::vector<uint8_t> wkb = {1, 1, 0, 0, 0};
  auto point = encode_geometry(wkb, geom::Extent{1, 2, 1, 2}, 4326);
  ASSERT_EQ(point.size(), 45u);
  EXPECT_EQ(std::vector<uint8_t>(point.begin(), point.begin() + 8),
            (std::vector<uint8_t>{'G', 'P', 0, 0x03, 0xE6, 0x10, 0, 0}));
  double env[4];
  std::memcpy(env, point.data() + 8, 32);
  EXPECT_EQ(env[0], 1);  // min x, max x, min y, max y
  EXPECT_EQ(env[1], 1);
  EXPECT_EQ(env[2], 2);
  EXPECT_EQ(env[3], 2);
  auto empty = encode_geometry(wkb, geom::Extent::empty(), -1);
  ASSERT_EQ(empty.size(), 13u);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 8),
            (std::vector<uint8_t>{'G', 'P', 0, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(GpkgBlob, BoxesMeetAtEdgesAndEmptyBoxesMeetNothing) {
  geom::Extent a{0, 0, 1, 1}, touching{1, 1, 2, 2}, apart{1.1, 0, 2, 1};
  EXPECT_TRUE(boxes_intersect(a, touching));
  EXPECT_FALSE(boxes_intersect(a, apart));
  EXPECT_FALSE(boxes_intersect(a, geom::Extent::empty()));
}

TEST(GpkgValues, ToAndFromSqlByFieldType) {
  using sqlite::SqlNull;
  using sqlite::SqlValue;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(value_to_sql(Value(std::nan("")), FieldType::Double), SqlValue(SqlNull{}));
  EXPECT_EQ(value_to_sql(Value(inf), FieldType::Double), SqlValue(SqlNull{}));
  EXPECT_EQ(value_to_sql(Value("yes"), FieldType::Boolean), SqlValue(int64_t{1}));
  EXPECT_EQ(value_to_sql(Value("abc"), FieldType::Integer), SqlValue(SqlNull{}));
  EXPECT_EQ(value_to_sql(Value("inf"), FieldType::Double), SqlValue(SqlNull{}));
  EXPECT_EQ(value_to_sql(Value(int64_t{7}), FieldType::Text), SqlValue(int64_t{7}));
  EXPECT_EQ(value_to_sql(Value(true), FieldType::Text), SqlValue(int64_t{1}));
  EXPECT_EQ(value_to_sql(Value("Zürich"), FieldType::Text), SqlValue(std::string("Zürich")));

  EXPECT_EQ(value_from_sql(SqlValue(int64_t{0}), FieldType::Boolean), Value(false));
  EXPECT_EQ(value_from_sql(SqlValue(int64_t{7}), FieldType::Boolean), Value(true));
  EXPECT_EQ(value_from_sql(SqlValue(int64_t{7}), FieldType::Double), Value(7.0));
  EXPECT_EQ(value_from_sql(SqlValue(3.0), FieldType::Integer), Value(int64_t{3}));
  EXPECT_EQ(value_from_sql(SqlValue(3.5), FieldType::Integer), Value(3.5));
  EXPECT_EQ(value_from_sql(SqlValue(1e16), FieldType::Integer), Value(1e16));
  EXPECT_EQ(value_from_sql(SqlValue(sqlite::Blob{{1, 2}}), FieldType::Text), Value());
  EXPECT_EQ(value_from_sql(SqlValue(std::string("a\xFF" "b")), FieldType::Text), Value("a\xEF\xBF\xBD" "b"));
  EXPECT_EQ(value_from_sql(SqlValue(std::string("12")), FieldType::Integer), Value(int64_t{12}));
}

TEST(SqliteHelpers, QuotingAndDeclaredTypes) {
  EXPECT_EQ(sqlite::quote_identifier("my\"table"), "\"my\"\"table\"");
  EXPECT_EQ(sqlite::quote_identifier("my\"table").size(), 11u);
  EXPECT_EQ(sqlite::quote_identifier(""), "\"\"");
  struct Case {
    const char* declared;
    std::optional<FieldType> ty;
  };
  for (const auto& c : std::vector<Case>{{"integer", FieldType::Integer},
                                         {"BOOLEAN", FieldType::Boolean},
                                         {"TINYINT(1)", FieldType::Integer},
                                         {"FLOATING POINT", FieldType::Integer},
                                         {"DOUBLE PRECISION", FieldType::Double},
                                         {"NUMERIC(10,2)", FieldType::Double},
                                         {"MEDIUMTEXT", FieldType::Text},
                                         {"DATETIME", FieldType::Text},
                                         {"", FieldType::Text},
                                         {"blob", std::nullopt},
                                         {"GEOMETRY", FieldType::Text}})
    EXPECT_EQ(sqlite::type_affinity(c.declared), c.ty) << c.declared;
}

TEST(SqliteHelpers, OneStatementAtATimeAndBadPaths) {
  auto c = sqlite::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex);
  ASSERT_TRUE(c);
  EXPECT_TRUE(sqlite::prepare(*c, "SELECT 1; -- a comment\n"));
  auto two = sqlite::prepare(*c, "SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().text, "multiple statements provided");
  EXPECT_FALSE(sqlite::open(std::string("a\0b", 3), sqlite::kOpenReadOnly));
  EXPECT_FALSE(sqlite::open("bad\xFF.gpkg", sqlite::kOpenReadOnly));
  // A value is bound, never pasted: a quote in it is just text.
  auto st = sqlite::prepare(*c, "SELECT ?1");
  ASSERT_TRUE(st);
  const sqlite::SqlValue v[] = {std::string("x'); DROP TABLE t; --")};
  ASSERT_TRUE(st->bind_all(v));
  ASSERT_TRUE(sqlite::step_row(*st));
  EXPECT_EQ(*st->get_text(0), "x'); DROP TABLE t; --");
  EXPECT_FALSE(st->get_int(0));
  EXPECT_FALSE(st->get_raw(3));
}

}  // namespace
}  // namespace tolvane::data::gpkg

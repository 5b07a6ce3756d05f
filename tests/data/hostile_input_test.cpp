// Readers of outside bytes and texts must never crash, read out of bounds or
// blow up on hostile input; run under the sanitiser build to catch it.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/dataset.hpp"
#include "data/date.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/geometry/wkb.hpp"
#include "data/query/evaluate.hpp"
#include "data/utf8.hpp"

namespace tolvane::data {
namespace {

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    if (d.cp == 0xFFFD && s.substr(i, 3) != "\xEF\xBF\xBD") return false;
    i += d.len;
  }
  return true;
}

TEST(HostileInput, WkbNeverReadsOutOfBounds) {
  std::mt19937 rng(7);
  // Mutations of a valid collection reach deep into the decoder.
  Geometry g = MultiPolygon{{{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}}, {{{1, 1}, {2, 1}, {2, 2}, {1, 1}}}}};
  auto base = geometry::to_wkb(g);
  for (int round = 0; round < 20000; ++round) {
    auto bytes = base;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    bytes.resize(rng() % (bytes.size() + 1));
    (void)geometry::from_wkb_bytes(bytes);
  }
}

TEST(HostileInput, SanitizerOutputStaysBoundedAndValid) {
  std::mt19937 rng(11);
  const std::string_view alphabet[] = {"a", "Z", "0", " ", "\n", "\r", ":", "=", "@", "/", "?", "#", "&",
                                       ";", "\"", "'", "\\", "[", "{", "<", ">", "%", ".", "password",
                                       "Bearer", "basic", "https://", "u:p@h", "\xC3\xA9", "\xE2\x80\xAE"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t n = rng() % 3000;
    while (text.size() < n) text += alphabet[rng() % std::size(alphabet)];
    std::string out = diagnostics::sanitize(text);
    ASSERT_LE(out.size(), 8192u);
    ASSERT_TRUE(valid_utf8(out)) << text.substr(0, 100);
    std::string shown = diagnostics::redact_secrets(text);
    ASSERT_LE(shown.size(), 8192u);
    ASSERT_TRUE(valid_utf8(shown)) << text.substr(0, 100);
  }
}

TEST(HostileInput, ExpressionsParseOrFailCleanly) {
  Dataset ds("t", GeometryKind::Polygon, {{"a", FieldType::Integer, {}}, {"b", FieldType::Text, {}}});
  ds.push_feature(MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}}, {int64_t{3}, "x"});
  const std::string_view pieces[] = {"a", "b", "1", "2.5", "'t'", "\"a\"", "(", ")", ",", "+", "-", "*", "/",
                                     "%", "^", "||", "=", "<>", " AND ", " OR ", " NOT ", " IN ", " LIKE ",
                                     " BETWEEN ", " IS ", " NULL ", "CASE ", " WHEN ", " THEN ", " ELSE ",
                                     " END", "abs(", "concat(", "round(", "substr(", "$area", "@row_number", " "};
  std::mt19937 rng(3);
  std::optional<double> scale = 1000.0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    size_t n = 1 + rng() % 20;
    for (size_t k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    auto e = query::parse_expression(text, ds);
    if (!e) {
      ASSERT_FALSE(e.error().empty());
      continue;
    }
    (void)query::eval_value(*e, ds, 0, scale);
    (void)query::test_predicate(query::EvalContext{ds, scale, 0}, *e);
  }
}

TEST(HostileInput, DateTextsNeverMisbehave) {
  std::mt19937 rng(5);
  const std::string_view pieces[] = {"2015", "-", "/", "T", " ", ":", "Z", "+", "05", "99", "24", "60.5",
                                     "999999", "1e308", "nan", "."};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    size_t n = rng() % 10;
    for (size_t k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    if (auto t = value::parse_date_text(text)) {
      ASSERT_TRUE(std::isfinite(*t)) << text;
      (void)value::format_epoch_ms(*t, "YYYY-MM-DD[T]HH:mm:ss");
    }
  }
}

}  // namespace
}  // namespace tolvane::data

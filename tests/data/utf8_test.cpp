#include <gtest/gtest.h>

#include "data/formats/csv/records.hpp"
#include "data/utf8.hpp"

namespace u = tolvane::data::utf8;

// Every library counts, cuts and steps back over characters with these, so an
// invalid byte must be one character whichever way the text is walked.
TEST(Utf8, WalksAgreeOnInvalidBytes) {
  struct Case {
    std::string text;
    size_t chars;
  };
  const Case cases[] = {
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},          // été
      {"\xF0\x9F\x98\x80x", 2},          // emoji then x
      {"\xC0\x80", 2},                   // overlong NUL: two bad bytes
      {"\xED\xA0\x80", 3},               // surrogate: three bad bytes
      {"a\xE2\x82", 3},                  // cut sequence at the end
      {"\xFF\xFE", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(u::char_count(c.text), c.chars);
    EXPECT_EQ(u::decode_all(c.text).size(), c.chars);
    // Stepping back from the end visits exactly as many characters.
    size_t steps = 0;
    for (size_t i = c.text.size(); i > 0; i = u::prev_boundary(c.text, i)) ++steps;
    EXPECT_EQ(steps, c.chars);
  }
}

TEST(Utf8, FirstCharsNeverSplitsAndRoundTrips) {
  std::string s = "\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(u::first_chars(s, 1), "\xC3\xA9");
  EXPECT_EQ(u::first_chars(s, 3), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(u::first_chars(s, 99), s);
  EXPECT_EQ(u::encode(u::decode_all(s)), s);
  EXPECT_EQ(u::encode(u::decode_all("a\xFF")), "a\xEF\xBF\xBD");
  EXPECT_EQ(u::utf16_units(0x41), (std::vector<uint16_t>{0x41}));
  EXPECT_EQ(u::utf16_units(0x1F600), (std::vector<uint16_t>{0xD83D, 0xDE00}));
}

TEST(Utf8, ValidityMatchesTheStrictReader) {
  // Each case is also checked against the delimited-text reader's own strict test.
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"Zürich – 東京 😀", true},
      {"\xEF\xBF\xBD", true},           // a real replacement character
      {"a\xFF", false},                 // a byte that starts nothing
      {"\xC0\xAF", false},              // overlong '/'
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xE2\x82", false},              // cut short at the end
  };
  for (auto [text, valid] : cases) {
    EXPECT_EQ(u::is_valid(text), valid) << ::testing::PrintToString(std::string(text));
    EXPECT_EQ(tolvane::data::csv::is_valid_utf8(text), valid) << ::testing::PrintToString(std::string(text));
  }
}

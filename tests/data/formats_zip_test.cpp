// ZIP member reading: what a hostile archive can and cannot make the reader do.
#include <gtest/gtest.h>

#include <random>

#include "data/formats/zip/read.hpp"
#include "zip_bytes.hpp"

namespace tolvane::data::zip {
namespace {

using testing::make_zip;
using testing::ZipEntry;

auto every = [](std::string_view) { return true; };

std::string read_error(const std::string& archive, uint64_t budget = kMaxBudget) {
  auto r = read_members(archive, every, budget);
  return r ? std::string("ok") : r.error();
}

TEST(ZipRead, MembersComeBackAsStored) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Straße nach Zürich, ";
  std::string noise(4096, '\0');
  std::mt19937 rng(7);
  for (char& c : noise) c = static_cast<char>(rng());
  auto archive = make_zip({{"empty.txt", "", false}, {"docs/Zürich.kml", text, true}, {"noise.bin", noise, false}, {"dir/", "", false}});
  auto r = read_members(archive, every, kMaxBudget);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].bytes, "");
  EXPECT_EQ((*r)[1].name, "docs/Zürich.kml");
  EXPECT_EQ((*r)[1].bytes, text);
  EXPECT_EQ((*r)[2].bytes, noise);
  auto only_kml = read_members(archive, [](std::string_view n) { return n.ends_with(".kml"); }, kMaxBudget);
  ASSERT_TRUE(only_kml);
  EXPECT_EQ(only_kml->size(), 1u);
}

TEST(ZipRead, HostileArchives) {
  std::string big(100'000, 'a');
  std::string end_only = make_zip({});
  EXPECT_EQ(read_error(end_only), "ok");
  EXPECT_EQ(read_error(end_only.substr(1)), "not a zip archive (or a damaged one)");
  struct Case {
    std::string archive;
    uint64_t budget;
    std::string expect;
  } cases[] = {
      {"PK\x03\x04 not really", kMaxBudget, "not a zip archive (or a damaged one)"},
      // A bomb: a small stream that claims less than it inflates to.
      {make_zip({{"bomb.kml", big, true, 0x0800, 0xFFFF, 1000}}), kMaxBudget, "bomb.kml is damaged"},
      {make_zip({{"a.kml", big, true, 0x0800, 0xFFFF, 200'000}}), kMaxBudget, "a.kml is damaged (wrong size)"},
      // A few hundred bytes claiming 500 MB: told by its size, without taking the memory.
      {make_zip({{"a.kml", big, true, 0x0800, 0xFFFF, 500'000'000}}), kMaxBudget, "a.kml is damaged (wrong size)"},
      {make_zip({{"huge.kml", "x", false, 0x0800, 0xFFFF, 0x7FFFFFFF}}), kMaxBudget, "huge.kml is too large"},
      {make_zip({{"a.kml", big, true}, {"b.kml", big, true}}), 199'999, "b.kml is too large"},
      {make_zip({{"a.kml", "abc", false, 0x0800, 0xFFFF, -1, 1234}}), kMaxBudget, "a.kml is damaged (checksum mismatch)"},
      {make_zip({{"a.kml", "abc", false, 0x0801}}), kMaxBudget, "a.kml is encrypted; its contents can't be read"},
      {make_zip({{"a.kml", "abc", false, 0x0800, 12}}), kMaxBudget, "a.kml uses an unsupported compression (12)"},
      {make_zip({{"a.kml", "abc", false, 0x0800, 0xFFFF, 4}}), kMaxBudget, "a.kml is damaged (wrong size)"},
      {make_zip({{"a.kml", "abc", false, 0x0800, 0xFFFF, 0xFFFFFFFF}}), kMaxBudget,
       "the archive uses ZIP64, which can't be read yet"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.archive, c.budget), c.expect);

  // An encrypted member the filter passes over is no error; a truncated archive is.
  auto enc = make_zip({{"pic.png", "abc", false, 0x0801}, {"doc.kml", "<kml/>", false}});
  auto kml_only = read_members(enc, [](std::string_view n) { return n.ends_with(".kml"); }, kMaxBudget);
  ASSERT_TRUE(kml_only) << kml_only.error();
  EXPECT_EQ(kml_only->size(), 1u);
  std::string cut = make_zip({{"doc.kml", big, false}});
  cut.erase(100, 50'000);
  EXPECT_EQ(read_error(cut), "not a zip archive (or a damaged one)");
}

}  // namespace
}  // namespace tolvane::data::zip

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "render/text/discovery.hpp"
#include "render/text/families.hpp"
#include "render/text/layout.hpp"
#include "tool_check.hpp"

namespace tolvane::render::text {
namespace {
namespace fs = std::filesystem;

// A minimal font file holding only a name table and, optionally, an OS/2 table.
struct NameRecord {
  std::uint16_t platform, encoding, language, id;
  std::string bytes;  // already encoded
};

std::string utf16be(std::string_view ascii) {
  std::string s;
  for (char c : ascii) {
    s.push_back('\0');
    s.push_back(c);
  }
  return s;
}

void put16(std::string& s, std::uint16_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, std::uint16_t(v >> 16));
  put16(s, std::uint16_t(v & 0xFFFF));
}

std::string name_table(const std::vector<NameRecord>& recs) {
  std::string t, strings;
  put16(t, 0);
  put16(t, std::uint16_t(recs.size()));
  put16(t, std::uint16_t(6 + 12 * recs.size()));
  for (const auto& r : recs) {
    put16(t, r.platform);
    put16(t, r.encoding);
    put16(t, r.language);
    put16(t, r.id);
    put16(t, std::uint16_t(r.bytes.size()));
    put16(t, std::uint16_t(strings.size()));
    strings += r.bytes;
  }
  return t + strings;
}

std::string os2_table(std::size_t length, std::uint16_t weight, std::uint8_t family_class, std::uint16_t selection) {
  std::string t(length, '\0');
  if (length >= 6) {
    t[4] = char(weight >> 8);
    t[5] = char(weight & 0xFF);
  }
  if (length >= 32) t[30] = char(family_class);
  if (length >= 64) {
    t[62] = char(selection >> 8);
    t[63] = char(selection & 0xFF);
  }
  return t;
}

std::string sfnt(const std::string& name, const std::optional<std::string>& os2, std::uint32_t base = 0) {
  const std::uint16_t n = os2 ? 2 : 1;
  std::string f;
  put32(f, 0x00010000);
  put16(f, n);
  f.append(6, '\0');
  // Table offsets count from the start of the file.
  std::uint32_t offset = base + 12 + 16 * n;
  f += "name";
  put32(f, 0);
  put32(f, offset);
  put32(f, std::uint32_t(name.size()));
  if (os2) {
    f += "OS/2";
    put32(f, 0);
    put32(f, offset + std::uint32_t(name.size()));
    put32(f, std::uint32_t(os2->size()));
  }
  f += name;
  if (os2) f += *os2;
  return f;
}

std::optional<FaceRecord> record_of(const std::string& bytes) {
  const std::string path = testing::write_temp("face.ttf", bytes);
  auto recs = read_face_records(path);
  if (recs.size() != 1) return std::nullopt;
  return recs[0];
}

TEST(FontNames, BestCandidateWins) {
  const std::string win_us = utf16be("Windows");
  // Windows English (US) and Unicode rank alike: the first in the table wins.
  auto t = name_table({{3, 1, 0x0409, 1, win_us}, {0, 3, 0, 1, utf16be("Unicode")}});
  EXPECT_EQ(name_string({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}, 1), "Windows");
  // A Windows name in another language loses to a Macintosh English one.
  t = name_table({{3, 1, 0x0407, 1, utf16be("Deutsch")}, {1, 0, 0, 1, "Mac"}});
  EXPECT_EQ(name_string({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}, 1), "Mac");
  // Macintosh bytes above 0x7F become "?"; control characters go; white space is trimmed.
  t = name_table({{1, 0, 0, 1, "Caf\x8E \x01 "}});
  EXPECT_EQ(name_string({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}, 1), "Caf?");
  EXPECT_EQ(name_string({reinterpret_cast<const std::uint8_t*>(t.data()), 5}, 1), std::nullopt);
}

TEST(FontNames, FaceRecords) {
  struct Case {
    std::string family, typographic, style;
    std::optional<std::string> os2;
    std::vector<std::string> names;
    std::uint16_t weight;
    bool italic, serif;
  };
  const Case cases[] = {
      {"Segoe UI Semibold", "Segoe UI", "", os2_table(64, 600, 8, 0), {"Segoe UI", "Segoe UI Semibold"}, 600, false, false},
      {"ARIAL", "Arial", "", std::nullopt, {"Arial"}, 400, false, false},
      {"Zero", "", "", os2_table(6, 0, 0, 0), {"Zero"}, 1, false, false},
      {"Heavy", "", "", os2_table(6, 1200, 0, 0), {"Heavy"}, 1000, false, false},
      {"Oblique Face", "", "Bold Oblique", os2_table(40, 700, 0, 0), {"Oblique Face"}, 700, true, false},
      {"Sel Italic", "", "Regular", os2_table(64, 400, 0, 1), {"Sel Italic"}, 400, true, false},
      {"Sans Serif Pro", "", "", os2_table(32, 400, 0, 0), {"Sans Serif Pro"}, 400, false, false},
      {"PT Serif", "", "", std::nullopt, {"PT Serif"}, 400, false, true},
      {"Class Seven", "", "", os2_table(32, 400, 7, 0), {"Class Seven"}, 400, false, true},
      {"Serif Eight", "", "", os2_table(32, 400, 8, 0), {"Serif Eight"}, 400, false, false},
  };
  for (const Case& c : cases) {
    std::vector<NameRecord> recs{{3, 1, 0x0409, 1, utf16be(c.family)}};
    if (!c.typographic.empty()) recs.push_back({3, 1, 0x0409, 16, utf16be(c.typographic)});
    if (!c.style.empty()) recs.push_back({3, 1, 0x0409, 2, utf16be(c.style)});
    auto rec = record_of(sfnt(name_table(recs), c.os2));
    ASSERT_TRUE(rec) << c.family;
    EXPECT_EQ(rec->names, c.names) << c.family;
    EXPECT_EQ(rec->weight, c.weight) << c.family;
    EXPECT_EQ(rec->italic, c.italic) << c.family;
    EXPECT_EQ(rec->serif, c.serif) << c.family;
  }
  // No family name: no record. A collection is read face by face, at most 64.
  EXPECT_FALSE(record_of(sfnt(name_table({{3, 1, 0x0409, 2, utf16be("Bold")}}), std::nullopt)));
  std::string ttc = "ttcf";
  put32(ttc, 0x00010000);
  put32(ttc, 100);
  for (int i = 0; i < 100; ++i) put32(ttc, 12 + 400);
  ttc.resize(412, '\0');
  ttc += sfnt(name_table({{3, 1, 0x0409, 1, utf16be("Many")}}), std::nullopt, 412);
  const auto recs = read_face_records(testing::write_temp("many.ttc", ttc));
  EXPECT_EQ(recs.size(), 64u);
  EXPECT_TRUE(recs[63]);
}

TEST(FontFiles, HostileBytesGiveNoFace) {
  const auto& real = *embedded_font_bytes();
  std::vector<std::vector<std::uint8_t>> cases{
      {}, {0, 1, 0, 0}, std::vector<std::uint8_t>(4096, 0xFF),
      std::vector<std::uint8_t>(real.begin(), real.begin() + 2000)};
  for (const auto& bytes : cases) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    EXPECT_FALSE(Face::parses(shared, 0));
    const std::string path = testing::write_temp("hostile.ttf", bytes);
    EXPECT_FALSE(load_font_file(path));
    for (const auto& rec : read_face_records(path)) EXPECT_FALSE(rec);
  }
  // A face index beyond a single-face file is no face either.
  EXPECT_FALSE(Face::parses(embedded_font_bytes(), 3));
  // Table directories pointing past the end of the file.
  std::string bad;
  put32(bad, 0x00010000);
  put16(bad, 1);
  bad.append(6, '\0');
  bad += "name";
  put32(bad, 0);
  put32(bad, 0x7FFFFFF0);
  put32(bad, 0xFFFFFFFF);
  EXPECT_FALSE(record_of(bad));
}

TEST(FontFolders, WalkFindsFontFilesOnce) {
  const fs::path root = testing::temp_path("fonts_walk");
  fs::remove_all(root);
  fs::create_directories(root / "a" / "b");
  for (const char* name : {".ttf", "font.TTF", "font.otc", "font.woff", "x.ttfx"})
    std::ofstream(root / "a" / name) << "x";
  fs::path deep = root;
  for (int i = 0; i < 9; ++i) deep /= "d";
  fs::create_directories(deep);
  std::ofstream(deep / "deep.ttf") << "x";
  fs::create_directory_symlink(root / "a", root / "a" / "b" / "loop");
  std::vector<fs::path> files;
  std::set<fs::path> visited;
  collect_font_files(root, 0, files, visited);
  sort_font_files(files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "font.TTF");
  EXPECT_EQ(files[1].filename(), "font.otc");
}

TEST(FontFamilies, ChooseFaceByWeightAndSlant) {
  FontFamily fam{"F", {{"a", 0, 300, false}, {"b", 0, 500, false}, {"c", 0, 600, false}}, true, false};
  EXPECT_EQ(choose_face(fam, true, false)->first.weight, 600);
  EXPECT_EQ(choose_face(fam, false, false)->first.weight, 300);
  auto slanted = choose_face(fam, false, true);
  EXPECT_EQ(slanted->first.weight, 300);
  EXPECT_TRUE(slanted->second);
  FontFamily italic_only{"I", {{"i", 0, 400, true}}, true, false};
  auto r = choose_face(italic_only, false, false);
  EXPECT_TRUE(r->first.italic);
  EXPECT_FALSE(r->second);
  EXPECT_FALSE(choose_face(FontFamily{}, false, false));
}

TEST(FontFamilies, SearchIgnoresCaseAndSpaces) {
  std::vector<FontFamily> list{{"Arial"}, {"Garamond"}, {"Times New Roman"}};
  EXPECT_EQ(find_font_family(list, "  garamond "), 1);
  EXPECT_EQ(find_font_family(list, "TIMES NEW ROMAN"), 2);
  EXPECT_EQ(find_font_family(list, "arial"), 0);
  EXPECT_EQ(find_font_family(list, "   "), std::nullopt);
  EXPECT_EQ(find_font_family(list, "Helvetica"), std::nullopt);
  EXPECT_EQ(compare_case_insensitive("ARIAL", "arial"), std::strong_ordering::equal);
}

TEST(FontFamilies, SystemFacesAreFound) {
  if (builtin_fonts_only()) {
    // The test programs force the built-in face; look at the installed fonts in a child.
    auto r = testing::run("TOLVANE_TEST_SYSTEM_FONTS=1 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=FontFamilies.SystemFacesAreFound");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    return;
  }
  // The default sans pair is read from the system (DejaVu Sans here), not the embedded copy.
  ASSERT_TRUE(default_regular_face());
  EXPECT_NE(default_sans_files().regular, embedded_font_bytes());
  EXPECT_NE(default_regular_face(), default_bold_face());
  const auto& list = discover_fonts();
  auto idx = find_font_family(list, "dejavu sans");
  ASSERT_TRUE(idx);
  EXPECT_TRUE(list[*idx].primary);
  auto face = family_face(list[*idx], true, false);
  ASSERT_TRUE(face);
  EXPECT_GE(face->first->weight(), 600);
  EXPECT_TRUE(serif_faces().regular);
}

TEST(FontFamilies, BuiltinSettingUsesTheEmbeddedFace) {
  if (builtin_fonts_only()) {
    EXPECT_EQ(default_sans_files().regular, embedded_font_bytes());
    EXPECT_EQ(default_sans_files().bold, embedded_font_bytes());
    EXPECT_TRUE(discover_fonts().empty());
    EXPECT_FALSE(serif_faces().regular);
    ASSERT_TRUE(default_regular_face());
    EXPECT_NE(default_regular_face()->glyph_index(U'A'), 0);
    return;
  }
  // The setting is read once per process: check it in a child process, with an empty value.
  auto r = testing::run("TOLVANE_BUILTIN_FONTS= /proc/" + std::to_string(getpid()) +
                        "/exe --gtest_filter=FontFamilies.BuiltinSettingUsesTheEmbeddedFace");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tolvane::render::text

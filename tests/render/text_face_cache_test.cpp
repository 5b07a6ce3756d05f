#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "render/text/families.hpp"

namespace tolvane::render::text {
namespace {

namespace fs = std::filesystem;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(FontFaceCache, OneParsedFacePerFileIndexAndEmboldening) {
  if (!fs::exists(kDejaVu)) GTEST_SKIP() << "DejaVu Sans is not installed";
  // A family whose only face is upright and regular.
  FontFamily family{"Only Regular", {{kDejaVu, 0, 400, false}}};
  auto regular = family_face(family, false, false);
  auto bold = family_face(family, true, false);
  ASSERT_TRUE(regular);
  ASSERT_TRUE(bold);
  EXPECT_NE(regular->first, bold->first);  // bold is made from it under a key of its own
  EXPECT_EQ(family_face(family, true, false)->first, bold->first);
  EXPECT_EQ(family_face(family, false, false)->first, regular->first);
  EXPECT_FALSE(regular->second);
  // Italic from an upright family: the upright face, slanted by the caller.
  auto italic = family_face(family, false, true);
  ASSERT_TRUE(italic);
  EXPECT_TRUE(italic->second);
  EXPECT_EQ(italic->first, regular->first);
  // A family with a real bold face gives it without emboldening.
  FontFamily both{"Both", {{kDejaVu, 0, 400, false}, {kDejaVu.parent_path() / "DejaVuSans-Bold.ttf", 0, 700, false}}};
  if (fs::exists(both.faces[1].path)) {
    auto b = family_face(both, true, false);
    ASSERT_TRUE(b);
    EXPECT_GE(b->first->weight(), 700);
  }
  EXPECT_FALSE(family_face(FontFamily{"Empty", {}}, false, false));
}

TEST(FontFaceCache, AFileThatIsNoFontStaysUnusable) {
  const fs::path dir = fs::temp_directory_path() / ("tolvane-faces-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path broken = dir / "broken.ttf";
  std::ofstream(broken, std::ios::binary) << "not a font at all, just text";
  FontFamily family{"Broken", {{broken, 0, 400, false}}};
  EXPECT_FALSE(family_face(family, false, false));
  // Even once a real font stands there, the failure is remembered and the file not read again.
  if (fs::exists(kDejaVu)) {
    fs::copy_file(kDejaVu, broken, fs::copy_options::overwrite_existing);
    EXPECT_FALSE(family_face(family, false, false));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolvane::render::text

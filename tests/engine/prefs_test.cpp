// Reading the desktop's preferences file: missing is normal, anything else
// that is wrong is one sentence without the file's content.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/prefs.hpp"
#include "temp_dir.hpp"

namespace {

using tolvane::engine::testing::TempDir;
namespace prefs = tolvane::engine::prefs;

TEST(Prefs, ReadFileCases) {
  TempDir dir("tolvane-prefs-");
  struct Case {
    std::string bytes;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {R"({"connections": "{\"next_id\":1,\"connections\":[]}", "theme": "dark"})", ""},
      {"[1, 2]", "preferences must be a JSON object"},
      {"\"secret-token-value\"", "preferences must be a JSON object"},
      {"", "invalid preferences JSON at line 1, column 0"},
      {"{\n  \"a\": 1,\n  \"b\": tru\n}", "invalid preferences JSON at line 3, column "},
  };
  for (const auto& c : cases) {
    auto path = dir.file("prefs.json", c.bytes);
    auto r = prefs::read_file(path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      ASSERT_TRUE(*r);
      EXPECT_TRUE((*r)->contains("connections"));
    } else {
      ASSERT_FALSE(r) << c.bytes;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_EQ(r.error().find("secret-token-value"), std::string::npos);
    }
  }
  // Missing: nothing, and no error.
  auto missing = prefs::read_file(dir.path / "none" / "prefs.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A folder of that name cannot be read.
  std::filesystem::create_directories(dir.path / "folder" / "prefs.json");
  auto folder = prefs::read_file(dir.path / "folder" / "prefs.json");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("could not read preferences: ")) << folder.error();
}

TEST(Prefs, ReadLooksInTheSettingsFolder) {
  TempDir dir("tolvane-prefs-folder-");
  const char* old = std::getenv("TOLVANE_CONFIG_DIR");
  std::string saved = old ? old : "";
  ::setenv("TOLVANE_CONFIG_DIR", dir.path.c_str(), 1);
  auto none = prefs::read();
  dir.file("prefs.json", "{\"x\": 1}");
  auto found = prefs::read();
  if (old) ::setenv("TOLVANE_CONFIG_DIR", saved.c_str(), 1);
  else ::unsetenv("TOLVANE_CONFIG_DIR");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((**found)["x"], 1);
}

}  // namespace

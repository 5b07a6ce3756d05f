// Per-user folders: overrides name the folder exactly, then the XDG base
// directories, then the defaults under $HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "data/paths/user_folder.hpp"

namespace {

using tolvane::data::paths::FolderKind;
using tolvane::data::paths::user_folder;

// Sets the variables for one case and puts the old values back afterwards.
class Env {
 public:
  explicit Env(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    for (const auto& [k, v] : vars)
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
  }
  ~Env() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"TOLVANE_CONFIG_DIR", "TOLVANE_APP_DATA_DIR", "TOLVANE_CACHE_DIR",
                                           "XDG_CONFIG_HOME",    "XDG_DATA_HOME",        "XDG_CACHE_HOME",
                                           "HOME"};
  std::map<std::string, std::string> saved_;
};

TEST(UserFolder, OverridesThenXdgThenHome) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    FolderKind kind;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      // An override is taken as it is, existing or not, with nothing appended.
      {{{"TOLVANE_CACHE_DIR", "/no/such/place"}, {"XDG_CACHE_HOME", "/x"}}, FolderKind::Cache, "/no/such/place"},
      {{{"TOLVANE_CONFIG_DIR", "rel/cfg"}}, FolderKind::Settings, "rel/cfg"},
      // An empty override counts as unset.
      {{{"TOLVANE_CONFIG_DIR", ""}, {"XDG_CONFIG_HOME", "/home/ana/.cfg"}}, FolderKind::Settings,
       "/home/ana/.cfg/tolvane"},
      {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/home/ana"}}, FolderKind::AppData, "/d/tolvane"},
      {{{"XDG_CACHE_HOME", "/c"}}, FolderKind::Cache, "/c/tolvane"},
      // A relative XDG value is ignored; $HOME gives the usual defaults.
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/ana"}}, FolderKind::Settings, "/home/ana/.config/tolvane"},
      {{{"HOME", "/home/ana"}}, FolderKind::AppData, "/home/ana/.local/share/tolvane"},
      {{{"HOME", "/home/ana"}}, FolderKind::Cache, "/home/ana/.cache/tolvane"},
      // Nothing usable: no folder.
      {{}, FolderKind::Settings, std::nullopt},
      {{{"HOME", ""}}, FolderKind::Cache, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Env env(cases[i].env);
    auto got = user_folder(cases[i].kind);
    if (cases[i].expected) {
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(got->string(), *cases[i].expected) << i;
    } else {
      EXPECT_FALSE(got) << i << " " << got->string();
    }
  }
}

}  // namespace

// "--use-saved-secrets": the desktop's preferences and saved connections come
// into the session with one shared secret store, which warns once when the
// system credential store can't be used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "engine/cli/saved_secrets.hpp"
#include "engine/prefs.hpp"
#include "engine/session.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace {

using tolvane::engine::Project;
using tolvane::engine::SavedRead;
using tolvane::engine::Session;
using tolvane::engine::testing::TempDir;

// Points the settings folder at a scratch folder for one test.
struct SettingsFolder {
  TempDir dir{"tolvane-saved-secrets-"};
  std::optional<std::string> old;
  SettingsFolder() {
    if (const char* v = std::getenv("TOLVANE_CONFIG_DIR")) old = v;
    ::setenv("TOLVANE_CONFIG_DIR", dir.path.c_str(), 1);
  }
  ~SettingsFolder() {
    if (old) ::setenv("TOLVANE_CONFIG_DIR", old->c_str(), 1);
    else ::unsetenv("TOLVANE_CONFIG_DIR");
  }
};

const char* kPrefs =
    R"({"theme":"dark","connections":"{\"next\":4,\"connections\":[{\"id\":\"c3\",\"name\":\"Cadastre\",)"
    R"(\"kind\":\"postgres\",\"address\":\"postgres:host=db.example.org dbname=gis user=ana\",\"remembered\":true}]}"})";

TEST(SavedSecrets, PreferencesBringTheDesktopConnectionsAndTheStore) {
  SettingsFolder settings;
  settings.dir.file("prefs.json", kPrefs);
  Session session(Project::create("Untitled"));
  std::ostringstream err;
  auto prefs = tolvane::engine::cli::use_saved_secrets(session, nullptr, err);
  EXPECT_EQ(prefs["theme"], "dark");
  ASSERT_EQ(session.connections.connections.size(), 1u);
  EXPECT_EQ(session.connections.connections[0].name, "Cadastre");
  EXPECT_EQ(session.connections.next_id, 4u);
  EXPECT_TRUE(session.connections.saved_secrets_enabled);
  EXPECT_TRUE(session.saved_preferences_applied);
  EXPECT_EQ(err.str(), "");  // nothing is read from the credential store at start

  // No credential store: the first read warns, the second says nothing.
  auto c = session.connections.connections[0];
  EXPECT_EQ(session.connections.saved_password(c).outcome, SavedRead::Unavailable);
  auto keys = tolvane::engine::ConnectionStore::load_s3_keys(session.connections.secret_store().get(), c);
  EXPECT_EQ(keys.outcome, SavedRead::Unavailable);
  EXPECT_EQ(err.str(),
            "tolvane-cli: warning: saved secrets can't be used (the system keychain isn't available: no credential "
            "store); going on without them\n");
}

TEST(SavedSecrets, BadPreferencesAreToldOnceAndTheStoreIsStillInstalled) {
  struct Case {
    std::string bytes;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", "tolvane-cli: warning: preferences must be a JSON object; going on without saved preferences\n"},
      {"", "tolvane-cli: warning: invalid preferences JSON at line 1, column 0; going on without saved preferences\n"},
      {R"({"connections": {"next": 1}})", ""},  // not a text: ignored without a word
  };
  for (const auto& c : cases) {
    SettingsFolder settings;
    settings.dir.file("prefs.json", c.bytes);
    Session session(Project::create("Untitled"));
    std::ostringstream err;
    auto prefs = tolvane::engine::cli::use_saved_secrets(session, nullptr, err);
    EXPECT_EQ(err.str(), c.warning) << c.bytes;
    EXPECT_TRUE(session.connections.connections.empty());
    EXPECT_TRUE(session.connections.secret_store() != nullptr);
    EXPECT_TRUE(prefs.is_object());
  }
  // No file at all: no warning.
  SettingsFolder empty;
  Session session(Project::create("Untitled"));
  std::ostringstream err;
  (void)tolvane::engine::cli::use_saved_secrets(session, nullptr, err);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(session.connections.secret_store() != nullptr);
}

TEST(SavedSecrets, ApplyReplacesTheListOnlyForAText) {
  Session session(Project::create("Untitled"));
  session.connections.connections.push_back({"c1", "Old", "", "wms", "https://old.example/wms", {}, false, false});
  tolvane::engine::prefs::apply(session, nlohmann::json{{"connections", 5}}, nullptr);
  EXPECT_EQ(session.connections.connections.size(), 1u);
  tolvane::engine::prefs::apply(session, nlohmann::json{{"connections", "garbage"}}, nullptr);
  EXPECT_TRUE(session.connections.connections.empty());
  EXPECT_TRUE(session.saved_preferences_applied);
}

TEST(SavedSecrets, TheProgramReadsPreferencesOnlyWhenAsked) {
  SettingsFolder settings;
  settings.dir.file("prefs.json", "[]");
  TempDir scratch("tolvane-saved-secrets-cli-");
  auto without = tolvane::engine::testing::run_cli({"run"}, scratch.path);
  EXPECT_EQ(without.code, 0);
  EXPECT_EQ(without.err, "");
  auto with = tolvane::engine::testing::run_cli({"run", "--use-saved-secrets"}, scratch.path);
  EXPECT_EQ(with.code, 0);
  EXPECT_EQ(with.err, "tolvane-cli: warning: preferences must be a JSON object; going on without saved preferences\n");
}

}  // namespace

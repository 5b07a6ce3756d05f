#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "data/secrets/reporting.hpp"

namespace {

using tolvane::data::secrets::check_account;
using tolvane::data::secrets::Reporting;
using tolvane::data::secrets::Secret;
using tolvane::data::secrets::SecretError;
using tolvane::data::secrets::SecretStore;
using Kind = SecretError::Kind;

TEST(SecretAccounts, NamesFollowTheOwnerSlashNameRule) {
  struct Case {
    std::string account;
    bool valid;
  };
  const Case cases[] = {
      {"connection/abc", true},
      {"assistant/my-provider", true},
      {"a-1/x/y", true},
      {"earthdata/Jürgen Müller", true},
      {"Connection/abc", false},
      {"/abc", false},
      {"connection/", false},
      {"connection", false},
      {"connection/a\tb", false},
      {"connection/a\x7f", false},
      {"connection/a\xc2\x85z", false},  // NEL, a C1 control character
      {"conn_ection/abc", false},
      {"", false},
      {"connection/" + std::string(189, 'x'), true},  // exactly 200 bytes
      {"connection/" + std::string(190, 'x'), false},
  };
  for (const auto& c : cases) {
    auto r = check_account(c.account);
    EXPECT_EQ(r.has_value(), c.valid) << c.account;
    if (!r) {
      EXPECT_EQ(r.error().kind, Kind::InvalidName);
    }
  }
}

TEST(SecretAccounts, InvalidNameTextIsCutAtACharacterBoundary) {
  // 199 ASCII bytes then "é" (2 bytes) makes 201: byte 200 falls inside é.
  std::string account = "Connection/" + std::string(188, 'x') + "é";
  ASSERT_EQ(account.size(), 201u);
  auto r = check_account(account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.size(), 199u);
  EXPECT_EQ(r.error().display(), "invalid secret name \"" + account.substr(0, 199) + "\"");

  std::string ascii = "connection/" + std::string(190, 'y');  // 201 bytes
  auto a = check_account(ascii);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text, ascii.substr(0, 200));
}

TEST(SecretErrors, DisplayTexts) {
  EXPECT_EQ(SecretError::unavailable("no credential store").display(),
            "the system keychain isn't available: no credential store");
  EXPECT_EQ(SecretError::locked().display(), "the system keychain is locked or access to it was refused");
  EXPECT_EQ(SecretError::failed("the stored value isn't text").display(),
            "the system keychain failed: the stored value isn't text");
  EXPECT_EQ(SecretError::invalid_name("x").display(), "invalid secret name \"x\"");
}

// A store that answers with a scripted error (or a value) and counts calls.
struct FakeStore : SecretStore {
  std::optional<SecretError> fail;
  std::map<std::string, std::string, std::less<>> entries;
  std::atomic<int> calls{0};

  std::expected<std::optional<Secret>, SecretError> get(std::string_view account) override {
    ++calls;
    if (fail) return std::unexpected(*fail);
    auto it = entries.find(account);
    if (it == entries.end()) return std::optional<Secret>();
    return std::optional<Secret>(Secret(it->second));
  }
  std::expected<void, SecretError> set(std::string_view account, const Secret& s) override {
    ++calls;
    if (fail) return std::unexpected(*fail);
    entries[std::string(account)] = s.expose();
    return {};
  }
  std::expected<void, SecretError> remove(std::string_view account) override {
    ++calls;
    if (fail) return std::unexpected(*fail);
    if (auto it = entries.find(account); it != entries.end()) entries.erase(it);
    return {};
  }
};

struct Warnings {
  std::vector<SecretError> seen;
  Reporting::Warn action() {
    return [this](const SecretError& e) { seen.push_back(e); };
  }
};

TEST(SecretReporting, UnavailableIsWarnedOnceAndRemembered) {
  auto inner = std::make_shared<FakeStore>();
  inner->fail = SecretError::unavailable("no credential store");
  Warnings w;
  Reporting store(w.action(), inner);

  auto first = store.get("connection/c1");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), SecretError::unavailable("no credential store"));
  // Later calls of any kind return the same error without reaching the store.
  inner->fail = SecretError::unavailable("something else");
  EXPECT_EQ(store.get("connection/c1").error(), SecretError::unavailable("no credential store"));
  EXPECT_EQ(store.set("connection/c1", Secret("pw")).error(), SecretError::unavailable("no credential store"));
  EXPECT_EQ(store.remove("connection/c1").error(), SecretError::unavailable("no credential store"));
  EXPECT_EQ(inner->calls, 1);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0].kind, Kind::Unavailable);
}

TEST(SecretReporting, LockedIsRetriedAndWarnedOnlyOnce) {
  auto inner = std::make_shared<FakeStore>();
  inner->entries["assistant/anthropic"] = "sk-ant-api03-abc";
  inner->fail = SecretError::locked();
  Warnings w;
  Reporting store(w.action(), inner);

  EXPECT_EQ(store.get("assistant/anthropic").error().kind, Kind::Locked);
  EXPECT_EQ(store.get("assistant/anthropic").error().kind, Kind::Locked);
  EXPECT_EQ(inner->calls, 2);
  inner->fail.reset();  // the user unlocked the store
  auto got = store.get("assistant/anthropic");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->expose(), "sk-ant-api03-abc");
  // A failure after the first one stays silent, also of another kind.
  inner->fail = SecretError::failed("disk full");
  EXPECT_EQ(store.set("assistant/anthropic", Secret("x")).error().kind, Kind::Failed);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0].kind, Kind::Locked);
}

TEST(SecretReporting, InvalidNamesNeverReachTheStoreNorWarn) {
  auto inner = std::make_shared<FakeStore>();
  Warnings w;
  Reporting store(w.action(), inner);
  for (const std::string& bad : std::vector<std::string>{"Connection/abc", "/abc", "connection/", "connection", "connection/" + std::string(190, 'z')}) {
    EXPECT_EQ(store.get(bad).error().kind, Kind::InvalidName) << bad;
    EXPECT_EQ(store.set(bad, Secret("pw")).error().kind, Kind::InvalidName) << bad;
    EXPECT_EQ(store.remove(bad).error().kind, Kind::InvalidName) << bad;
  }
  EXPECT_EQ(inner->calls, 0);
  EXPECT_TRUE(w.seen.empty());
}

TEST(SecretReporting, PassesResultsThroughAndMissingDeleteSucceeds) {
  auto inner = std::make_shared<FakeStore>();
  Warnings w;
  Reporting store(w.action(), inner);
  auto none = store.get("connection/c7");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(store.set("connection/c7", Secret("hunter2")));
  EXPECT_EQ((*store.get("connection/c7"))->expose(), "hunter2");
  EXPECT_TRUE(store.remove("connection/c7"));
  EXPECT_TRUE(store.remove("connection/c7"));
  EXPECT_TRUE(w.seen.empty());
}

TEST(SecretReporting, ThreadsFailingTogetherGiveOneWarning) {
  auto inner = std::make_shared<FakeStore>();
  inner->fail = SecretError::locked();
  std::atomic<int> warnings{0};
  Reporting store([&](const SecretError&) { ++warnings; }, inner);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) (void)store.get("earthdata/token");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(warnings.load(), 1);
  EXPECT_EQ(inner->calls.load(), 16 * 50);
}

}  // namespace

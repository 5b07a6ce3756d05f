// Runs against the real kernel keyring of the user running the tests; every
// account is unique to the run and removed afterwards.
#include <gtest/gtest.h>

#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "data/secrets/reporting.hpp"
#include "keychain/keychain.hpp"

namespace {

using tolvane::data::secrets::Secret;
using tolvane::data::secrets::SecretError;
using tolvane::keychain::Keychain;

std::string unique_account(std::string_view what) {
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return "test-" + std::to_string(getpid()) + "/" + std::string(what) + "-" + std::to_string(now);
}

struct KeychainTest : ::testing::Test {
  Keychain keychain;
  std::vector<std::string> accounts;
  std::string account(std::string_view what) {
    accounts.push_back(unique_account(what));
    return accounts.back();
  }
  void SetUp() override {
    // Containers may forbid the keyring calls; then there is nothing to test against.
    auto probe = keychain.get(unique_account("probe"));
    if (!probe && probe.error().kind == SecretError::Kind::Unavailable)
      GTEST_SKIP() << "no kernel keyring here: " << probe.error().display();
  }
  void TearDown() override {
    for (const auto& a : accounts) (void)keychain.remove(a);
  }
};

TEST_F(KeychainTest, SetGetReplaceAndDelete) {
  const std::string a = account("connection");
  auto missing = keychain.get(a);
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(*missing);

  const std::string envelope = R"({"address":"postgres://gis@db.example.org/parcels","kind":"postgres","password":"Pä$$ wörd"})";
  ASSERT_TRUE(keychain.set(a, Secret(envelope)));
  auto got = keychain.get(a);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->expose(), envelope);

  // A longer value replaces the entry (read past the first buffer size).
  const std::string big(5000, 'k');
  ASSERT_TRUE(keychain.set(a, Secret(big)));
  EXPECT_EQ((*keychain.get(a))->expose(), big);

  ASSERT_TRUE(keychain.remove(a));
  auto gone = keychain.get(a);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // Deleting an account that has no entry succeeds.
  EXPECT_TRUE(keychain.remove(a));
}

TEST_F(KeychainTest, EntriesOfTwoAccountsStayApart) {
  const std::string a = account("one"), b = account("two");
  ASSERT_TRUE(keychain.set(a, Secret("first")));
  ASSERT_TRUE(keychain.set(b, Secret("second")));
  EXPECT_EQ((*keychain.get(a))->expose(), "first");
  ASSERT_TRUE(keychain.remove(a));
  EXPECT_EQ((*keychain.get(b))->expose(), "second");
}

TEST_F(KeychainTest, AValueThatIsNotTextFails) {
  const std::string a = account("binary");
  const std::string name = tolvane::keychain::entry_name(a);
  const char bytes[] = {'o', 'k', '\xff', '\xfe'};
  long key = syscall(SYS_add_key, "user", name.c_str(), bytes, sizeof bytes, KEY_SPEC_USER_KEYRING);
  ASSERT_GE(key, 0);
  auto got = keychain.get(a);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "the system keychain failed: the stored value isn't text");
}

TEST_F(KeychainTest, InvalidAccountsAreRefusedBeforeTheKeyring) {
  for (const std::string& bad : std::vector<std::string>{"Connection/abc", "/abc", "abc/", "connection", "connection/" + std::string(190, 'x')}) {
    EXPECT_EQ(keychain.get(bad).error().kind, SecretError::Kind::InvalidName) << bad;
    EXPECT_EQ(keychain.set(bad, Secret("x")).error().kind, SecretError::Kind::InvalidName) << bad;
    EXPECT_EQ(keychain.remove(bad).error().kind, SecretError::Kind::InvalidName) << bad;
  }
}

TEST(KeychainUnavailable, AKeyringThatIsNotThereIsReportedOnceThroughReporting) {
  // A serial no keyring has: opening fails, every operation is Unavailable.
  auto keychain = std::make_shared<Keychain>(0x7ffffff0);
  int warnings = 0;
  tolvane::data::secrets::Reporting store([&](const SecretError&) { ++warnings; }, keychain);
  auto first = store.get("connection/c1");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, SecretError::Kind::Unavailable);
  EXPECT_EQ(store.get("connection/c1").error(), first.error());
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(keychain->set("connection/c1", Secret("x")).error().kind, SecretError::Kind::Unavailable);
}

}  // namespace

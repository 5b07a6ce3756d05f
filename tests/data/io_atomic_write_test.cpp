#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "data/io/atomic_write.hpp"

namespace fs = std::filesystem;

namespace tolvane::data::io {
namespace {

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tolvane-atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  size_t entries() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  fs::path dir_;
};

TEST_F(AtomicWrite, WritesNewAndReplacesOldLeavingNoTemporary) {
  fs::path target = dir_ / "map.png";
  ASSERT_TRUE(write_atomically(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);

  std::string big(100000, 'x');  // larger than the buffer: goes straight to the file
  ASSERT_TRUE(write_atomically(target, big));
  EXPECT_EQ(slurp(target), big);
  ASSERT_TRUE(write_atomically(target, "small"));
  EXPECT_EQ(slurp(target), "small");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, TemporaryNamesCountUpPerProcess) {
  auto a = temp_sibling_path(dir_ / "map.png");
  auto b = temp_sibling_path(dir_ / "map.png");
  ASSERT_TRUE(a && b);
  std::string prefix = ".map.png." + std::to_string(::getpid()) + ".";
  std::string an = a->filename().string(), bn = b->filename().string();
  ASSERT_EQ(an.rfind(prefix, 0), 0u) << an;
  ASSERT_EQ(an.substr(an.size() - 4), ".tmp");
  uint64_t na = std::stoull(an.substr(prefix.size()));
  uint64_t nb = std::stoull(bn.substr(prefix.size()));
  EXPECT_EQ(nb, na + 1);
  EXPECT_EQ(a->parent_path(), dir_);
  EXPECT_FALSE(fs::exists(*a));
}

TEST_F(AtomicWrite, RefusesPathsWithoutAFileName) {
  for (fs::path p : {fs::path(""), fs::path("/"), dir_ / ".."}) {
    auto r = write_atomically(p, "x");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, p.string() + " is not a file path");
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicWrite, FailuresLeaveOldContentAndNoTemporary) {
  // Missing folder: creation fails, nothing appears anywhere.
  EXPECT_FALSE(write_atomically(dir_ / "missing" / "a.txt", "x"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // Rename fails: the target is a non-empty folder.
  fs::create_directories(dir_ / "busy" / "inside");
  auto r = write_atomically(dir_ / "busy", "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(dir_ / "busy" / "inside"));
  EXPECT_EQ(entries(), 1u);

  // A failing writing step: its own error comes back, the old file stays.
  fs::path target = dir_ / "keep.csv";
  ASSERT_TRUE(write_atomically(target, "old"));
  auto s = write_atomically_with<std::string>(target, [](BufferedWriter& w) -> std::expected<void, std::string> {
    (void)w.write("partial new content");
    return std::unexpected(std::string("writer gave up"));
  });
  ASSERT_FALSE(s);
  ASSERT_EQ(s.error().index(), 1u);
  EXPECT_EQ(std::get<1>(s.error()), "writer gave up");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(AtomicWrite, StreamingStepFillsTheFile) {
  fs::path target = dir_ / "log.jsonl";
  auto s = write_atomically_with<std::string>(target, [](BufferedWriter& w) -> std::expected<void, std::string> {
    for (int i = 0; i < 3000; ++i) (void)w.write("line\n");
    return {};
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(fs::file_size(target), 15000u);
}

}  // namespace
}  // namespace tolvane::data::io

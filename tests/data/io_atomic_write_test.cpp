#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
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

// Replacing a file keeps what the user set on it: its permissions, its owner,
// and a symbolic link in its place, which the new content goes through.
TEST_F(AtomicWrite, ReplacingKeepsModeOwnerAndLinks) {
  for (fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    fs::path target = dir_ / "secrets.env";
    ASSERT_TRUE(write_atomically(target, "old"));
    fs::permissions(target, mode);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    ASSERT_TRUE(write_atomically(target, "new"));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, static_cast<mode_t>(mode)) << std::oct << static_cast<int>(mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(slurp(target), "new");
    fs::remove(target);
  }

  // A link, and a relative chain of two: the link stays, its file changes.
  fs::create_directories(dir_ / "real");
  ASSERT_TRUE(write_atomically(dir_ / "real" / "style.qml", "old"));
  fs::permissions(dir_ / "real" / "style.qml", fs::perms(0600));
  fs::create_symlink("real/style.qml", dir_ / "one");
  fs::create_symlink("one", dir_ / "two");
  for (const char* link : {"one", "two"}) {
    ASSERT_TRUE(write_atomically(dir_ / link, std::string("through ") + link));
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
    EXPECT_EQ(slurp(dir_ / "real" / "style.qml"), std::string("through ") + link);
    EXPECT_EQ(fs::status(dir_ / "real" / "style.qml").permissions(), fs::perms(0600));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator{}), 1);

  // A link to a file not there yet makes that file; a loop of links fails.
  fs::create_symlink("real/new.csv", dir_ / "dangling");
  ASSERT_TRUE(write_atomically(dir_ / "dangling", "a,b\n"));
  EXPECT_EQ(slurp(dir_ / "real" / "new.csv"), "a,b\n");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  auto loop = write_atomically(dir_ / "loop-a", "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().code, std::error_code(ELOOP, std::system_category()));
  EXPECT_EQ(entries(), 6u);
}

// A writing step that throws leaves no temporary file and the old content;
// the exception goes on to the caller's guard.
TEST_F(AtomicWrite, AStepThatThrowsLeavesNoTemporary) {
  fs::path target = dir_ / "layer.geojson";
  ASSERT_TRUE(write_atomically(target, "old"));
  EXPECT_THROW((void)write_atomically_with<std::string>(target,
                                                        [](BufferedWriter& w) -> std::expected<void, std::string> {
                                                          (void)w.write(std::string(20000, 'x'));
                                                          throw std::runtime_error("out of memory");
                                                        }),
               std::runtime_error);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(), 1u);
}

// A name near the file-name limit (255 bytes) can still be written: the
// temporary name is shortened, never the target's.
TEST_F(AtomicWrite, LongNamesGetAShorterTemporaryName) {
  std::string umlauts;
  for (int i = 0; i < 124; ++i) umlauts += "\u00fc";
  for (std::string name : {std::string(250, 'r') + ".png", umlauts + ".tif", std::string(255, 'n')}) {
    fs::path target = dir_ / name;
    auto temp = temp_sibling_path(target);
    ASSERT_TRUE(temp);
    std::string t = temp->filename().string();
    EXPECT_LE(t.size(), 255u);
    EXPECT_EQ(t.substr(t.size() - 4), ".tmp");
    EXPECT_EQ(t[0], '.');
    auto r = write_atomically(target, "pixels");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(slurp(target), "pixels");
    fs::remove(target);
    EXPECT_EQ(entries(), 0u);
  }
  // Short names keep the whole name in the temporary one.
  EXPECT_EQ(temp_sibling_path(dir_ / "map.png")->filename().string().rfind(".map.png.", 0), 0u);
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

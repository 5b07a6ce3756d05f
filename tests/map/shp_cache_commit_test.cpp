// Publishing a finished index into the shared cache: complete at the size
// limit, temporary one byte past it, and refused without its lease file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "map/source/shp_cache.hpp"

namespace tolvane::map::disk_cache {
namespace {

namespace fs = std::filesystem;

struct CommitDir : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("tolvane-commit-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  char lease_state(const fs::path& index) {
    fs::path lease = index;
    lease.replace_extension("lease");
    std::ifstream in(lease, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.size() == 1 ? s[0] : '?';
  }
};

TEST_F(CommitDir, CompleteAtTheLimitTemporaryPastIt) {
  const uint64_t limit = 4096;
  for (uint64_t size : {limit, limit + 1}) {
    const std::string key = size == limit ? "0123456789abcdef-0123456789abcdef" : "fedcba9876543210-fedcba9876543210";
    auto lease = acquire_build(dir, key, limit);
    ASSERT_TRUE(lease) << lease.error().text;
    const fs::path index = lease->index_path();
    std::ofstream(index, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    auto c = lease->commit();
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_TRUE(lease->committed());
    EXPECT_EQ(lease->temporary(), size > limit);
    EXPECT_EQ(lease_state(index), size > limit ? 'T' : 'C') << size;
  }
}

TEST_F(CommitDir, MissingLeaseFails) {
  const fs::path index = dir / "tolv-index-v1-0123456789abcdef-0123456789abcdef.sqlite";
  std::ofstream(index, std::ios::binary) << "sqlite";
  CacheLease lease(Fd{}, index, 1024, false, false);
  auto c = lease.commit();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "missing cache lease");
  EXPECT_FALSE(lease.committed());
  CacheLease no_folder(Fd{}, "loose.sqlite", 1024, true, false);
  auto d = no_folder.commit();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "missing cache directory");
}

}  // namespace
}  // namespace tolvane::map::disk_cache

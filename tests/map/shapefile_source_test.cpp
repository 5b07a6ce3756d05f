// Shapefiles read in place through the record index of the shared cache:
// views, the index reused, rebuilt when stale or damaged, and two processes
// opening one file at the same time.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/shapefile/write.hpp"
#include "map/source/shapefile_source.hpp"
#include "map/source/shp_cache.hpp"

namespace fs = std::filesystem;

namespace tolvane::map {
namespace {

class ShapefileInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-shp-src-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cache");
    ::setenv("TOLVANE_SHP_CACHE", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TOLVANE_SHP_CACHE");
    fs::remove_all(dir_);
  }
  // A grid of n points over the Alps, each named by its number.
  fs::path grid(size_t n, const std::string& name = "grid") {
    data::Dataset ds(name, data::GeometryKind::Point, {data::Field{"n", data::FieldType::Integer}, data::Field{"label", data::FieldType::Text}});
    for (size_t i = 0; i < n; ++i)
      ds.push_feature(data::Point{6.0 + 0.001 * static_cast<double>(i % 1000), 45.5 + 0.001 * static_cast<double>(i / 1000)},
                      {data::Value(static_cast<int64_t>(i)), data::Value("p" + std::to_string(i))});
    auto out = data::shapefile::write(ds, data::Crs::wgs84());
    EXPECT_TRUE(out);
    for (const auto& [ext, bytes] : out->members) std::ofstream(dir_ / (name + "." + ext), std::ios::binary) << bytes;
    return dir_ / (name + ".shp");
  }
  std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "cache")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(ShapefileInPlace, ViewsReadOnlyWhatTheyMeet) {
  auto shp = grid(20'000);
  auto src = shapefile::open_source(shp, "grid", std::nullopt);
  ASSERT_TRUE(src) << src.error().fmt();
  EXPECT_TRUE((*src)->indexed());
  auto h = (*src)->header();
  EXPECT_EQ(h.total, 20'000u);
  EXPECT_EQ(h.geometry_type, data::GeometryKind::Point);
  EXPECT_NEAR(h.extent.min_x, 6.0, 1e-9);
  EXPECT_NEAR(h.extent.max_y, 45.519, 1e-9);
  EXPECT_TRUE(h.notes.empty());

  // A box around the first ten points of the first two rows.
  auto v = (*src)->read_view(ViewQuery{geom::Extent{5.9995, 45.4995, 6.0095, 45.5015}, 1000});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->total, 20u);
  EXPECT_TRUE(v->complete);
  ASSERT_EQ(v->features.size(), 20u);
  EXPECT_EQ(v->features[0].id, 1u);
  EXPECT_EQ(v->features[0].attrs[1], data::Value("p0"));
  EXPECT_EQ(v->features[19].attrs[0], data::Value(int64_t{1009}));

  // The whole file with a limit: an even sample, ids 1, 1 + step, ...
  auto sample = (*src)->read_view(ViewQuery{std::nullopt, 1000});
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->total, 20'000u);
  EXPECT_FALSE(sample->complete);
  ASSERT_EQ(sample->features.size(), 1000u);
  EXPECT_EQ(sample->features[1].id, 21u);
}

TEST_F(ShapefileInPlace, IndexIsReusedAndRebuiltWhenStaleOrDamaged) {
  auto shp = grid(3000);
  { ASSERT_TRUE(shapefile::open_source(shp, "grid", std::nullopt)); }
  auto first = cache_files();
  ASSERT_EQ(first.size(), 3u) << ::testing::PrintToString(first);  // root lock, index, lease
  { ASSERT_TRUE(shapefile::open_source(shp, "grid", std::nullopt)); }
  EXPECT_EQ(cache_files(), first);

  // Damaged: the cached file is junk. It is rebuilt, never trusted.
  fs::path index = dir_ / "cache" / first[2];
  ASSERT_TRUE(first[2].ends_with(".sqlite"));
  std::ofstream(index, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  {
    auto src = shapefile::open_source(shp, "grid", std::nullopt);
    ASSERT_TRUE(src) << src.error().fmt();
    EXPECT_TRUE((*src)->indexed());
    EXPECT_TRUE((*src)->header().notes.empty());
    auto v = (*src)->read_view(ViewQuery{std::nullopt, 10'000});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->features.size(), 3000u);
  }
  if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
    std::string cmd = "test \"$(sqlite3 '" + index.string() + "' 'SELECT count, covered FROM metadata')\" = '3000|3000'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // Stale: the .shp changed; a new generation replaces the old one.
  fs::last_write_time(shp, fs::last_write_time(shp) + std::chrono::seconds(5));
  { ASSERT_TRUE(shapefile::open_source(shp, "grid", std::nullopt)); }
  auto after = cache_files();
  EXPECT_EQ(after.size(), 3u) << ::testing::PrintToString(after);
  EXPECT_NE(after, first);
}

// Two processes open the same new Shapefile at once: both read it, and the
// cache ends with one complete index and no leftovers.
TEST_F(ShapefileInPlace, TwoProcessesShareTheCache) {
  auto shp = grid(50'000);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int code = 2;
      {
        auto src = shapefile::open_source(shp, "grid", std::nullopt);
        if (src) {
          auto v = (*src)->read_view(ViewQuery{geom::Extent{6.0, 45.5, 6.5, 45.52}, 100'000});
          code = v && v->total == 10'521 ? 0 : 3;
        }
      }  // the source lets go of its index here: a temporary one leaves with it
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A temporary index that a busy root kept is gone after the next sweep.
  {
    auto root = disk_cache::lock_root(dir_ / "cache");
    ASSERT_TRUE(root);
    ASSERT_TRUE(disk_cache::sweep(dir_ / "cache", disk_cache::cache_budget(), std::nullopt));
  }
  auto files = cache_files();
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files[1].starts_with("tolv-index-v1-"));
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 is not installed";
  std::string cmd = "test \"$(sqlite3 '" + (dir_ / "cache" / files[2]).string() +
                    "' 'SELECT count, covered FROM metadata')\" = '50000|50000'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(ShapefileInPlace, HostileFilesFailClearlyOrScan) {
  auto shp = grid(10);
  std::string bytes;
  {
    std::ifstream in(shp, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(shp, std::ios::binary | std::ios::trunc) << bytes.substr(0, 50);
  auto cut = shapefile::open_source(shp, "grid", std::nullopt);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().fmt(), "Shapefile: the .shp header is cut short");

  // The last record cut short: the rest are left out with a note, at every opening.
  std::ofstream(shp, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 5);
  for (int i = 0; i < 2; ++i) {
    auto src = shapefile::open_source(shp, "grid", std::nullopt);
    ASSERT_TRUE(src) << src.error().fmt();
    EXPECT_EQ((*src)->header().total, 9u);
    auto notes = (*src)->header().notes;
    EXPECT_NE(std::find(notes.begin(), notes.end(), "the .shp ends partway through record 10; the rest are left out"),
              notes.end());
  }

  // An unusable cache: the file is still read, by scanning.
  ::setenv("TOLVANE_SHP_CACHE", (dir_ / "grid.dbf").c_str(), 1);  // a file, not a folder
  auto fallback_dir = disk_cache::fallback_folder();
  auto src = shapefile::open_source(shp, "grid", std::nullopt);
  ASSERT_TRUE(src);
  EXPECT_EQ((*src)->header().total, 9u);
  (void)fallback_dir;
}

// Indexes in use are never removed; when only they keep the cache over its
// budget, letting go of one sweeps it. Emptying removes what is idle.
TEST_F(ShapefileInPlace, InUseIndexesStayAndReleaseSweeps) {
  auto a = grid(2000, "a"), b = grid(2000, "b");
  auto src_a = shapefile::open_source(a, "a", std::nullopt);
  auto src_b = shapefile::open_source(b, "b", std::nullopt);
  ASSERT_TRUE(src_a && src_b);
  {
    auto root = disk_cache::lock_root(dir_ / "cache");
    ASSERT_TRUE(root);
    auto stats = disk_cache::sweep(dir_ / "cache", 1, std::nullopt);  // a budget of one byte
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->in_use, 2u);
    EXPECT_EQ(stats->removed, 0u);
  }
  EXPECT_EQ(cache_files().size(), 5u);
  // Letting go of "a" sweeps the root (it needed one) with the lease's own
  // budget, which its complete index fits: it stays for the next opening.
  src_a->reset();
  EXPECT_EQ(cache_files().size(), 5u);

  src_b->reset();
  auto summary = disk_cache::empty_roots({dir_ / "cache", dir_ / "no-such-folder"});
  EXPECT_TRUE(summary.messages.empty()) << summary.messages[0];
  EXPECT_EQ(summary.removed, 2u);
  EXPECT_EQ(summary.roots_swept, 1u);
  EXPECT_EQ(cache_files(), std::vector<std::string>{".tolvane-cache-v1.lock"});
}

TEST(ShapefileCache, EntryNamesAndBudget) {
  EXPECT_TRUE(disk_cache::is_entry_name("tolv-index-v1-0123456789abcdef-FEDCBA9876543210.sqlite"));
  EXPECT_FALSE(disk_cache::is_entry_name("tolv-index-v1-0123456789abcdef-FEDCBA987654321.sqlite"));
  EXPECT_TRUE(disk_cache::is_entry_name("tolv-index-work-v1-42-1700000000000000000-0.sqlite"));
  EXPECT_FALSE(disk_cache::is_entry_name("tolv-index-work-v1-0-17-0.sqlite"));
  EXPECT_FALSE(disk_cache::is_entry_name("notes.txt"));
  ::setenv("TOLVANE_SHP_CACHE_MIB", "10", 1);
  EXPECT_EQ(disk_cache::cache_budget(), 64u * 1048576);
  ::setenv("TOLVANE_SHP_CACHE_MIB", "-5", 1);
  EXPECT_EQ(disk_cache::cache_budget(), 2048u * 1048576);
  ::unsetenv("TOLVANE_SHP_CACHE_MIB");
  ::setenv("TOLVANE_SHP_CACHE_DAYS", "0", 1);
  EXPECT_EQ(disk_cache::age_limit_seconds(), 86400u);
  ::setenv("TOLVANE_SHP_CACHE_DAYS", "5000", 1);
  EXPECT_EQ(disk_cache::age_limit_seconds(), 3650u * 86400);
  ::unsetenv("TOLVANE_SHP_CACHE_DAYS");
}

}  // namespace
}  // namespace tolvane::map

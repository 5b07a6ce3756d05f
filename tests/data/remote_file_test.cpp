// The shared byte-range cache of files read by web address.
#include <gtest/gtest.h>

#include <numeric>

#include "data/source/remote_file.hpp"

namespace tolvane::data::remote {
namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed);
  return v;
}

std::vector<std::pair<uint64_t, uint64_t>> ranges_of(const std::vector<FetchRequest>& rs) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& r : rs) out.emplace_back(r.kind == FetchRequest::Kind::Range ? r.start : UINT64_MAX,
                                            r.kind == FetchRequest::Kind::Range ? r.end : r.n);
  return out;
}

TEST(RemoteFile, SharedListKeepsThirtyTwoFiles) {
  RemoteFile::forget_all();
  auto first = RemoteFile::shared("https://data.example.org/0.fgb");
  first->deliver(0, 4, {1, 2, 3, 4});
  EXPECT_EQ(RemoteFile::shared("https://data.example.org/0.fgb"), first);
  for (int i = 1; i <= 32; ++i) RemoteFile::shared("https://data.example.org/" + std::to_string(i) + ".fgb");
  auto fresh = RemoteFile::shared("https://data.example.org/0.fgb");
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh->cached_bytes(), 0u);
  EXPECT_TRUE(first->read_at(0, 4, false));  // the old holder keeps its chunks
}

TEST(RemoteFile, ReadsQueueWhatIsMissing) {
  RemoteFile f("https://data.example.org/a.parquet");
  uint64_t job = next_job_id();
  detail::with_job(job, [&] {
    EXPECT_EQ(f.read_at(10, 0, false)->length, 0u);
    EXPECT_FALSE(f.read_at(10, 20, false));
    EXPECT_FALSE(f.read_at(30, 10, false));
  });
  // Two non-exact requests inside one block give one order of 64 KiB.
  EXPECT_EQ(ranges_of(f.take_requests(job)), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 65536}}));
  EXPECT_TRUE(f.take_requests(job).empty());

  f.deliver(0, 100, pattern(100));
  auto s = f.read_at(10, 20, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bytes()[0], uint8_t(10 * 31));
  // Starting inside a chunk and running past it: read_at waits, read_from gives the rest.
  detail::with_job(job, [&] {
    EXPECT_FALSE(f.read_at(90, 20, false));
    auto rest = f.read_from(90, 65536);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->length, 10u);
  });
  (void)f.take_requests(job);

  // Exact requests join when less than 16 KiB apart.
  RemoteFile g("https://data.example.org/b.fgb");
  uint64_t j2 = next_job_id();
  detail::with_job(j2, [&] {
    g.holds_range(0, 100);
    g.holds_range(16484, 16);
  });
  EXPECT_EQ(ranges_of(g.take_requests(j2)), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 16500}}));
  detail::with_job(j2, [&] {
    g.holds_range(0, 100);
    g.holds_range(16485, 15);
  });
  EXPECT_EQ(ranges_of(g.take_requests(j2)), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 100}, {16485, 16500}}));

  // A 40 MiB need becomes 16 + 16 + 8 MiB, then the tail order.
  detail::with_job(j2, [&] {
    g.holds_range(0, 40ull << 20);
    g.ensure_length(4096);
    g.ensure_length(8);
  });
  EXPECT_EQ(ranges_of(g.take_requests(j2)),
            (std::vector<std::pair<uint64_t, uint64_t>>{{0, 16ull << 20}, {16ull << 20, 32ull << 20}, {32ull << 20, 40ull << 20}, {UINT64_MAX, 4096}}));

  // Requests made outside any job are dropped by the next take.
  g.holds_range(0, 10);
  EXPECT_TRUE(g.take_requests(j2).empty());
}

TEST(RemoteFile, DeliveriesMergeAndFixTheLength) {
  RemoteFile f("https://data.example.org/c.tif");
  f.deliver(100, 100, pattern(100, 1));
  f.deliver(300, 100, pattern(100, 2));
  f.deliver(200, 100, pattern(100, 3));  // touches both
  auto all = f.read_at(100, 300, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->bytes()[0], pattern(1, 1)[0]);
  EXPECT_EQ(all->bytes()[150], pattern(100, 3)[50]);
  EXPECT_EQ(f.cached_bytes(), 300u);

  f.deliver(1000, 50, {});  // nothing past 1000
  EXPECT_EQ(f.length(), 1000u);
  EXPECT_EQ(f.read_at(1000, 10, false)->length, 0u);
  f.deliver(400, 100, pattern(40));  // a short answer: the file ends at 440
  EXPECT_EQ(f.length(), 440u);

  RemoteFile t("https://data.example.org/d.pmtiles");
  t.install_prefix(100, pattern(60));
  EXPECT_EQ(t.length(), 60u);
  auto tail = t.ensure_length(5000);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->whole);
  EXPECT_TRUE(t.read_at(0, 60, true));
}

TEST(RemoteFile, ReaderForDecoders) {
  auto file = std::make_shared<RemoteFile>("https://data.example.org/e.tif");
  auto reader = remote_file_reader(file);
  std::vector<uint8_t> out(8);
  auto miss = reader->read_at(0, out);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().fmt(), "waiting for the file's bytes");
  file->deliver(0, 8, pattern(8));
  ASSERT_EQ(reader->read_at(0, out).value_or(0), 8u);
  EXPECT_EQ(out, pattern(8));
}

}  // namespace
}  // namespace tolvane::data::remote

#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "data/source/read_jobs.hpp"

namespace tolvane::data::remote {
namespace {

// A file of `size` bytes on a pretend server, with a cache that queues the
// ranges a read misses under the reading thread's job.
class FakeFile final : public RemoteBytes {
 public:
  explicit FakeFile(size_t size) : server_(size) {
    for (size_t i = 0; i < size; ++i) server_[i] = static_cast<uint8_t>(i * 7);
  }
  const std::string& address() const override { return address_; }
  std::vector<FetchRequest> take_requests(uint64_t job) override {
    std::lock_guard lock(m_);
    auto out = std::move(queued_[job]);
    queued_.erase(job);
    return out;
  }
  void deliver(uint64_t start, uint64_t, std::vector<uint8_t> bytes) override {
    std::lock_guard lock(m_);
    for (size_t i = 0; i < bytes.size(); ++i) cache_[start + i] = bytes[i];
  }
  void install_prefix(uint64_t, std::vector<uint8_t>) override {}

  // The read: bytes [a, b) summed, or a queued request and the waiting error.
  std::expected<uint64_t, DataError> sum(uint64_t a, uint64_t b) {
    std::lock_guard lock(m_);
    uint64_t total = 0;
    for (uint64_t i = a; i < b; ++i) {
      auto it = cache_.find(i);
      if (it == cache_.end()) {
        queued_[current_job_id()].push_back({FetchRequest::Kind::Range, i, b, 0});
        return std::unexpected(DataError::message("waiting for the file's bytes"));
      }
      total += it->second;
    }
    return total;
  }
  std::vector<uint8_t> server_;

 private:
  std::string address_ = "https://data.example/parcels.parquet";
  std::mutex m_;
  std::map<uint64_t, uint8_t> cache_;
  std::map<uint64_t, std::vector<FetchRequest>> queued_;
};

// Answers each request on a thread of its own, or fails with a message.
class FakeFetcher final : public RemoteFetcher {
 public:
  explicit FakeFetcher(std::shared_ptr<FakeFile> f) : file_(std::move(f)) {}
  std::optional<FetchFailure> fail;
  bool drop = false;
  void fetch(const std::string&, const FetchRequest& r, std::function<void(FetchOutcome)> done) override {
    if (drop) return;  // never answers, never calls back
    std::thread([this, r, done = std::move(done)] {
      if (fail) return done(std::unexpected(*fail));
      done(std::vector<uint8_t>(file_->server_.begin() + static_cast<ptrdiff_t>(r.start),
                                file_->server_.begin() + static_cast<ptrdiff_t>(r.end)));
    }).detach();
  }

 private:
  std::shared_ptr<FakeFile> file_;
};

TEST(ReadJobs, ReadsAgainUntilNothingIsMissingAndReportsFailuresWithTheAddress) {
  auto file = std::make_shared<FakeFile>(4096);
  install_fetcher(nullptr);
  auto none = run_read_job<uint64_t>(file, [&] { return file->sum(10, 20); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fmt(), "unsupported file type: reading files by their web address (no fetcher)");

  auto fetcher = std::make_shared<FakeFetcher>(file);
  install_fetcher(fetcher);
  uint64_t expected = 0;
  for (uint64_t i = 100; i < 2100; ++i) expected += static_cast<uint8_t>(i * 7);
  auto r = run_read_job<uint64_t>(file, [&] { return file->sum(100, 2100); });
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(*r, expected);
  // Cached now: answered in the first pass, on this thread.
  EXPECT_EQ(*run_read_job<uint64_t>(file, [&] { return file->sum(100, 2100); }), expected);
  // A read's own failure with nothing queued is the answer, unchanged.
  auto own = run_read_job<uint64_t>(file, [] { return std::expected<uint64_t, DataError>(std::unexpected(DataError::message("bad footer"))); });
  EXPECT_EQ(own.error().fmt(), "bad footer");

  fetcher->fail = FetchFailure{FetchFailure::Kind::Message, "HTTP 403"};
  auto denied = run_read_job<uint64_t>(file, [&] { return file->sum(3000, 3010); });
  EXPECT_EQ(denied.error().fmt(), "https://data.example/parcels.parquet: HTTP 403");
  fetcher->fail = FetchFailure{FetchFailure::Kind::NoByteRanges, ""};
  auto ranges = run_read_job<uint64_t>(file, [&] { return file->sum(3000, 3010); });
  EXPECT_EQ(ranges.error().fmt(),
            "https://data.example/parcels.parquet: the server doesn't answer byte-range requests (can't be read in place)");
  // A fetcher that drops the completion: the waiter is told at once, not after two minutes.
  fetcher->fail.reset();
  fetcher->drop = true;
  auto dropped = run_read_job<uint64_t>(file, [&] { return file->sum(3000, 3010); });
  EXPECT_EQ(dropped.error().fmt(), "https://data.example/parcels.parquet: no answer in two minutes");
  install_fetcher(nullptr);
}

TEST(ReadJobs, PassLimits) {
  auto file = std::make_shared<FakeFile>(16);
  auto fetcher = std::make_shared<FakeFetcher>(file);
  install_fetcher(fetcher);
  std::vector<FetchRequest> big = {{FetchRequest::Kind::Range, 0, kMaxPassBytes + 1, 0}};
  EXPECT_EQ(detail::check_pass(*file, big, 0)->fmt(),
            "https://data.example/parcels.parquet: a read asked for 512 MB of the file at once");
  std::vector<FetchRequest> fits = {{FetchRequest::Kind::Range, 0, kMaxPassBytes, 0}};
  EXPECT_FALSE(detail::check_pass(*file, fits, 47));
  EXPECT_EQ(detail::check_pass(*file, fits, 48)->fmt(),
            "https://data.example/parcels.parquet: still needed more of the file after 48 rounds of reading");
  install_fetcher(nullptr);
  EXPECT_NE(next_job_id(), next_job_id());
  EXPECT_EQ(current_job_id(), 0u);
}

}  // namespace
}  // namespace tolvane::data::remote

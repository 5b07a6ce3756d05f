// Files read by web address: read jobs fetch the byte ranges their reader
// asks for through the native range fetcher, in rounds.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "data/source/read_jobs.hpp"
#include "http_server.hpp"
#include "tiles/remote/range_fetcher.hpp"

namespace tolvane::tiles::remote {
namespace {

using data::DataError;
using data::remote::FetchFailure;
using data::remote::FetchRequest;

// A byte cache that queues what a read misses, as a file read in place does.
class LoopbackFile final : public data::remote::RemoteBytes {
 public:
  explicit LoopbackFile(std::string address) : address_(std::move(address)) {}
  const std::string& address() const override { return address_; }
  std::vector<FetchRequest> take_requests(uint64_t job) override {
    std::lock_guard lock(m_);
    auto out = std::move(queued_[job]);
    queued_.erase(job);
    return out;
  }
  void deliver(uint64_t start, uint64_t asked, std::vector<uint8_t> bytes) override {
    std::lock_guard lock(m_);
    if (bytes.size() < asked) length_ = start + bytes.size();
    for (size_t i = 0; i < bytes.size(); ++i) cache_[start + i] = bytes[i];
  }
  void install_prefix(uint64_t n, std::vector<uint8_t> bytes) override {
    std::lock_guard lock(m_);
    tail_ = std::move(bytes);
    tail_n_ = n;
  }
  // The first `n` bytes and the last 4, as one text; what is missing is queued.
  std::expected<std::string, DataError> read(uint64_t n) {
    std::lock_guard lock(m_);
    uint64_t job = data::remote::current_job_id();
    std::string out;
    for (uint64_t i = 0; i < n && (!length_ || i < *length_); ++i) {
      auto it = cache_.find(i);
      if (it == cache_.end()) {
        queued_[job].push_back({FetchRequest::Kind::Range, i, n, 0});
        return std::unexpected(DataError::message("waiting"));
      }
      out += char(it->second);
    }
    if (tail_n_ == 0) {
      queued_[job].push_back({FetchRequest::Kind::Tail, 0, 0, 4});
      return std::unexpected(DataError::message("waiting"));
    }
    return out + "|" + std::string(tail_.begin(), tail_.end());
  }

 private:
  std::string address_;
  std::mutex m_;
  std::map<uint64_t, uint8_t> cache_;
  std::map<uint64_t, std::vector<FetchRequest>> queued_;
  std::optional<uint64_t> length_;
  std::vector<uint8_t> tail_;
  uint64_t tail_n_ = 0;
};

TEST(RangeReads, ReadJobsFetchWhatTheReaderMisses) {
  std::string content = "Grüezi aus Zürich: a file read in place over byte ranges.";
  test::HttpServer server([&](const test::HttpRequest& r) { return test::serve_bytes(r, content); });
  install_range_fetcher();
  auto file = std::make_shared<LoopbackFile>(server.url("/data/file.bin"));
  auto result = data::remote::run_read_job<std::string>(file, [file] { return file->read(12); });
  ASSERT_TRUE(result) << result.error().fmt();
  EXPECT_EQ(*result, content.substr(0, 12) + "|" + content.substr(content.size() - 4));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers["range"], "bytes=0-11");
  EXPECT_EQ(reqs[1].headers["range"], "bytes=-4");

  // Past the end: the 416 answer makes the length known and is no failure.
  auto past = std::make_shared<LoopbackFile>(server.url("/data/file.bin"));
  auto whole = data::remote::run_read_job<std::string>(past, [past] { return past->read(500); });
  ASSERT_TRUE(whole) << whole.error().fmt();
  EXPECT_TRUE(whole->starts_with(content));

  // An address the gate refuses fetches nothing.
  auto refused = std::make_shared<LoopbackFile>("http://169.254.169.254/latest/file.bin");
  auto r = data::remote::run_read_job<std::string>(refused, [refused] { return refused->read(4); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().fmt().find("that address is never fetched"), std::string::npos) << r.error().fmt();
}

TEST(RangeReads, ClassifiedFailures) {
  EXPECT_EQ(classify_fetch_error("dropped: the view moved on").kind, FetchFailure::Kind::Abandoned);
  EXPECT_EQ(classify_fetch_error("http status: 416").kind, FetchFailure::Kind::PastEnd);
  EXPECT_EQ(classify_fetch_error("https://a/b: the server doesn't answer byte-range requests").kind,
            FetchFailure::Kind::NoByteRanges);
  EXPECT_EQ(classify_fetch_error("http status: 500").kind, FetchFailure::Kind::Message);
}

}  // namespace
}  // namespace tolvane::tiles::remote

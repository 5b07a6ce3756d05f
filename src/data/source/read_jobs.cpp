#include "data/source/read_jobs.hpp"

#include <atomic>

#include <fmt/format.h>

namespace tolvane::data::remote {
namespace {

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<RemoteFetcher>& slot() {
  static std::shared_ptr<RemoteFetcher> f;
  return f;
}
std::atomic<uint64_t> g_next_job{1};
thread_local uint64_t t_current_job = 0;

}  // namespace

void install_fetcher(std::shared_ptr<RemoteFetcher> fetcher) {
  std::lock_guard lock(slot_mutex());
  slot() = std::move(fetcher);
}

std::shared_ptr<RemoteFetcher> current_fetcher() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

uint64_t next_job_id() { return g_next_job.fetch_add(1); }
uint64_t current_job_id() { return t_current_job; }

namespace detail {

void with_job(uint64_t job, const std::function<void()>& f) {
  const uint64_t saved = t_current_job;
  t_current_job = job;
  struct Restore {
    uint64_t v;
    ~Restore() { t_current_job = v; }
  } restore{saved};
  f();
}

DataError with_address(const RemoteBytes& file, const std::string& message) {
  if (message.rfind(file.address(), 0) == 0) return DataError::message(message);
  return DataError::message(fmt::format("{}: {}", file.address(), message));
}

std::optional<DataError> check_pass(const RemoteBytes& file, const std::vector<FetchRequest>& requests, uint32_t pass) {
  uint64_t total = 0;
  for (const auto& r : requests) {
    if (r.kind != FetchRequest::Kind::Range) continue;
    const uint64_t n = r.end > r.start ? r.end - r.start : 0;
    total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
  }
  if (total > kMaxPassBytes)
    return DataError::message(fmt::format("{}: a read asked for {} MB of the file at once", file.address(), total >> 20));
  if (pass >= kMaxPasses)
    return DataError::message(
        fmt::format("{}: still needed more of the file after {} rounds of reading", file.address(), kMaxPasses));
  if (!current_fetcher())
    return DataError::unsupported_file_type("reading files by their web address (no fetcher)");
  return std::nullopt;
}

std::optional<std::string> store(RemoteBytes& file, const FetchRequest& request, FetchOutcome outcome) {
  if (outcome) {
    switch (request.kind) {
      case FetchRequest::Kind::Range: file.deliver(request.start, request.end - request.start, std::move(*outcome)); break;
      case FetchRequest::Kind::Tail: file.install_prefix(request.n, std::move(*outcome)); break;
      case FetchRequest::Kind::Whole: {
        const uint64_t n = outcome->size();
        file.deliver(0, n, std::move(*outcome));
        break;
      }
    }
    return std::nullopt;
  }
  switch (outcome.error().kind) {
    case FetchFailure::Kind::Abandoned: return std::nullopt;
    case FetchFailure::Kind::PastEnd:
      if (request.kind == FetchRequest::Kind::Range) {
        file.deliver(request.start, request.end - request.start, {});
        return std::nullopt;
      }
      return std::string("the last bytes asked for past the end of the file");
    case FetchFailure::Kind::NoByteRanges:
      return std::string("the server doesn't answer byte-range requests (can't be read in place)");
    case FetchFailure::Kind::Message: return outcome.error().text;
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace tolvane::data::remote

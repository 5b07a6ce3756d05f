// Read jobs for files read by web address. The byte-range cache of such a
// file never waits for the network: a read that touches missing bytes queues
// requests tagged with the job running on its thread and fails. A job runs
// the read, hands the queued requests to the process-wide fetcher, and when
// every answer is stored runs the read again, until a run queues nothing;
// that run's result is the answer. Pass 0 runs on the caller's thread, later
// passes on the thread that delivered the last bytes of the pass before.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/error.hpp"

namespace tolvane::data::remote {

struct FetchRequest {
  enum class Kind : uint8_t { Range, Tail, Whole };
  Kind kind = Kind::Range;
  uint64_t start = 0, end = 0;  // Range: [start, end)
  uint64_t n = 0;               // Tail: the last n bytes
};

struct FetchFailure {
  enum class Kind : uint8_t { Abandoned, PastEnd, NoByteRanges, Message };
  Kind kind = Kind::Message;
  std::string text;
};

using FetchOutcome = std::expected<std::vector<uint8_t>, FetchFailure>;

// The one fetcher of the process, installed by the tile transport. fetch
// returns at once and calls `done` exactly once, possibly before returning.
class RemoteFetcher {
 public:
  virtual ~RemoteFetcher() = default;
  virtual void fetch(const std::string& address, const FetchRequest& request, std::function<void(FetchOutcome)> done) = 0;
};

void install_fetcher(std::shared_ptr<RemoteFetcher> fetcher);
std::shared_ptr<RemoteFetcher> current_fetcher();

// What a job needs of a file's byte-range cache.
class RemoteBytes {
 public:
  virtual ~RemoteBytes() = default;
  virtual const std::string& address() const = 0;
  // Removes and gives the requests queued under `job`, ranges merged and cut,
  // at most one tail request last.
  virtual std::vector<FetchRequest> take_requests(uint64_t job) = 0;
  virtual void deliver(uint64_t start, uint64_t asked, std::vector<uint8_t> bytes) = 0;
  virtual void install_prefix(uint64_t n, std::vector<uint8_t> bytes) = 0;
};

inline constexpr uint32_t kMaxPasses = 48;
inline constexpr uint64_t kMaxPassBytes = 536'870'912;
inline constexpr std::chrono::seconds kWait{120};

// Ids from 1, never reused; 0 means no job.
uint64_t next_job_id();
uint64_t current_job_id();

namespace detail {
// Runs `f` with the thread's current job id set to `job`, then restores it.
void with_job(uint64_t job, const std::function<void()>& f);
// The failure of a pass that asked for too much, went on too long or found
// no fetcher; none to go on fetching.
std::optional<DataError> check_pass(const RemoteBytes& file, const std::vector<FetchRequest>& requests, uint32_t pass);
// Stores a fetch's bytes in the file, or gives the message of its failure.
std::optional<std::string> store(RemoteBytes& file, const FetchRequest& request, FetchOutcome outcome);
DataError with_address(const RemoteBytes& file, const std::string& message);
}  // namespace detail

template <class T>
using Read = std::function<std::expected<T, DataError>()>;
template <class T>
using Reply = std::function<void(std::expected<T, DataError>)>;

template <class T>
struct PassState {
  std::mutex mutex;
  size_t outstanding = 0;
  std::optional<std::string> message;
  Reply<T> reply;
};

template <class T>
void read_job_pass(std::shared_ptr<RemoteBytes> file, std::shared_ptr<Read<T>> read, Reply<T> reply, uint64_t job,
                   uint32_t pass);

template <class T>
void finish_fetch(FetchRequest request, std::shared_ptr<RemoteBytes> file, std::shared_ptr<PassState<T>> state,
                  std::shared_ptr<Read<T>> read, uint64_t job, uint32_t pass, FetchOutcome outcome) {
  std::optional<std::string> message = detail::store(*file, request, std::move(outcome));
  Reply<T> reply;
  std::optional<std::string> failed;
  {
    std::lock_guard lock(state->mutex);
    if (message && !state->message) state->message = std::move(message);
    if (state->outstanding > 0) --state->outstanding;
    if (state->outstanding > 0) return;
    reply = std::move(state->reply);
    failed = std::move(state->message);
  }
  if (!reply) return;
  if (failed) return reply(std::unexpected(detail::with_address(*file, *failed)));
  read_job_pass<T>(std::move(file), std::move(read), std::move(reply), job, pass + 1);
}

template <class T>
void read_job_pass(std::shared_ptr<RemoteBytes> file, std::shared_ptr<Read<T>> read, Reply<T> reply, uint64_t job,
                   uint32_t pass) {
  std::optional<std::expected<T, DataError>> result;
  detail::with_job(job, [&] { result.emplace((*read)()); });
  std::vector<FetchRequest> requests = file->take_requests(job);
  if (requests.empty()) return reply(std::move(*result));
  result.reset();
  if (auto stop = detail::check_pass(*file, requests, pass)) return reply(std::unexpected(std::move(*stop)));
  std::shared_ptr<RemoteFetcher> fetcher = current_fetcher();
  auto state = std::make_shared<PassState<T>>();
  state->outstanding = requests.size();
  state->reply = std::move(reply);
  for (const FetchRequest& r : requests)
    fetcher->fetch(file->address(), r, [=](FetchOutcome outcome) {
      finish_fetch<T>(r, file, state, read, job, pass, std::move(outcome));
    });
}

// Runs a job and waits up to two minutes for its answer.
template <class T>
std::expected<T, DataError> run_read_job(std::shared_ptr<RemoteBytes> file, Read<T> read) {
  auto promise = std::make_shared<std::promise<std::expected<T, DataError>>>();
  auto answer = promise->get_future();
  auto sent = std::make_shared<std::once_flag>();
  // The reply owns the promise: dropped without being called, it breaks it.
  Reply<T> reply = [promise, sent](std::expected<T, DataError> r) {
    std::call_once(*sent, [&] { promise->set_value(std::move(r)); });
  };
  const std::string address = file->address();
  read_job_pass<T>(std::move(file), std::make_shared<Read<T>>(std::move(read)), std::move(reply), next_job_id(), 0);
  promise.reset();
  const auto no_answer = [&] { return DataError::message(address + ": no answer in two minutes"); };
  if (answer.wait_for(kWait) != std::future_status::ready) return std::unexpected(no_answer());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(no_answer());
  }
}

}  // namespace tolvane::data::remote

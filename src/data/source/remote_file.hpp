// The shared byte-range cache of one file read by its web address. Readers
// never wait: bytes that are not here yet are recorded as requests under the
// read job running on the thread, and the read fails with "waiting for the
// file's bytes"; the job fetches what was recorded and reads again. All
// readers of one address share one RemoteFile through a process-wide list of
// at most 32 files. Slices handed out share the chunk buffers, never copied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/error.hpp"
#include "data/formats/tiff/byte_source.hpp"
#include "data/source/read_jobs.hpp"

namespace tolvane::data::remote {

// A view of shared bytes that keeps them alive.
struct Slice {
  std::shared_ptr<const std::vector<uint8_t>> buffer;
  size_t offset = 0, length = 0;
  std::span<const uint8_t> bytes() const { return buffer ? std::span(*buffer).subspan(offset, length) : std::span<const uint8_t>{}; }
};

struct TailBytes {
  std::shared_ptr<const std::vector<uint8_t>> buffer;
  bool whole = false;
};

inline constexpr size_t kMaxSharedFiles = 32;
inline constexpr uint64_t kRemoteFileCacheBytes = 671'088'640;
inline constexpr uint64_t kRequestBlock = 65'536;
inline constexpr uint64_t kMergeGap = 16'384;
inline constexpr uint64_t kMaxOrder = 16'777'216;

class RemoteFile final : public RemoteBytes {
 public:
  explicit RemoteFile(std::string address) : address_(std::move(address)) {}

  static std::shared_ptr<RemoteFile> shared(const std::string& address);
  static void forget(const std::string& address);
  static void forget_all();
  static DataError waiting_error();

  const std::string& address() const override { return address_; }
  std::optional<Slice> read_at(uint64_t start, uint64_t length, bool exact);
  std::optional<Slice> read_from(uint64_t start, uint64_t hint);
  bool holds_range(uint64_t start, uint64_t length);
  std::optional<TailBytes> ensure_length(uint64_t n);
  std::optional<uint64_t> length() const;
  uint64_t cached_bytes() const;

  std::vector<FetchRequest> take_requests(uint64_t job) override;
  void deliver(uint64_t start, uint64_t asked, std::vector<uint8_t> bytes) override;
  void install_prefix(uint64_t n, std::vector<uint8_t> bytes) override;

 private:
  struct Request {
    uint64_t job, start, end;
    bool exact;
  };
  struct Chunk {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t stamp;
  };
  void deliver_locked(uint64_t start, uint64_t asked, std::shared_ptr<const std::vector<uint8_t>> bytes);

  std::string address_;
  mutable std::mutex mutex_;
  std::optional<uint64_t> length_;
  std::vector<Request> requests_;
  std::vector<std::pair<uint64_t, uint64_t>> tail_waiters_;
  std::optional<TailBytes> tail_;
  std::map<uint64_t, Chunk> chunks_;
  uint64_t cached_bytes_ = 0;
  uint64_t clock_ = 0;
};

// The whole file through the installed fetcher, or "no fetcher installed".
void fetch_whole_file(const std::string& address, std::function<void(FetchOutcome)> completion);

// Positional reads of a remote file for the decoders; missing bytes fail with
// the waiting error after recording the request.
std::shared_ptr<tiff::ByteReader> remote_file_reader(std::shared_ptr<RemoteFile> file);

}  // namespace tolvane::data::remote

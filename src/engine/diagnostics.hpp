// The session's sanitised diagnostics history (at most 500 records) and the
// thread's current capture through which work started by a command records
// into the history of the session that started it. Background work holds only
// a weak handle, so a finished session is never kept alive by it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::engine::diagnostics {

struct Record {
  uint64_t at = 0;  // milliseconds since 1970 UTC
  uint8_t level = 2;  // 0 error, 1 warning, 2 notice
  std::string source;
  std::string text;
};

class Sink {
 public:
  static constexpr size_t kMaxRecords = 500;
  void push(Record r);
  std::vector<Record> records() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Record> records_;
};

using Capture = std::weak_ptr<Sink>;

// Source label sanitised and cut to 253 bytes plus "…" when over 256 bytes,
// text cut to 2045 bytes plus "…" when over 2048; cuts on character boundaries.
void record_event(Sink& sink, uint8_t level, std::string_view source, std::string_view text);
// Makes the sink the calling thread's current capture; returns the previous one.
Capture enter_capture(const std::shared_ptr<Sink>& sink);
void set_current(Capture capture);
Capture current();

}  // namespace tolvane::engine::diagnostics

#include "engine/diagnostics.hpp"

#include "engine/clock.hpp"
#include "engine/redaction.hpp"
#include "engine/utf8.hpp"

namespace tolvane::engine::diagnostics {
namespace {

thread_local Capture t_current;

// At most max_bytes, cut at a character boundary, with "…" when cut.
std::string cut_bytes(std::string_view s, size_t limit, size_t keep) {
  if (s.size() <= limit) return std::string(s);
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8::char_len(s, i);
    if (i + n > keep) break;
    i += n;
  }
  return std::string(s.substr(0, i)) + "…";
}

}  // namespace

void Sink::push(Record r) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(r));
  while (records_.size() > kMaxRecords) records_.pop_front();
}

std::vector<Record> Sink::records() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

void record_event(Sink& sink, uint8_t level, std::string_view source, std::string_view text) {
  Record r;
  r.at = clock::unix_millis_now();
  r.level = level;
  r.source = cut_bytes(redaction::sanitize(source), 256, 253);
  r.text = cut_bytes(redaction::sanitize(text), 2048, 2045);
  sink.push(std::move(r));
}

Capture enter_capture(const std::shared_ptr<Sink>& sink) {
  Capture previous = std::move(t_current);
  t_current = sink;
  return previous;
}

void set_current(Capture capture) { t_current = std::move(capture); }

Capture current() { return t_current; }

}  // namespace tolvane::engine::diagnostics

#include "data/diagnostics/history.hpp"

#include <time.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "data/diagnostics/sanitize.hpp"
#include "data/diagnostics/url.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::diagnostics {
namespace {

constexpr size_t kSourceLimit = 256;
constexpr size_t kMessageLimit = 2048;
constexpr size_t kDetailsLimit = 8192;

thread_local Capture t_current;

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}
std::function<uint64_t()>& clock_slot() {
  static std::function<uint64_t()> f;
  return f;
}

}  // namespace

uint64_t DiagnosticHistory::push(DiagnosticRecord record) {
  if (last_sequence != std::numeric_limits<uint64_t>::max()) ++last_sequence;
  ++changes;
  record.sequence = last_sequence;
  if (records.size() >= kHistoryLimit) {
    uint64_t gone = records.front().sequence;
    records.pop_front();
    std::erase_if(noted_servers, [&](const auto& e) { return e.second == gone; });
    if (overflow_note == gone) overflow_note.reset();
  }
  records.push_back(std::move(record));
  return last_sequence;
}

uint64_t DiagnosticsSink::push(DiagnosticRecord record) {
  std::lock_guard lock(mutex_);
  return history_.push(std::move(record));
}

DiagnosticHistory DiagnosticsSink::snapshot() const {
  std::lock_guard lock(mutex_);
  return history_;
}

Capture enter_capture(const std::shared_ptr<DiagnosticsSink>& sink) {
  Capture previous = std::move(t_current);
  t_current = Capture{sink};
  return previous;
}

void set_current(Capture capture) { t_current = std::move(capture); }

Capture current_capture() { return t_current; }

CaptureScope::CaptureScope(const Capture& capture) : previous_(std::move(t_current)) { t_current = capture; }
CaptureScope::CaptureScope(const std::shared_ptr<DiagnosticsSink>& sink) : previous_(enter_capture(sink)) {}
CaptureScope::~CaptureScope() { set_current(std::move(previous_)); }

void install_clock(std::function<uint64_t()> clock) {
  std::lock_guard lock(clock_mutex());
  clock_slot() = std::move(clock);
}

uint64_t system_millis_now() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t now_ms() {
  std::function<uint64_t()> clock;
  {
    std::lock_guard lock(clock_mutex());
    clock = clock_slot();
  }
  return clock ? clock() : system_millis_now();
}

std::string method_label(std::string_view method) {
  for (std::string_view m : {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"})
    if (method == m) return std::string(m);
  return "OTHER";
}

void record_event(DiagnosticsSink& sink, DiagnosticLevel level, std::string_view source,
                  std::string_view message) {
  DiagnosticRecord r;
  r.time_ms = now_ms();
  r.source = utf8::cut_with_ellipsis(sanitize(source), kSourceLimit);
  r.message = utf8::cut_with_ellipsis(message, kMessageLimit);
  r.level = level;
  sink.push(std::move(r));
}

void record_network_failure(const Capture& capture, std::string_view source, std::string_view message,
                            std::string_view details, NetworkDetails network) {
  auto sink = capture.lock();
  if (!sink) return;
  network.address = sanitize_address(network.address);
  network.method = method_label(network.method);
  DiagnosticRecord r;
  r.time_ms = now_ms();
  r.source = utf8::cut_with_ellipsis(sanitize(source), kSourceLimit);
  r.message = utf8::cut_with_ellipsis(sanitize(message), kMessageLimit);
  r.details = utf8::cut_with_ellipsis(sanitize(details), kDetailsLimit);
  r.level = DiagnosticLevel::Error;
  r.network = std::move(network);
  sink->push(std::move(r));
}

std::string server_key(std::string_view address) {
  address = address.substr(0, utf8::floor_boundary(address, 2048));
  auto u = url::parse(address);
  if (!u) return {};
  return url::origin_key(*u);
}

void note_expected_absence(const Capture& capture, std::string_view method, std::string_view address,
                           uint16_t status) {
  auto sink = capture.lock();
  if (!sink) return;
  std::string key = server_key(address);
  sink->with_history([&](DiagnosticHistory& h) {
    for (const auto& e : h.noted_servers)
      if (e.first == key) return;
    if (h.noted_servers.size() >= kNotedServerLimit) {
      if (h.overflow_note) return;
      DiagnosticRecord r;
      r.source = "Network";
      r.level = DiagnosticLevel::Warning;
      r.time_ms = now_ms();
      r.message = fmt::format(
          "expected absences from further servers are not listed: this history names the first {} servers",
          kNotedServerLimit);
      h.overflow_note = h.push(std::move(r));
      return;
    }
    std::string clean = sanitize_address(address);
    DiagnosticRecord r;
    r.source = "Network";
    r.level = DiagnosticLevel::Warning;
    r.time_ms = now_ms();
    r.message = utf8::cut_with_ellipsis(
        sanitize(fmt::format("expected absences are omitted from this history: the first was HTTP {} for {}",
                             status, clean)),
        kMessageLimit);
    r.network = NetworkDetails{std::nullopt, clean, method_label(method), status, 0};
    uint64_t seq = h.push(std::move(r));
    h.noted_servers.emplace_back(std::move(key), seq);
  });
}

}  // namespace tolvane::data::diagnostics

// A session's bounded, sanitised troubleshooting history (500 records behind
// one mutex), the weak Capture that carries it into background work, and the
// per-thread current capture. Recording never fails the work being recorded;
// a capture whose session is gone records nothing. Sources and details are
// sanitised here; notice messages are kept as given, so producers sanitise
// them first. Lock order: sink mutex, then the clock mutex, never the reverse.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data::diagnostics {

enum class DiagnosticLevel : uint8_t { Error = 0, Warning = 1, Information = 2 };

struct NetworkDetails {
  std::optional<uint64_t> duration_ms;
  std::string address;  // sanitize_address form
  std::string method;   // method_label form
  std::optional<uint16_t> status;
  uint8_t cause = 3;  // 0 the status itself, 1 and 2 transport causes, 3 unknown

  friend bool operator==(const NetworkDetails&, const NetworkDetails&) = default;
};

struct DiagnosticRecord {
  std::optional<NetworkDetails> network;
  std::string source;   // <= 256 bytes
  std::string message;  // <= 2048 bytes
  std::string details;  // <= 8192 bytes
  uint64_t sequence = 0;
  uint64_t time_ms = 0;
  DiagnosticLevel level = DiagnosticLevel::Information;
};

inline constexpr size_t kHistoryLimit = 500;
inline constexpr size_t kNotedServerLimit = 64;

struct DiagnosticHistory {
  std::deque<DiagnosticRecord> records;
  std::vector<std::pair<std::string, uint64_t>> noted_servers;
  std::optional<uint64_t> overflow_note;
  uint64_t last_sequence = 0;
  uint64_t changes = 0;

  uint64_t push(DiagnosticRecord record);
};

class DiagnosticsSink {
 public:
  static std::shared_ptr<DiagnosticsSink> create() { return std::make_shared<DiagnosticsSink>(); }

  uint64_t push(DiagnosticRecord record);

  // A copy of the history taken under the lock.
  DiagnosticHistory snapshot() const;

  // Runs f with the history locked.
  template <class F>
  auto with_history(F&& f) {
    std::lock_guard lock(mutex_);
    return f(history_);
  }

 private:
  mutable std::mutex mutex_;
  DiagnosticHistory history_;
};

// A weak reference to a session's sink; never keeps the history alive.
struct Capture {
  std::weak_ptr<DiagnosticsSink> sink;
  std::shared_ptr<DiagnosticsSink> lock() const { return sink.lock(); }
};

// Installs a capture of `sink` on this thread; returns the previous one.
Capture enter_capture(const std::shared_ptr<DiagnosticsSink>& sink);
// Installs `capture` on this thread, dropping the current one.
void set_current(Capture capture);
// A copy of this thread's current capture (empty until one is installed).
Capture current_capture();

// Restores the thread's previous capture when the scope ends, also on errors.
class CaptureScope {
 public:
  explicit CaptureScope(const Capture& capture);
  explicit CaptureScope(const std::shared_ptr<DiagnosticsSink>& sink);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  Capture previous_;
};

// The process-wide clock behind the time stamps. Sessions install theirs.
void install_clock(std::function<uint64_t()> clock);
// Installed clock, else the system's precise wall clock; 0 before 1970.
uint64_t now_ms();
// The system's precise wall clock as Unix milliseconds (0 before 1970).
uint64_t system_millis_now();

std::string method_label(std::string_view method);

void record_event(DiagnosticsSink& sink, DiagnosticLevel level, std::string_view source,
                  std::string_view message);
void record_network_failure(const Capture& capture, std::string_view source, std::string_view message,
                            std::string_view details, NetworkDetails network);
void note_expected_absence(const Capture& capture, std::string_view method, std::string_view address,
                           uint16_t status);

// The key under which routine absences from one server are noted once.
std::string server_key(std::string_view address);

}  // namespace tolvane::data::diagnostics

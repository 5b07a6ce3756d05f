// What a failed fetch says: a message in the program's words, the kind of
// failure, the HTTP status, and for an error answer the response headers
// worth reporting and an excerpt of its page. Failures are recorded in the
// diagnostics of the session that asked, with secrets removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/diagnostics/history.hpp"

namespace tolvane::tiles::remote {

enum class FetchErrorKind : uint8_t { Http = 0, Network = 1, Timeout = 2, Other = 3 };

struct ErrorDetails {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> excerpt;
  std::optional<std::string> user_agent;
};

struct FetchError {
  std::vector<uint8_t> body;
  std::string message;
  std::optional<ErrorDetails> details;
  FetchErrorKind kind = FetchErrorKind::Other;
  uint16_t status = 0;

  static FetchError from_message(std::string message);
};

using Headers = std::vector<std::pair<std::string, std::string>>;

bool is_diagnostic_header(std::string_view lower_name);
FetchError http_error_details(std::vector<uint8_t> body_bytes, uint16_t status, const Headers& headers,
                              std::string_view body);

// Control characters become spaces, white space collapses, more than 200
// characters become 199 and "…".
std::string clean_excerpt(std::string_view text);
std::string decode_entities(std::string text);

struct FetchRecord {
  std::chrono::steady_clock::time_point started;
  std::string address;
  std::string method;
  data::diagnostics::Capture capture;
  std::vector<uint16_t> quiet_statuses;
  std::optional<uint16_t> status;
};

void record_fetch_failure(const FetchRecord& record, const FetchError& error);

inline constexpr std::string_view kDropped = "dropped: the view moved on";

}  // namespace tolvane::tiles::remote

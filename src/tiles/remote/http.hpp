// One HTTP exchange over the client library: the request as given (no
// redirects followed), the final answer's status and headers, and as much of
// the body as the caller keeps for that status.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "tiles/remote/agent.hpp"
#include "tiles/remote/fetch_error.hpp"

namespace tolvane::tiles::remote::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POST only
  // Reached through a redirect or document on a public host: connect only
  // to public addresses, whatever the agent allows.
  bool refuse_local = false;
  // Bytes of the body to keep for an answer of this status; reading stops
  // once that many are held.
  std::function<uint64_t(uint16_t)> keep;
};

struct Answer {
  uint16_t status = 0;
  Headers headers;             // the final answer's, names as sent
  std::vector<uint8_t> body;
  bool stopped = false;        // the body went on past what was kept
  bool peer_public = false;    // the connection went to a public address
};

std::expected<Answer, FetchError> exchange(const Agent& agent, const Request& request);

// The first header of that name, compared ignoring ASCII case.
const std::string* header(const Headers& headers, std::string_view name);

}  // namespace tolvane::tiles::remote::http

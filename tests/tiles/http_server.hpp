// A small HTTP/1.1 server on loopback for the transport tests: keep-alive,
// a handler per request, byte ranges and suffix ranges served from bytes,
// and the misbehaviours worth testing (slow, hanging, short bodies).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::tiles::test {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool hang = false;                // headers only, then nothing until the server stops
  int64_t declared_length = -1;     // a Content-Length other than the body's
};

// Serves `bytes` honouring "Range: bytes=a-b" and "bytes=-n".
HttpResponse serve_bytes(const HttpRequest& request, const std::string& bytes, bool suffix_ranges = true,
                         bool ranges = true);

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // `address`: the IPv4 address listened on (tests in a network namespace of
  // their own bind others than loopback).
  explicit HttpServer(Handler handler, std::string address = "127.0.0.1");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string url(const std::string& path) const;
  uint16_t port() const { return port_; }
  std::vector<HttpRequest> requests();
  size_t request_count() const { return count_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::string address_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> count_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> client_fds_;
  std::vector<HttpRequest> log_;
};

}  // namespace tolvane::tiles::test

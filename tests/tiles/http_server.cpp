#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace tolvane::tiles::test {
namespace {

bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

HttpResponse serve_bytes(const HttpRequest& request, const std::string& bytes, bool suffix_ranges, bool ranges) {
  HttpResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  auto it = request.headers.find("range");
  if (!ranges || it == request.headers.end() || !it->second.starts_with("bytes=")) {
    r.body = bytes;
    return r;
  }
  std::string spec = it->second.substr(6);
  size_t dash = spec.find('-');
  uint64_t size = bytes.size(), first, last;
  if (dash == 0) {
    if (!suffix_ranges) {
      r.status = 501;
      r.body = "suffix ranges are not implemented";
      return r;
    }
    uint64_t n = std::stoull(spec.substr(1));
    first = n >= size ? 0 : size - n;
    last = size - 1;
  } else {
    first = std::stoull(spec.substr(0, dash));
    last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
    if (first >= size) {
      r.status = 416;
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    last = std::min(last, size - 1);
  }
  r.status = 206;
  r.headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  r.body = bytes.substr(first, last - first + 1);
  return r;
}

HttpServer::HttpServer(Handler handler, std::string address)
    : handler_(std::move(handler)), address_(std::move(address)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 256);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string HttpServer::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::requests() {
  std::lock_guard lock(mutex_);
  return log_;
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  std::string buffer;
  char chunk[16384];
  while (!stopping_) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        goto done;
      }
      buffer.append(chunk, size_t(n));
    }
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    HttpRequest req;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    {
      std::istringstream first(line);
      first >> req.method >> req.path;
    }
    size_t content_length = 0;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      if (name == "content-length") content_length = std::stoul(value);
      req.headers[name] = value;
    }
    while (buffer.size() < content_length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, size_t(n));
    }
    req.body = buffer.substr(0, std::min(buffer.size(), content_length));
    buffer.erase(0, std::min(buffer.size(), content_length));
    ++count_;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(req);
    }
    HttpResponse res = handler_(req);
    if (res.delay.count() > 0) std::this_thread::sleep_for(res.delay);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    for (const auto& [n, v] : res.headers) out += n + ": " + v + "\r\n";
    int64_t declared = res.declared_length >= 0 ? res.declared_length : int64_t(res.body.size());
    if (res.status != 204 && res.status != 304) out += "Content-Length: " + std::to_string(declared) + "\r\n";
    out += "\r\n";
    if (req.method != "HEAD" && !res.hang) out += res.body;
    if (!send_all(fd, out)) break;
    if (res.hang) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      break;
    }
    if (res.declared_length >= 0 && res.declared_length != int64_t(res.body.size())) break;
  }
done:
  {
    std::lock_guard lock(mutex_);
    std::erase(client_fds_, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace tolvane::tiles::test

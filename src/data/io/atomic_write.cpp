#include "data/io/atomic_write.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tolvane::data::io {
namespace {

std::atomic<uint64_t> g_temp_counter{0};

FileError os_error(int err) {
  std::error_code code(err, std::system_category());
  return FileError{code, code.message()};
}

// Closes the descriptor on every path out of a write.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

std::expected<void, FileError> BufferedWriter::write_fd(const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      failed_ = os_error(errno);
      return std::unexpected(*failed_);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

std::expected<void, FileError> BufferedWriter::write(std::string_view bytes) {
  if (failed_) return std::unexpected(*failed_);
  if (used_ + bytes.size() > sizeof buf_) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= sizeof buf_) return write_fd(bytes.data(), bytes.size());
  std::memcpy(buf_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

std::expected<void, FileError> BufferedWriter::flush() {
  if (failed_) return std::unexpected(*failed_);
  size_t n = used_;
  used_ = 0;
  return write_fd(buf_, n);
}

std::expected<std::filesystem::path, FileError> temp_sibling_path(const std::filesystem::path& target) {
  std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(FileError{std::make_error_code(std::errc::invalid_argument),
                                     fmt::format("{} is not a file path", target.string())});
  }
  uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_seq_cst);
  std::string temp = fmt::format(".{}.{}.{}.tmp", name.string(), ::getpid(), n);
  std::filesystem::path out = target;
  out.replace_filename(temp);
  return out;
}

namespace detail {

std::expected<void, FileError> write_atomically_raw(const std::filesystem::path& target,
                                                    const std::function<bool(BufferedWriter&)>& step) {
  auto temp = temp_sibling_path(target);
  if (!temp) return std::unexpected(temp.error());
  Fd fd;
  do {
    fd.fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd.fd < 0 && errno == EINTR);
  if (fd.fd < 0) return std::unexpected(os_error(errno));

  auto fail = [&](std::optional<FileError> err) -> std::expected<void, FileError> {
    ::close(fd.release());
    ::unlink(temp->c_str());
    if (err) return std::unexpected(std::move(*err));
    return {};
  };

  BufferedWriter writer(fd.fd);
  if (!step(writer)) {
    (void)writer.flush();  // a last attempt; its result does not matter
    return fail(std::nullopt);
  }
  if (writer.failure()) return fail(writer.failure());
  if (auto r = writer.flush(); !r) return fail(r.error());
  if (::fsync(fd.fd) != 0) return fail(os_error(errno));
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error(err));
  }
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error(err));
  }
  // Make the rename itself durable: sync the folder that holds the target.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace detail

std::expected<void, FileError> write_atomically(const std::filesystem::path& target, std::string_view bytes) {
  return detail::write_atomically_raw(target, [&](BufferedWriter& w) {
    (void)w.write(bytes);
    return true;  // a write failure is kept in the writer and reported by the caller
  });
}

}  // namespace tolvane::data::io

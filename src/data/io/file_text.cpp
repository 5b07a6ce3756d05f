#include "data/io/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "data/huge_pages.hpp"

namespace tolvane::data::io {

std::expected<std::string, std::error_code> read_file_text(int fd, uint64_t size) {
  std::string text;
  if (size > text.max_size()) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  int failure = 0;
  text.resize_and_overwrite(static_cast<size_t>(size), [&](char* data, size_t n) {
    advise_huge_pages(data, n);
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd, data + done, n - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure = errno;
        break;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  });
  if (failure) return std::unexpected(std::error_code(failure, std::system_category()));
  return text;
}

std::expected<std::string, std::error_code> read_file_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st{};
  std::expected<std::string, std::error_code> text = std::unexpected(std::error_code{});
  if (::fstat(fd, &st) != 0) {
    text = std::unexpected(std::error_code(errno, std::system_category()));
  } else {
    const auto size = static_cast<uint64_t>(st.st_size);
    text = read_file_text(fd, size);
    if (text && text->size() != size) text = std::unexpected(std::make_error_code(std::errc::io_error));
  }
  ::close(fd);
  return text;
}

}  // namespace tolvane::data::io

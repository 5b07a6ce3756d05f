// Every file the program writes for the user goes through here, so a reader of
// the target sees the old content whole or the new content whole, never a
// partial file: the bytes go to a fresh sibling ".{name}.{pid}.{counter}.tmp",
// are flushed to disk, and the sibling is renamed over the target. On any
// failure the sibling is removed and the target is untouched. A file that is
// replaced keeps its permissions (and its owner where the process may set
// it); a symbolic link at the target stays, and the file it names gets the
// new content. A target name near the 255-byte limit gets a shortened
// temporary name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace tolvane::data::io {

// An error of a file step: the system's error code and the text shown.
struct FileError {
  std::error_code code;
  std::string message;
};

// Buffered writer over the temporary file (8 KiB buffer; a block of 8 KiB or
// more goes to the file directly when the buffer is empty). After the first
// failure every call fails with the same error.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  std::expected<void, FileError> write(std::string_view bytes);
  std::expected<void, FileError> put(char c) { return write(std::string_view(&c, 1)); }
  std::expected<void, FileError> flush();
  const std::optional<FileError>& failure() const { return failed_; }

 private:
  std::expected<void, FileError> write_fd(const char* data, size_t n);

  int fd_;
  char buf_[8192];
  size_t used_ = 0;
  std::optional<FileError> failed_;
};

// The temporary sibling of a target; nothing is created. Fails with
// "{path} is not a file path" when the path names no file.
std::expected<std::filesystem::path, FileError> temp_sibling_path(const std::filesystem::path& target);

std::expected<void, FileError> write_atomically(const std::filesystem::path& target,
                                                std::string_view bytes);

// Streaming form: `step` fills the writer. A step that fails leaves no file
// behind and its own error is handed back unchanged; one that throws leaves
// no file behind either, and its exception goes on to the caller.
template <class E>
using AtomicResult = std::expected<void, std::variant<FileError, E>>;

namespace detail {
// Returns the file error, or success; `step` returns false when it failed.
std::expected<void, FileError> write_atomically_raw(const std::filesystem::path& target,
                                                    const std::function<bool(BufferedWriter&)>& step);
// The same over the open temporary file itself: `step` returns false when it
// failed with its own error, or the file error that stopped it.
std::expected<void, FileError> write_atomically_fd_raw(
    const std::filesystem::path& target, const std::function<std::expected<bool, FileError>(int)>& step);
}  // namespace detail

// Writes all of `bytes` at `offset` of `fd` (for random-access steps).
std::expected<void, FileError> write_at(int fd, uint64_t offset, std::span<const uint8_t> bytes);

template <class E, class Step>
AtomicResult<E> write_atomically_with(const std::filesystem::path& target, Step&& step) {
  std::optional<E> step_error;
  auto r = detail::write_atomically_raw(target, [&](BufferedWriter& w) {
    std::expected<void, E> s = step(w);
    if (!s) {
      step_error.emplace(std::move(s.error()));
      return false;
    }
    return true;
  });
  if (step_error) return std::unexpected(std::variant<FileError, E>(std::in_place_index<1>, std::move(*step_error)));
  if (!r) return std::unexpected(std::variant<FileError, E>(std::in_place_index<0>, std::move(r.error())));
  return {};
}

// Random-access form, for formats whose headers are filled in after their
// data: `step` gets the open temporary file (read-write, empty) and writes
// where it needs to, e.g. with `write_at`. Same naming, permissions, link
// handling and cleanup as the streaming form.
template <class E, class Step>
AtomicResult<E> write_atomically_at(const std::filesystem::path& target, Step&& step) {
  std::optional<E> step_error;
  auto r = detail::write_atomically_fd_raw(target, [&](int fd) -> std::expected<bool, FileError> {
    std::expected<void, E> s = step(fd);
    if (!s) {
      step_error.emplace(std::move(s.error()));
      return false;
    }
    return true;
  });
  if (step_error) return std::unexpected(std::variant<FileError, E>(std::in_place_index<1>, std::move(*step_error)));
  if (!r) return std::unexpected(std::variant<FileError, E>(std::in_place_index<0>, std::move(r.error())));
  return {};
}

}  // namespace tolvane::data::io

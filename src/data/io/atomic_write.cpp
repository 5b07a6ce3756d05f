#include "data/io/atomic_write.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tolvane::data::io {
namespace {

std::atomic<uint64_t> g_temp_counter{0};

// The longest file name the file systems the program writes to accept.
constexpr size_t kNameMax = 255;
// Links followed before a chain counts as a loop (as the system's own limit).
constexpr int kMaxLinks = 40;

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

// The file a write lands in. A symbolic link at the target stays a link: the
// new content goes to the file it names (which need not exist yet).
std::expected<std::filesystem::path, FileError> follow_links(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (hops == kMaxLinks) return std::unexpected(os_error(ELOOP));
    std::error_code ec;
    std::filesystem::path link = std::filesystem::read_symlink(p, ec);
    if (ec) return std::unexpected(FileError{ec, ec.message()});
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
}

// Gives the new file the permissions and owner of the one it replaces, so a
// private file stays private. Changing the owner needs rights the program may
// lack; then the group alone is tried, and failing that the file is the
// writer's own, as any new file is.
void keep_mode_and_owner(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  (void)::fchmod(fd, old.st_mode & 07777);  // after the owner: a change of owner clears set-id bits
}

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
  std::string suffix = fmt::format(".{}.{}.tmp", ::getpid(), n);
  std::string base = name.string();
  // A name near the limit is cut (at a character start) so that the
  // temporary name is legal too; the process id and counter keep it unique.
  const size_t room = kNameMax - 1 - suffix.size();
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string temp = "." + base + suffix;
  std::filesystem::path out = target;
  out.replace_filename(temp);
  return out;
}

namespace detail {

std::expected<void, FileError> write_atomically_fd_raw(
    const std::filesystem::path& given, const std::function<std::expected<bool, FileError>(int)>& step) {
  if (auto checked = temp_sibling_path(given); !checked) return std::unexpected(checked.error());
  auto target = follow_links(given);
  if (!target) return std::unexpected(target.error());
  auto temp = temp_sibling_path(*target);
  if (!temp) return std::unexpected(temp.error());
  struct stat old {};
  const bool replaces = ::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode);
  Fd fd;
  do {
    fd.fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd.fd < 0 && errno == EINTR);
  if (fd.fd < 0) return std::unexpected(os_error(errno));
  if (replaces) keep_mode_and_owner(fd.fd, old);

  auto fail = [&](std::optional<FileError> err) -> std::expected<void, FileError> {
    ::close(fd.release());
    ::unlink(temp->c_str());
    if (err) return std::unexpected(std::move(*err));
    return {};
  };

  std::expected<bool, FileError> stepped = false;
  try {
    stepped = step(fd.fd);
  } catch (...) {
    // The step's own failure goes on to its caller; the temporary file does not stay.
    ::close(fd.release());
    ::unlink(temp->c_str());
    throw;
  }
  if (!stepped) return fail(stepped.error());
  if (!*stepped) return fail(std::nullopt);
  if (::fsync(fd.fd) != 0) return fail(os_error(errno));
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error(err));
  }
  if (::rename(temp->c_str(), target->c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error(err));
  }
  // Make the rename itself durable: sync the folder that holds the target.
  std::filesystem::path dir = target->parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, FileError> write_atomically_raw(const std::filesystem::path& given,
                                                    const std::function<bool(BufferedWriter&)>& step) {
  return write_atomically_fd_raw(given, [&](int fd) -> std::expected<bool, FileError> {
    BufferedWriter writer(fd);
    if (!step(writer)) {
      (void)writer.flush();  // a last attempt; its result does not matter
      return false;
    }
    if (writer.failure()) return std::unexpected(*writer.failure());
    if (auto r = writer.flush(); !r) return std::unexpected(r.error());
    return true;
  });
}

}  // namespace detail

std::expected<void, FileError> write_at(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, FileError> write_atomically(const std::filesystem::path& target, std::string_view bytes) {
  return detail::write_atomically_raw(target, [&](BufferedWriter& w) {
    (void)w.write(bytes);
    return true;  // a write failure is kept in the writer and reported by the caller
  });
}

}  // namespace tolvane::data::io

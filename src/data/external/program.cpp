#include "data/external/program.hpp"
#include "data/paths/user_folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"

extern char** environ;

namespace tolvane::data::ext_program {
namespace {

namespace fs = std::filesystem;

DataError os_error(int err) { return DataError::from_io(IoError::from_os(err)); }
DataError other(std::string text) { return DataError::from_io(IoError::with_message(std::errc::io_error, std::move(text))); }

struct WalkState {
  int entries_left = 4096;
  uint64_t bytes = 0;
};

std::expected<bool, DataError> walk(const fs::path& folder, int depth, WalkState& st, uint64_t max_bytes) {
  if (depth > 16) return std::unexpected(other("temporary workspace is nested too deeply"));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (depth > 0 && ec == std::errc::no_such_file_or_directory) return false;
    return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
    if (st.entries_left == 0) return std::unexpected(other("too many files in temporary workspace"));
    --st.entries_left;
    struct stat s {};
    if (::lstat(it->path().c_str(), &s) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(os_error(errno));
    }
    if (S_ISLNK(s.st_mode)) continue;
    if (S_ISDIR(s.st_mode)) {
      auto r = walk(it->path(), depth + 1, st, max_bytes);
      if (!r) return r;
      if (*r) return true;
    } else if (S_ISREG(s.st_mode)) {
      uint64_t add = static_cast<uint64_t>(s.st_size);
      st.bytes = st.bytes > UINT64_MAX - add ? UINT64_MAX : st.bytes + add;
      if (st.bytes > max_bytes) return true;
    }
  }
  return false;
}

// Reads a pipe to its end on its own thread; the bytes live as long as
// either the thread or the runner holds them.
struct Drain {
  struct Bytes {
    std::string text;
  };
  std::shared_ptr<Bytes> bytes = std::make_shared<Bytes>();
  std::thread thread;
  explicit Drain(int fd) {
    thread = std::thread([fd, b = bytes] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        b->text.append(buf, static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }
};

}  // namespace

std::optional<fs::path> find(const char* env_variable, std::string_view name) {
  std::vector<fs::path> folders;
  if (const char* v = std::getenv(env_variable); v && *v) folders.emplace_back(v);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      size_t colon = rest.find(':');
      folders.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& folder : folders) {
    if (!folder.is_absolute()) continue;
    fs::path candidate = folder / std::string(name);
    std::error_code ec;
    auto st = fs::status(candidate, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::expected<bool, DataError> check_workspace(const fs::path& folder, uint64_t max_bytes) {
  WalkState st;
  return walk(folder, 0, st, max_bytes);
}

std::expected<ProgramOutput, DataError> run(const fs::path& program, const std::vector<std::string>& args,
                                            std::chrono::seconds limit, std::string_view label,
                                            const std::optional<WorkspaceLimit>& workspace) {
  auto exceeded = [&]() -> std::expected<void, DataError> {
    if (!workspace) return {};
    auto r = check_workspace(workspace->folder, workspace->max_bytes);
    if (!r) return std::unexpected(r.error());
    if (*r)
      return std::unexpected(other(fmt::format("{}: temporary workspace exceeds its {}-byte limit; conversion stopped",
                                               label, workspace->max_bytes)));
    return {};
  };
  if (auto w = exceeded(); !w) return std::unexpected(w.error());

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (workspace && (kv.starts_with("CPL_TMPDIR=") || kv.starts_with("TMPDIR=") || kv.starts_with("TMP=") ||
                      kv.starts_with("TEMP=")))
      continue;
    env_store.emplace_back(kv);
  }
  if (workspace)
    for (const char* name : {"CPL_TMPDIR", "TMPDIR", "TMP", "TEMP"})
      env_store.push_back(std::string(name) + "=" + workspace->folder.string());
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  std::vector<std::string> argv_store{program_text};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    return std::unexpected(os_error(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]), ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]), ::close(err_pipe[0]);
    return std::unexpected(os_error(rc));
  }
  auto out = std::make_unique<Drain>(out_pipe[0]);
  auto err = std::make_unique<Drain>(err_pipe[0]);
  auto kill_and_wait = [&](DataError e) -> std::expected<ProgramOutput, DataError> {
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A grandchild may still hold the pipes: the readers finish on their own.
    out->thread.detach();
    err->thread.detach();
    return std::unexpected(std::move(e));
  };
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    if (auto w = exceeded(); !w) return kill_and_wait(w.error());
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return kill_and_wait(os_error(errno));
    if (std::chrono::steady_clock::now() - start > limit)
      return kill_and_wait(DataError::from_io(IoError::with_message(
          std::errc::timed_out, fmt::format("{} ran for more than {} minutes", label, limit.count() / 60))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (auto w = exceeded(); !w) {
    out->thread.detach();
    err->thread.detach();
    return std::unexpected(w.error());
  }
  out->thread.join();
  err->thread.join();
  ProgramOutput result;
  result.out = std::move(out->bytes->text);
  result.err = std::move(err->bytes->text);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

std::optional<fs::path> cache_folder(const char* env_variable, std::string_view sub_folder) {
  if (const char* v = std::getenv(env_variable); v && *v) return fs::path(v);
  if (auto folder = paths::user_folder(paths::FolderKind::Cache)) return *folder / std::string(sub_folder);
  return std::nullopt;
}

std::expected<SourceStamp, DataError> source_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  auto ns = [](const struct timespec& t) -> unsigned __int128 {
    if (t.tv_sec < 0) return 0;
    return static_cast<unsigned __int128>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
  };
  SourceStamp s{static_cast<uint64_t>(st.st_size), ns(st.st_mtim)};
  if (!S_ISDIR(st.st_mode)) return s;
  s.size = 0;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  int seen = 0;
  for (fs::directory_iterator end; it != end && seen < 100'000; it.increment(ec), ++seen) {
    if (ec) break;
    struct stat e {};
    if (::stat(it->path().c_str(), &e) != 0) break;
    uint64_t add = static_cast<uint64_t>(e.st_size);
    s.size = s.size > UINT64_MAX - add ? UINT64_MAX : s.size + add;
    s.modified = std::max(s.modified, ns(e.st_mtim));
  }
  return s;
}

std::string decimal(unsigned __int128 v) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  return out;
}

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void prune_cache(const fs::path& folder, const std::function<bool(std::string_view)>& name_test,
                 std::chrono::seconds max_age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  int seen = 0;
  for (fs::directory_iterator end; it != end && seen < 100'000; it.increment(ec), ++seen) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!csv::is_valid_utf8(name) || !name_test(name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    if (modified <= now && now - modified > max_age) fs::remove(it->path(), ec);
  }
}

void touch(const fs::path& path) {
  struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  (void)::utimensat(AT_FDCWD, path.c_str(), now, 0);
}

}  // namespace tolvane::data::ext_program

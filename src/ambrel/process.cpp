#include "ambrel/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace tolvane::ambrel {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Child {
  pid_t pid = -1;
  Fd out, err;
};

std::string os_text(int e) { return std::strerror(e); }

// Fork and exec with everything the child needs prepared beforehand, so that
// the child only makes system calls. An exec failure comes back through a
// close-on-exec pipe.
std::expected<Child, int> start(const ChildCommand& cmd) {
  std::string program = cmd.program.string();
  std::vector<std::string> arg_store{program};
  arg_store.insert(arg_store.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string folder = cmd.folder ? cmd.folder->string() : std::string();

  int out_pipe[2], err_pipe[2], report[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd report_r(report[0]), report_w(report[1]);
  const pid_t parent = ::getpid();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    auto fail = [&](int e) {
      (void)!::write(report_w.fd, &e, sizeof e);
      ::_exit(127);
    };
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::sigaction(SIGPIPE, &default_action, nullptr);
    int in = ::open("/dev/null", O_RDONLY);
    if (in < 0) fail(errno);
    if (::dup2(in, 0) < 0 || ::dup2(out_w.fd, 1) < 0 || ::dup2(err_w.fd, 2) < 0) fail(errno);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) fail(errno);
    ::execve(program.c_str(), argv.data(), environ);
    fail(errno);
  }
  // Both sides set the group so that a kill right after the start reaches it.
  ::setpgid(pid, pid);
  report_w.reset();
  out_w.reset();
  err_w.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_r.fd, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_errno);
  }
  Child c;
  c.pid = pid;
  c.out.fd = out_r.fd, out_r.fd = -1;
  c.err.fd = err_r.fd, err_r.fd = -1;
  return std::expected<Child, int>(std::move(c));
}

void read_some(Fd& fd, std::string& into, size_t cap) {
  char buf[65536];
  ssize_t n = ::read(fd.fd, buf, sizeof buf);
  if (n > 0) {
    size_t room = cap > into.size() ? cap - into.size() : 0;
    into.append(buf, std::min(room, static_cast<size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

enum class Ended { Done, TimedOut, WaitFailed };

// Reads both pipes while polling the child every 20 ms. Once the child has
// ended, whatever is left of its group is killed so that no helper holds the
// pipes open, and the rest of the output is read.
Ended wait_reading(Child& c, std::optional<unsigned> seconds, RunnerAnswer& answer, int& wait_errno) {
  const auto started = std::chrono::steady_clock::now();
  bool exited = false;
  std::optional<std::chrono::steady_clock::time_point> exited_at;
  while (true) {
    pollfd fds[2];
    int count = 0;
    if (c.out.fd >= 0) fds[count++] = pollfd{c.out.fd, POLLIN, 0};
    if (c.err.fd >= 0) fds[count++] = pollfd{c.err.fd, POLLIN, 0};
    if (count == 0 && exited) return Ended::Done;
    if (count > 0) {
      int r = ::poll(fds, static_cast<nfds_t>(count), 20);
      if (r > 0) {
        for (int i = 0; i < count; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          if (fds[i].fd == c.out.fd) read_some(c.out, answer.out, kMaxStdout);
          else read_some(c.err, answer.err, kMaxStderr);
        }
      }
    } else {
      ::usleep(20'000);
    }
    if (!exited) {
      // Look without reaping: while the ended runner is not reaped its
      // process id, and so its group's id, can't be taken by another process.
      siginfo_t info{};
      int w = ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (w == 0 && info.si_pid == c.pid) {
        exited = true;
        exited_at = std::chrono::steady_clock::now();
        ::kill(-c.pid, SIGKILL);
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        answer.exit_code = exit_code_of(status);
        continue;
      }
      if (w < 0 && errno != EINTR) {
        wait_errno = errno;
        kill_group_and_reap(c.pid);
        return Ended::WaitFailed;
      }
      if (seconds) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        if (elapsed.count() >= static_cast<long long>(*seconds)) {
          kill_group_and_reap(c.pid);
          return Ended::TimedOut;
        }
      }
    } else if (std::chrono::steady_clock::now() - *exited_at > std::chrono::seconds(2)) {
      // A helper that left the group still holds a pipe: stop reading.
      return Ended::Done;
    }
  }
}

}  // namespace

std::optional<RunnerAnswer> run_with_time_limit(const ChildCommand& command, unsigned seconds) {
  auto child = start(command);
  if (!child) return std::nullopt;
  RunnerAnswer answer;
  int wait_errno = 0;
  if (wait_reading(*child, seconds, answer, wait_errno) != Ended::Done) return std::nullopt;
  return answer;
}

std::expected<RunnerAnswer, std::string> run_to_end(const ChildCommand& command) {
  auto child = start(command);
  if (!child) return std::unexpected(os_text(child.error()));
  RunnerAnswer answer;
  int wait_errno = 0;
  if (wait_reading(*child, std::nullopt, answer, wait_errno) != Ended::Done)
    return std::unexpected(os_text(wait_errno));
  return answer;
}

}  // namespace tolvane::ambrel

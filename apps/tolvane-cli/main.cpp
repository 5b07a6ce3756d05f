// The process entry of tolvane-cli: names the main thread, keeps an alternate
// stack for reporting a fatal memory fault (a stack overflow among them), and
// runs the program under a last-resort guard whose catch gives exit code 101.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cli/program.hpp"
#include "keychain/keychain.hpp"

namespace {

// 20,480 bytes are what a handler needs here; the alternate stack is larger
// than the system minimum so the handler always has room.
constexpr size_t kAltStackBytes = 64 * 1024;

void on_fatal_fault(int sig) {
  static const char kMessage[] =
      "tolvane-cli: fatal: invalid memory access (the program may have run out of stack)\n";
  ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_fault_handler() {
  static std::vector<char> alt(kAltStackBytes);
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  if (sigaltstack(&ss, nullptr) != 0) return;
  struct sigaction sa{};
  sa.sa_handler = on_fatal_fault;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  install_fault_handler();
  // A closed pipe on standard output must not end the process; writes there
  // are allowed to fail silently.
  signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    tolvane::engine::cli::Streams io{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
    // The system credential store, opened only if a command needs a secret.
    int code = tolvane::engine::cli::main(args, io, std::make_shared<tolvane::keychain::Keychain>());
    std::cout.flush();
    std::cerr.flush();
    return code;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "tolvane-cli: internal error: " << e.what() << '\n';
  } catch (...) {
    std::cout.flush();
    std::cerr << "tolvane-cli: internal error\n";
  }
  std::cerr.flush();
  return 101;
}

// Runs the built tolvane-cli as a child process for end-to-end tests: its
// standard output and error go to files in a scratch folder and come back as
// texts with the exit code (128 + signal when it was killed).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::engine::testing {

struct Outcome {
  std::string out, err;
  int code = -1;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// What a shell command (a reference tool such as ogrinfo) prints on its
// standard output; empty when it cannot be started.
inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// `scratch` must exist; the program runs in `cwd` when one is given.
inline Outcome run_cli(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                       const std::filesystem::path* cwd = nullptr) {
  static const std::string bin = TOLVANE_BINARY_DIR "/apps/tolvane-cli/tolvane-cli";
  auto out_path = scratch / "stdout", err_path = scratch / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    if (cwd && chdir(cwd->c_str()) != 0) _exit(126);
    setenv("TOLVANE_WORLDVIEW", "default", 1);
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

}  // namespace tolvane::engine::testing

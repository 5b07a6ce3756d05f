// Test helper: writes bytes to a temporary file and runs an independent tool on it.
#pragma once

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace tolvane::render::testing {

// The process id keeps test runs that share the temporary folder (parallel
// ctest, several checkouts) off each other's files.
inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "tolvane_render_" + std::to_string(::getpid()) + "_" + name;
}

template <class Bytes>
inline std::string write_temp(const std::string& name, const Bytes& bytes) {
  const std::string p = temp_path(name);
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

struct RunResult {
  int status = -1;
  std::string output;
};

inline RunResult run(const std::string& command) {
  RunResult r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.output.append(buf.data(), n);
  r.status = pclose(pipe);
  return r;
}

}  // namespace tolvane::render::testing

// Small helpers shared by the fuzz targets: the input as text, an input cut
// in two, and a per-process scratch file for readers that take a path.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Before and after the first NUL byte; no second part when there is none.
inline std::pair<std::string_view, std::optional<std::string_view>> split_at_nul(std::string_view bytes) {
  size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) return {bytes, std::nullopt};
  return {bytes.substr(0, nul), bytes.substr(nul + 1)};
}

// A 4-byte little-endian length, then that many bytes (at most what is
// there), then the rest: two files of a set in one input.
inline std::pair<std::string_view, std::string_view> split_with_length(std::string_view bytes) {
  if (bytes.size() < 4) return {bytes, {}};
  uint32_t n = 0;
  std::memcpy(&n, bytes.data(), 4);
  bytes.remove_prefix(4);
  size_t first = std::min<size_t>(n, bytes.size());
  return {bytes.substr(0, first), bytes.substr(first)};
}

// /tmp/tolvane-fuzz-<pid><suffix>, written with the bytes and removed when
// the object goes; the same name is reused input after input.
class ScratchFile {
 public:
  ScratchFile(std::string_view bytes, std::string_view suffix) {
    path_ = "/tmp/tolvane-fuzz-" + std::to_string(::getpid()) + std::string(suffix);
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    if (std::fclose(f) != 0) std::abort();
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fuzz

// A whole file read into memory in one buffer. The buffer is not zeroed
// before the read, and a large one is on huge pages, so a 100 MB file costs
// a few dozen page faults instead of some 25,000.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolvane::data::io {

// Up to `size` bytes from the start of an open file, fewer when it ends
// sooner (the file may have shrunk since its size was taken).
std::expected<std::string, std::error_code> read_file_text(int fd, uint64_t size);

// The whole file as its size says when opened; a file that shrinks while it
// is read fails with an I/O error rather than reading as a shorter one.
std::expected<std::string, std::error_code> read_file_text(const std::filesystem::path& path);

}  // namespace tolvane::data::io

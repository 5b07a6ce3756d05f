#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "data/io/file_text.hpp"

namespace tolvane::data::io {
namespace io_file_text_test {

namespace fs = std::filesystem;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("tolvane-file-text-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// Lines of a CSV of river gauges with non-ASCII names, repeated to `bytes`.
std::string gauge_text(size_t bytes) {
  const std::string row = "1042,Ångermanälven vid Sollefteå,17.2667,63.1667,\"LINESTRING (17.26 63.16, 17.31 63.2)\"\n";
  std::string out;
  while (out.size() < bytes) out += row;
  out.resize(bytes);
  return out;
}

TEST(FileText, ReadsWholeFilesOfEverySizeByteForByte) {
  Folder dir;
  // Empty, one byte, under and over one huge page, and a size that leaves a
  // tail past the last whole huge page.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{1} << 21, (size_t{9} << 20) + 12345}) {
    const fs::path p = dir.path / ("gauges-" + std::to_string(size) + ".csv");
    const std::string want = gauge_text(size);
    std::ofstream(p, std::ios::binary) << want;
    auto got = read_file_text(p);
    ASSERT_TRUE(got) << size << ": " << got.error().message();
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == want) << size;
  }
}

TEST(FileText, AskingPastTheEndGivesTheBytesThereWithoutPadding) {
  Folder dir;
  const fs::path p = dir.path / "gauges.csv";
  const std::string want = gauge_text(5000);
  std::ofstream(p, std::ios::binary) << want;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Asked for more than is there (the file shrank after its size was taken):
  // the bytes that are there, no padding.
  auto got = read_file_text(fd, 8000);
  ::close(fd);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want);
}

TEST(FileText, MissingFilesAndFoldersFail) {
  Folder dir;
  auto missing = read_file_text(dir.path / "no-such.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(read_file_text(dir.path));
}

}  // namespace io_file_text_test
}  // namespace tolvane::data::io

// The machine's memory is asked of the system once, however many threads ask
// first, and agrees with what the kernel reports in /proc/meminfo.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "data/system/memory.hpp"

using namespace tolvane::data;

TEST(SystemMemory, AskedOnceAndAsTheKernelSaysIt) {
  std::vector<std::optional<uint64_t>> seen(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = system::total_physical_memory(); });
  }
  EXPECT_EQ(system::memory_queries(), 1u);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  ASSERT_TRUE(seen[0]);
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (in >> key && key != "MemTotal:") in.ignore(1 << 10, '\n');
  ASSERT_TRUE(in >> kib);
  EXPECT_NEAR(double(*seen[0]), double(kib) * 1024, 65536.0);
  system::total_physical_memory();
  EXPECT_EQ(system::memory_queries(), 1u);
}

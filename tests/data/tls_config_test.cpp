// The shared TLS settings: always verifying, no client certificate, server
// name indication on, and one certificate store found once for every thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "data/net/tls.hpp"

using tolvane::data::net::tls_config;

TEST(TlsConfig, OneStoreForEveryCaller) {
  const auto first = tls_config();
  EXPECT_TRUE(first.verify_certificates);
  EXPECT_TRUE(first.server_name_indication);
  EXPECT_FALSE(first.client_certificate);
  ASSERT_TRUE(first.store);
  if (first.store->bundle_file) {
    EXPECT_TRUE(std::filesystem::is_regular_file(*first.store->bundle_file));
  }
  if (first.store->folder) {
    EXPECT_TRUE(std::filesystem::is_directory(*first.store->folder));
  }
  // The fetcher threads ask all at once: they all see the same store.
  std::vector<const void*> seen(32);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = tls_config().store.get(); });
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, first.store.get());
}

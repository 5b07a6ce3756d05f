// The shared on-disk cache of Shapefile record indexes. Every running
// instance uses the same folder at once: a root lock file serialises changes
// to the folder, and each entry's one-byte lease file tells its state ("B"
// building, "T" temporary, "C" complete) and, through its advisory lock, who
// uses it (shared by readers, exclusive by a builder or a sweep). Anything in
// the cache may be deleted while idle; a missing entry is only rebuilt.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::map::disk_cache {

struct CacheError {
  std::string text;
};

// An open file descriptor that closes (and so unlocks) with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

struct CacheRoot {
  std::filesystem::path folder;
  Fd lock;  // held exclusively while the root is owned
};

class CacheLease {
 public:
  CacheLease() = default;
  CacheLease(Fd lease, std::filesystem::path index, uint64_t budget, bool temporary, bool committed);
  ~CacheLease() { release(); }
  CacheLease(CacheLease&&) noexcept = default;
  CacheLease& operator=(CacheLease&&) noexcept = default;

  const std::filesystem::path& index_path() const { return index_; }
  bool temporary() const { return temporary_; }
  bool committed() const { return committed_; }
  // Publishes a finished build: complete, or temporary when over the budget.
  std::expected<void, CacheError> commit();
  // Lets go; an index that was not published complete leaves with its user.
  void release();

 private:
  Fd lease_;
  std::filesystem::path index_;
  uint64_t budget_ = 0;
  bool temporary_ = false;
  bool committed_ = false;
};

std::filesystem::path cache_folder();
std::filesystem::path fallback_folder();
uint64_t cache_budget();
uint64_t age_limit_seconds();

bool is_entry_name(std::string_view name);
bool is_valid_key(std::string_view key);

std::expected<CacheRoot, CacheError> lock_root(const std::filesystem::path& folder);
std::expected<Fd, CacheError> open_lease(const std::filesystem::path& path, bool create);

struct Hit {
  CacheLease lease;
};
// A complete index pinned by a shared lease, none on a miss.
std::expected<std::optional<CacheLease>, CacheError> open_cached(const std::filesystem::path& folder,
                                                                 std::string_view key, uint64_t budget);
// A new empty index file to build into, at the final name or a work name.
std::expected<CacheLease, CacheError> acquire_build(const std::filesystem::path& folder, std::string_view key,
                                                    uint64_t budget);

struct SweepStats {
  uint64_t removed = 0, freed = 0, retained = 0, in_use = 0, in_use_bytes = 0;
};
// The caller holds the root lock.
std::expected<SweepStats, CacheError> sweep(const std::filesystem::path& folder, uint64_t budget,
                                            std::optional<std::string> spare);
enum class Removal { Removed, NotRemoved };

struct EmptySummary {
  std::vector<std::string> messages;
  uint64_t removed = 0, freed = 0, in_use = 0, in_use_bytes = 0, other_retained = 0, roots_swept = 0;
};
// Every idle entry of the roots removed (budget 0); entries in use stay.
EmptySummary empty_roots(const std::vector<std::filesystem::path>& roots);
// The cache folder and the fallback folder, once when they are the same.
EmptySummary empty_cache();
std::expected<Removal, CacheError> try_remove_entry(const std::filesystem::path& index);

}  // namespace tolvane::map::disk_cache

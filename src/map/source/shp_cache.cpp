#include "map/source/shp_cache.hpp"
#include "data/paths/user_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tolvane::map::disk_cache {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexPrefix = "tolv-index-v1-";
constexpr std::string_view kWorkPrefix = "tolv-index-work-v1-";
constexpr std::string_view kRootLock = ".tolvane-cache-v1.lock";

CacheError os_error(int err) { return CacheError{std::error_code(err, std::system_category()).message()}; }

fs::path lease_path_of(const fs::path& index) {
  fs::path p = index;
  p.replace_extension("lease");
  return p;
}

// An unsigned decimal with one optional leading "+"; none when not one.
std::optional<uint64_t> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

bool digits_fit(std::string_view s, int bits) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // Up to 128 bits: compare against the decimal length and value by long division.
  unsigned __int128 v = 0, limit = bits == 128 ? ~static_cast<unsigned __int128>(0)
                                                : ((static_cast<unsigned __int128>(1) << bits) - 1);
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned __int128 d = static_cast<unsigned>(c - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

void touch(int fd) {
  struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  (void)::futimens(fd, now);
}

int read_state(int fd) {
  char c = 0;
  if (::pread(fd, &c, 1, 0) != 1) return -1;
  return static_cast<unsigned char>(c);
}

bool write_state(int fd, char state) {
  if (::pwrite(fd, &state, 1, 0) != 1) return false;
  if (::ftruncate(fd, 1) != 0) return false;
  touch(fd);
  return true;
}

bool regular_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string work_name() {
  static std::atomic<uint64_t> counter{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return fmt::format("{}{}-{}-{}.sqlite", kWorkPrefix, ::getpid(), ns, counter++);
}

std::expected<std::pair<CacheLease, Fd>, CacheError> create_lease(const fs::path& index, bool temporary,
                                                                  uint64_t budget) {
  auto lease = open_lease(lease_path_of(index), true);
  if (!lease) return std::unexpected(lease.error());
  if (::flock(lease->get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(os_error(errno));
  if (!write_state(lease->get(), temporary ? 'T' : 'B')) return std::unexpected(os_error(errno));
  int fd = ::open(index.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error(errno));
  return std::make_pair(CacheLease(std::move(*lease), index, budget, temporary, false), Fd(fd));
}

std::mutex& needs_sweep_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& needs_sweep() {
  static std::set<std::string> roots;
  return roots;
}
void mark_needs_sweep(const fs::path& root, bool needs) {
  std::lock_guard lock(needs_sweep_mutex());
  if (needs)
    needs_sweep().insert(root.string());
  else
    needs_sweep().erase(root.string());
}
bool take_needs_sweep(const fs::path& root) {
  std::lock_guard lock(needs_sweep_mutex());
  return needs_sweep().erase(root.string()) > 0;
}

// Roots that were busy when an index was let go, swept later by one worker.
struct RetryQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::map<std::string, uint64_t> roots;
  bool started = false, failed = false;
};
RetryQueue& retry_queue() {
  static RetryQueue* q = new RetryQueue();  // lives until the process ends, like its worker
  return *q;
}

void queue_retry(const fs::path& root, uint64_t budget) {
  RetryQueue& q = retry_queue();
  std::lock_guard lock(q.mutex);
  if (q.failed) return;
  if (!q.started) {
    try {
      std::thread([&q] {
        pthread_setname_np(pthread_self(), "tolvane-cache-r");
        for (;;) {
          std::string root;
          uint64_t budget = 0;
          {
            std::unique_lock lock(q.mutex);
            q.wake.wait(lock, [&] { return !q.roots.empty(); });
            auto first = q.roots.begin();
            root = first->first;
            budget = first->second;
            q.roots.erase(first);
          }
          std::error_code ec;
          if (fs::is_directory(fs::symlink_status(root, ec)))
            if (auto locked = lock_root(root)) (void)sweep(root, budget, std::nullopt);
        }
      }).detach();
      q.started = true;
    } catch (...) {
      q.failed = true;
      return;
    }
  }
  auto it = q.roots.find(root.string());
  if (it != q.roots.end())
    it->second = std::min(it->second, budget);
  else if (q.roots.size() < 64)
    q.roots.emplace(root.string(), budget);
  else
    return;
  q.wake.notify_one();
}

}  // namespace

Fd::~Fd() { reset(); }
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

fs::path cache_folder() {
  if (const char* v = std::getenv("TOLVANE_SHP_CACHE"); v && *v) return fs::path(v);
  if (auto folder = data::paths::user_folder(data::paths::FolderKind::Cache)) return *folder / "shp-index";
  return fallback_folder();
}

fs::path fallback_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / "tolvane-shp-index";
}

uint64_t cache_budget() {
  auto n = env_number("TOLVANE_SHP_CACHE_MIB");
  if (!n) return 2048ull * 1048576;
  return std::clamp<uint64_t>(*n, 64, 65536) * 1048576;
}

uint64_t age_limit_seconds() {
  auto n = env_number("TOLVANE_SHP_CACHE_DAYS");
  uint64_t days = n ? std::clamp<uint64_t>(*n, 1, 3650) : 30;
  return days * 86400;
}

bool is_valid_key(std::string_view key) {
  if (key.size() != 33 || key[16] != '-') return false;
  for (size_t i = 0; i < 33; ++i) {
    if (i == 16) continue;
    char c = key[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool is_entry_name(std::string_view name) {
  if (!name.ends_with(".sqlite")) return false;
  std::string_view body = name.substr(0, name.size() - 7);
  if (body.starts_with(kWorkPrefix)) {
    body.remove_prefix(kWorkPrefix.size());
    size_t a = body.find('-');
    if (a == std::string_view::npos) return false;
    size_t b = body.find('-', a + 1);
    if (b == std::string_view::npos || body.find('-', b + 1) != std::string_view::npos) return false;
    std::string_view pid = body.substr(0, a), time = body.substr(a + 1, b - a - 1), count = body.substr(b + 1);
    if (!digits_fit(pid, 32) || !digits_fit(time, 128) || !digits_fit(count, 64)) return false;
    std::string_view p = pid[0] == '+' ? pid.substr(1) : pid;
    return p.find_first_not_of('0') != std::string_view::npos;
  }
  if (body.starts_with(kIndexPrefix)) return is_valid_key(body.substr(kIndexPrefix.size()));
  return false;
}

std::expected<Fd, CacheError> open_lease(const fs::path& path, bool create) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
    return std::unexpected(CacheError{"cache lease is not a regular file"});
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return std::unexpected(os_error(errno));
  Fd out(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(CacheError{"cache lease is not a regular file"});
  return out;
}

std::expected<CacheRoot, CacheError> lock_root(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto status = fs::status(folder, ec);
  if (ec) return std::unexpected(CacheError{ec.message()});
  if (!fs::is_directory(status)) return std::unexpected(CacheError{"cache root is not a directory"});
  auto lock = open_lease(folder / kRootLock, true);
  if (!lock) return std::unexpected(lock.error());
  while (::flock(lock->get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(os_error(errno));
  return CacheRoot{folder, std::move(*lock)};
}

std::expected<std::optional<CacheLease>, CacheError> open_cached(const fs::path& folder, std::string_view key,
                                                                 uint64_t budget) {
  auto root = lock_root(folder);
  if (!root) return std::unexpected(root.error());
  if (!is_valid_key(key)) return std::unexpected(CacheError{"invalid cache key"});
  fs::path index = folder / fmt::format("{}{}.sqlite", kIndexPrefix, key);
  if (!regular_no_follow(index)) return std::optional<CacheLease>{};
  auto lease = open_lease(lease_path_of(index), true);
  if (!lease) return std::unexpected(lease.error());
  if (::flock(lease->get(), LOCK_SH | LOCK_NB) != 0) return std::optional<CacheLease>{};
  if (read_state(lease->get()) != 'C') return std::optional<CacheLease>{};
  touch(lease->get());
  return std::optional<CacheLease>(CacheLease(std::move(*lease), index, budget, false, true));
}

std::expected<CacheLease, CacheError> acquire_build(const fs::path& folder, std::string_view key, uint64_t budget) {
  auto root = lock_root(folder);
  if (!root) return std::unexpected(root.error());
  if (!is_valid_key(key)) return std::unexpected(CacheError{"invalid cache key"});
  fs::path index = folder / fmt::format("{}{}.sqlite", kIndexPrefix, key);
  bool final_name = false;
  {
    auto lease = open_lease(lease_path_of(index), true);
    if (!lease) {
      (void)sweep(folder, budget, std::nullopt);
      return std::unexpected(lease.error());
    }
    if (::flock(lease->get(), LOCK_EX | LOCK_NB) == 0) {
      int state = read_state(lease->get());
      struct stat st {};
      if (::stat(index.c_str(), &st) != 0) {
        final_name = true;
      } else if ((state == 'B' || state == 'C' || state == 'T') && regular_no_follow(index) &&
                 ::unlink(index.c_str()) == 0) {
        final_name = true;
      }
    }
  }
  auto made = final_name ? create_lease(index, false, budget) : create_lease(folder / work_name(), true, budget);
  if (!made) {
    (void)sweep(folder, budget, std::nullopt);
    return std::unexpected(made.error());
  }
  return std::move(made->first);
}

CacheLease::CacheLease(Fd lease, fs::path index, uint64_t budget, bool temporary, bool committed)
    : lease_(std::move(lease)), index_(std::move(index)), budget_(budget), temporary_(temporary),
      committed_(committed) {}

std::expected<void, CacheError> CacheLease::commit() {
  std::error_code ec;
  if (!temporary_) {
    uint64_t size = fs::file_size(index_, ec);
    if (ec) return std::unexpected(CacheError{ec.message()});
    if (size > budget_) temporary_ = true;
  }
  fs::path folder = index_.parent_path();
  if (folder.empty()) return std::unexpected(CacheError{"missing cache directory"});
  {
    auto root = lock_root(folder);
    if (!root) return std::unexpected(root.error());
    if (!temporary_) {
      int fd = ::open(index_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return std::unexpected(os_error(errno));
      int r = ::fsync(fd);
      int err = errno;
      ::close(fd);
      if (r != 0) return std::unexpected(os_error(err));
    }
    if (!lease_) return std::unexpected(CacheError{"missing cache lease"});
    if (!write_state(lease_.get(), temporary_ ? 'T' : 'C')) return std::unexpected(os_error(errno));
    if (!temporary_ && ::fsync(lease_.get()) != 0) return std::unexpected(os_error(errno));
    while (::flock(lease_.get(), LOCK_SH) != 0)
      if (errno != EINTR) return std::unexpected(os_error(errno));
    committed_ = true;
  }
  if (auto root = lock_root(folder)) {
    std::optional<std::string> spare;
    if (!temporary_) spare = index_.filename().string();
    (void)sweep(folder, budget_, spare);
  }
  return {};
}

void CacheLease::release() {
  if (!lease_ && index_.empty()) return;
  fs::path folder = index_.parent_path();
  const bool keep = committed_ && !temporary_;
  if (lease_ && keep) touch(lease_.get());
  const bool committed = committed_;
  lease_.reset();
  if (!folder.empty()) {
    // Only when the root is free right now: letting go never waits.
    auto lock = open_lease(folder / kRootLock, true);
    if (lock && ::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) {
      if (!keep) (void)try_remove_entry(index_);
      if (!committed || take_needs_sweep(folder)) (void)sweep(folder, budget_, std::nullopt);
    } else if (lock) {
      queue_retry(folder, budget_);
    }
  }
  index_.clear();
}

std::expected<Removal, CacheError> try_remove_entry(const fs::path& index) {
  if (!regular_no_follow(index)) return Removal::NotRemoved;
  fs::path lease_path = lease_path_of(index);
  if (!regular_no_follow(lease_path)) return std::unexpected(CacheError{"missing regular cache lease"});
  auto lease = open_lease(lease_path, false);
  if (!lease) return std::unexpected(lease.error());
  if (::flock(lease->get(), LOCK_EX | LOCK_NB) != 0) return Removal::NotRemoved;
  if (::unlink(index.c_str()) != 0) return std::unexpected(os_error(errno));
  lease->reset();
  (void)::unlink(lease_path.c_str());
  return Removal::Removed;
}

std::expected<SweepStats, CacheError> sweep(const fs::path& folder, uint64_t budget, std::optional<std::string> spare) {
  std::string family;
  if (spare && spare->starts_with(kIndexPrefix) && spare->size() >= kIndexPrefix.size() + 17)
    family = spare->substr(0, kIndexPrefix.size() + 17);
  const uint64_t limit = age_limit_seconds();
  SweepStats stats;
  for (;;) {
    stats.retained = stats.in_use = stats.in_use_bytes = 0;
    struct Candidate {
      int64_t used;
      std::string name;
      uint64_t size;
      bool operator<(const Candidate& o) const {
        return std::tie(used, name, size) < std::tie(o.used, o.name, o.size);
      }
    };
    std::vector<Candidate> candidates;
    uint64_t removed_this_pass = 0;
    std::error_code ec;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      const std::string name = p.filename().string();
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;  // removed since the listing (by this sweep, too)
        mark_needs_sweep(folder, true);
        return std::unexpected(os_error(errno));
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (p.extension() == ".lease") {
        fs::path index = p;
        index.replace_extension("sqlite");
        struct stat ist {};
        if (is_entry_name(index.filename().string()) && ::lstat(index.c_str(), &ist) != 0 && errno == ENOENT) {
          if (auto orphan = open_lease(p, true); orphan && ::flock(orphan->get(), LOCK_EX | LOCK_NB) == 0) {
            (void)::unlink(p.c_str());
          }
        }
        continue;
      }
      if (!is_entry_name(name)) continue;
      const auto size = static_cast<uint64_t>(st.st_size);
      auto lease = open_lease(lease_path_of(p), false);
      if (!lease) {
        stats.retained += size;
        continue;
      }
      if (::flock(lease->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) ++stats.in_use, stats.in_use_bytes += size;
        stats.retained += size;
        continue;
      }
      int state = read_state(lease->get());
      if (state != 'B' && state != 'C' && state != 'T') {
        stats.retained += size;
        continue;
      }
      bool doomed = state != 'C' || !name.starts_with(kIndexPrefix) ||
                    (!family.empty() && name.starts_with(family) && name != *spare);
      struct stat lst {};
      if (::fstat(lease->get(), &lst) != 0) return std::unexpected(os_error(errno));
      const int64_t used = lst.st_mtim.tv_sec;
      const bool expired = now > used && static_cast<uint64_t>(now - used) > limit;
      if (budget == 0 || doomed || expired) {
        if (::unlink(p.c_str()) == 0) {
          lease->reset();
          (void)::unlink(lease_path_of(p).c_str());
          ++stats.removed, ++removed_this_pass;
          stats.freed += size;
          continue;
        }
      }
      candidates.push_back(Candidate{used, name, size});
      if (candidates.size() > 256) {
        auto latest = std::max_element(candidates.begin(), candidates.end());
        candidates.erase(latest);
      }
      stats.retained += size;
    }
    if (ec) {
      mark_needs_sweep(folder, true);
      return std::unexpected(CacheError{ec.message()});
    }
    if (budget == 0 && removed_this_pass > 0) continue;
    if (stats.retained <= budget) break;
    std::sort(candidates.begin(), candidates.end());
    bool evicted = false;
    for (const auto& c : candidates) {
      if (stats.retained <= budget) break;
      auto r = try_remove_entry(folder / c.name);
      if (r && *r == Removal::Removed) {
        stats.retained = stats.retained > c.size ? stats.retained - c.size : 0;
        ++stats.removed;
        stats.freed += c.size;
        evicted = true;
      }
    }
    if (!(stats.retained > budget && evicted)) break;
  }
  mark_needs_sweep(folder, stats.retained > budget && stats.in_use_bytes > 0 && stats.retained - stats.in_use_bytes <= budget);
  return stats;
}

EmptySummary empty_roots(const std::vector<fs::path>& roots) {
  EmptySummary out;
  auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  for (const auto& root : roots) {
    std::error_code ec;
    auto status = fs::status(root, ec);
    if (status.type() == fs::file_type::not_found) continue;
    if (ec) {
      out.messages.push_back(fmt::format("{}: {}", root.string(), ec.message()));
      continue;
    }
    if (!fs::is_directory(status)) {
      out.messages.push_back(fmt::format("{}: not a folder", root.string()));
      continue;
    }
    auto locked = lock_root(root);
    if (!locked) {
      out.messages.push_back(fmt::format("{}: {}", root.string(), locked.error().text));
      continue;
    }
    auto stats = sweep(root, 0, std::nullopt);
    if (!stats) {
      out.messages.push_back(fmt::format("{}: {}", root.string(), stats.error().text));
      continue;
    }
    ++out.roots_swept;
    out.removed += stats->removed;
    out.freed = add(out.freed, stats->freed);
    out.in_use += stats->in_use;
    out.in_use_bytes = add(out.in_use_bytes, stats->in_use_bytes);
    out.other_retained =
        add(out.other_retained, stats->retained > stats->in_use_bytes ? stats->retained - stats->in_use_bytes : 0);
  }
  return out;
}

EmptySummary empty_cache() {
  fs::path cache = cache_folder(), fallback = fallback_folder();
  std::error_code e1, e2;
  fs::path a = fs::canonical(cache, e1), b = fs::canonical(fallback, e2);
  if (cache == fallback || (!e1 && !e2 && a == b)) return empty_roots({cache});
  return empty_roots({cache, fallback});
}

}  // namespace tolvane::map::disk_cache

#include "analysis/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "analysis/control.hpp"

namespace tolvane::analysis::parallel {

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned worker_count(uint64_t n, uint64_t threshold, uint64_t per_worker) {
  if (n < threshold) return 1;
  uint64_t workers = std::max<uint64_t>(1, std::min<uint64_t>({(n + 15) / 16, processors(), 16}));
  uint64_t allowance = 268435456;
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && size > 0)
    if (uint64_t sixteenth = uint64_t(pages) / 16 * uint64_t(size); sixteenth > 4294967311ull) allowance = sixteenth;
  allowance = std::min<uint64_t>(allowance, 4294967296ull);
  workers = std::min(workers, allowance / std::max<uint64_t>(per_worker, 1) + 1);
  return unsigned(std::max<uint64_t>(workers, 1));
}

std::optional<std::string> for_each_index(uint64_t count, unsigned threads,
                                          const std::function<std::optional<std::string>(uint64_t)>& body) {
  if (threads <= 1 || count < 2) {
    for (uint64_t i = 0; i < count; ++i)
      if (auto e = body(i)) return e;
    return std::nullopt;
  }
  auto ctl = control::current();
  std::mutex m;
  uint64_t first_failed = UINT64_MAX;
  std::optional<std::string> error;
  std::atomic<uint64_t> stop_at{UINT64_MAX};
  tbb::task_arena arena{static_cast<int>(threads)};
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count, 16), [&](const tbb::blocked_range<uint64_t>& r) {
      // Put the worker's own context back even when a body throws.
      struct Restore {
        std::shared_ptr<Control> previous;
        ~Restore() { control::swap_current(std::move(previous)); }
      } restore{control::swap_current(ctl)};
      for (uint64_t i = r.begin(); i != r.end(); ++i) {
        // Indices past a failure need not run; lower ones still do, so the
        // earliest error wins whatever the scheduling.
        if (i > stop_at.load(std::memory_order_relaxed)) break;
        if (auto e = body(i)) {
          std::lock_guard lock(m);
          if (i < first_failed) first_failed = i, error = std::move(e);
          uint64_t cur = stop_at.load();
          while (i < cur && !stop_at.compare_exchange_weak(cur, i)) {
          }
          break;
        }
      }
    });
  });
  return error;
}

}  // namespace tolvane::analysis::parallel

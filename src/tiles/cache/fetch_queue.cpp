#include "tiles/cache/fetch_queue.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "data/diagnostics/history.hpp"
#include "data/s3/resolve.hpp"
#include "data/web/fetch_gate.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/remote/agent.hpp"

namespace tolvane::tiles {
namespace {

struct Job {
  std::string address;
  std::string key;
  FetchCompletion completion;
  data::diagnostics::Capture capture;
  std::vector<uint16_t> quiet;
  FetchOrigin origin = FetchOrigin::Given;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::unordered_map<std::string, uint32_t> in_flight;
  size_t running = 0;
  std::atomic<bool> stopping{false};  // the process is ending: no job is started any more
};

std::mutex g_service_mutex;
std::shared_ptr<Fetcher> g_service;

void fetch_worker(Queue& q);

Queue* g_queue = nullptr;

// Runs at exit, before the HTTP and TLS libraries tear themselves down (they
// were set up before this was registered): a fetch started after that point
// would use their freed state and end the process with a crash. Fetches
// already running get a moment to finish.
void stop_fetchers_at_exit() {
  Queue& q = *g_queue;
  std::unique_lock lock(q.mutex);
  q.stopping = true;
  q.wake.wait_for(lock, std::chrono::seconds(2), [&] { return q.running == 0; });
}

Queue& queue() {
  static Queue* q = [] {
    // Set the HTTP library up here rather than in a worker, so that it never
    // happens while the process is ending, and its clean-up runs after ours.
    remote::fetcher_agent();
    auto* made = new Queue;  // lives as long as the detached threads
    g_queue = made;
    std::atexit(stop_fetchers_at_exit);
    for (size_t i = 0; i < kFetcherThreads; ++i) {
      try {
        std::thread t([made] { fetch_worker(*made); });
        std::string name = fmt::format("tolvane-tiles-{}", i);
        pthread_setname_np(t.native_handle(), name.c_str());
        t.detach();
      } catch (const std::system_error& e) {
        std::fprintf(stderr, "tolvane_tiles::cache::native: could not start a tile fetcher: %s\n", e.what());
      }
    }
    return made;
  }();
  return *q;
}

void fetch_worker(Queue& q) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(q.mutex);
      while (true) {
        auto it = q.jobs.end();
        for (auto j = q.jobs.rbegin(); j != q.jobs.rend() && !q.stopping; ++j) {
          auto f = q.in_flight.find(j->key);
          uint32_t now = f == q.in_flight.end() ? 0 : f->second;
          if (now < host_limit(j->key)) {
            it = std::prev(j.base());
            break;
          }
        }
        if (it != q.jobs.end()) {
          job = std::move(*it);
          q.jobs.erase(it);
          ++q.in_flight[job.key];
          ++q.running;
          break;
        }
        q.wake.wait(lock);
      }
    }
    data::diagnostics::CaptureScope scope(job.capture);
    std::expected<remote::Bytes, std::string> answer;
    try {
      auto got = job.origin == FetchOrigin::LocalRead ? remote::read_local(job.address)
                 : job.origin == FetchOrigin::FromWeb
                     ? remote::fetch(*remote::guarded_fetcher_agent(), job.address, false, job.quiet)
                     : remote::fetch(*remote::fetcher_agent(), job.address, false, job.quiet);
      if (got) answer = std::move(*got);
      else answer = std::unexpected(std::move(got.error().message));
    } catch (const std::exception& e) {
      answer = std::unexpected(fmt::format("the fetch failed unexpectedly: {}", e.what()));
    }
    {
      std::lock_guard lock(q.mutex);
      auto f = q.in_flight.find(job.key);
      if (f != q.in_flight.end()) {
        if (f->second <= 1) q.in_flight.erase(f);
        else --f->second;
      }
    }
    q.wake.notify_all();
    // Once the process is ending, the completion could reach what exit tears down.
    if (!q.stopping) job.completion(std::move(answer));
    {
      std::lock_guard lock(q.mutex);
      --q.running;
    }
    q.wake.notify_all();
  }
}

std::atomic<uint32_t> g_probes{0};

}  // namespace

void install_fetcher_service(std::shared_ptr<Fetcher> fetcher) {
  std::lock_guard lock(g_service_mutex);
  g_service = std::move(fetcher);
}

std::string host_key(std::string_view address) {
  if (address.starts_with("mbtiles:") || address.starts_with("local-file:")) return {};
  return web_host_key(address);
}

std::string web_host_key(std::string_view address) {
  auto saved_target = [](std::string_view a) -> std::optional<std::string> {
    auto target = data::s3::saved_address_target(a);
    if (target && *target) return std::move(**target);
    return std::nullopt;
  };
  std::optional<std::string> target = saved_target(address);
  if (size_t at = address.find('@'); !target && at != std::string_view::npos)
    target = saved_target(address.substr(at + 1));
  if (target) address = *target;
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view a = address.substr(sep + 3);
  a = a.substr(0, a.find_first_of("/?#"));
  if (size_t at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  std::string key(a);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return key;
}

uint32_t host_limit(std::string_view key) {
  if (key.empty()) return 32;
  std::string_view host = key.substr(0, key.find(':'));
  if (host == kOsmTileHost) return 8;
  if (host.size() > kOsmTileHost.size() && host.ends_with(kOsmTileHost) &&
      host[host.size() - kOsmTileHost.size() - 1] == '.')
    return 8;
  return 16;
}

void submit_fetch(std::string address, FetchCompletion completion, std::vector<uint16_t> quiet_statuses,
                  FetchOrigin origin) {
  std::shared_ptr<Fetcher> service;
  {
    std::lock_guard lock(g_service_mutex);
    service = g_service;
  }
  if (service && origin == FetchOrigin::Given)
    return service->submit(std::move(address), std::move(completion), std::move(quiet_statuses));
  fetch_queue::push(std::move(address), std::move(completion), std::move(quiet_statuses), origin);
}

namespace fetch_queue {

void push(std::string address, FetchCompletion completion, std::vector<uint16_t> quiet_statuses, FetchOrigin origin) {
  Job job{std::move(address), {}, std::move(completion), data::diagnostics::current_capture(), std::move(quiet_statuses),
          origin};
  job.key = host_key(job.address);
  Queue& q = queue();
  std::optional<Job> removed;
  {
    std::lock_guard lock(q.mutex);
    bool full = q.jobs.size() >= kMaxWaitingJobs;
    q.jobs.push_back(std::move(job));
    if (full) {
      removed = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
  }
  q.wake.notify_all();
  if (removed) removed->completion(std::unexpected(std::string(remote::kDropped)));
}

size_t waiting() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.jobs.size();
}

size_t running() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.running;
}

}  // namespace fetch_queue

namespace remote {

void probe_head_in_background(std::string address, HeadCompletion completion) {
  if (auto gate = data::web::check_fetch_address(address); !gate) return completion(std::unexpected(gate.error()));
  TileCache::add_pending();
  HeadCompletion wrapped = [completion = std::move(completion)](std::expected<HeadFacts, std::string> answer) {
    completion(std::move(answer));
    TileCache::fetch_done();
  };
  spawn_head_probe(std::move(address), std::move(wrapped));
}

void spawn_head_probe(std::string address, HeadCompletion completion) {
  if (g_probes.fetch_add(1) >= 8) {
    g_probes.fetch_sub(1);
    return completion(HeadFacts{});
  }
  data::diagnostics::Capture capture = data::diagnostics::current_capture();
  try {
    std::thread([address = std::move(address), completion, capture]() mutable {
      data::diagnostics::CaptureScope scope(capture);
      auto facts = fetch_head(*head_agent(), address);
      g_probes.fetch_sub(1);
      if (facts) completion(std::move(*facts));
      else completion(std::unexpected(std::move(facts.error().message)));
    }).detach();
  } catch (const std::system_error& e) {
    // Without a thread the probe is skipped, like a probe over the limit.
    g_probes.fetch_sub(1);
    completion(HeadFacts{});
  }
}

}  // namespace remote

}  // namespace tolvane::tiles

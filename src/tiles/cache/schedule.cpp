#include "tiles/cache/schedule.hpp"

#include "tiles/cache/fetch_queue.hpp"

namespace tolvane::tiles::schedule {

bool is_stale(const LastAsked& last_asked, const std::string& address, clock::Instant now) {
  auto asked = last_asked(address);
  if (!asked) return true;
  if (*asked > now) return false;
  return now - *asked > std::chrono::milliseconds(1500);
}

std::string host_key(std::string_view address) {
  if (address.starts_with("mbtiles:")) return {};
  // The queue's rule, without its up-front empty key for local reads.
  return web_host_key(address);
}

std::optional<WaitingFetch> Schedule::admit(WaitingFetch request, clock::Instant now, const LastAsked& last_asked,
                                            std::vector<WaitingFetch>& dropped) {
  uint32_t& count = in_flight[request.host_key];
  if (count < host_limit(request.host_key)) {
    ++count;
    return request;
  }
  waiting.push_back(std::move(request));
  if (waiting.size() > prune_threshold) {
    std::vector<WaitingFetch> kept;
    for (auto& w : waiting) {
      if (is_stale(last_asked, w.address, now)) dropped.push_back(std::move(w));
      else kept.push_back(std::move(w));
    }
    waiting = std::move(kept);
    prune_threshold = std::max<size_t>(2048, 2 * waiting.size());
  }
  return std::nullopt;
}

Schedule::Released Schedule::release(const std::string& key, clock::Instant now, const LastAsked& last_asked) {
  Released out;
  if (auto f = in_flight.find(key); f != in_flight.end()) {
    if (f->second <= 1) in_flight.erase(f);
    else --f->second;
  }
  uint32_t limit = host_limit(key);
  for (size_t i = waiting.size(); i-- > 0;) {
    if (auto f = in_flight.find(key); f != in_flight.end() && f->second >= limit) break;
    if (is_stale(last_asked, waiting[i].address, now)) {
      out.dropped.push_back(std::move(waiting[i]));
      waiting.erase(waiting.begin() + ptrdiff_t(i));
    } else if (waiting[i].host_key == key) {
      ++in_flight[key];
      out.start.push_back(std::move(waiting[i]));
      waiting.erase(waiting.begin() + ptrdiff_t(i));
    }
  }
  if (waiting.empty()) prune_threshold = 2048;
  return out;
}

Schedule& instance() {
  static Schedule* s = new Schedule;
  return *s;
}

}  // namespace tolvane::tiles::schedule

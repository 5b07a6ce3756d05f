#include "engine/cmd/zarr/access.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/zarr/slice.hpp"
#include "data/formats/zarr/store.hpp"
#include "data/text.hpp"
#include "engine/cmd/zarr/web.hpp"

namespace tolvane::engine::cmd::zarr {
namespace {

namespace dz = data::zarr;

constexpr size_t kFrames = 8;
constexpr uint64_t kMaxFile = 1'073'741'824;
constexpr uint64_t kMaxFiles = 4'294'967'296;

struct FrameCache {
  std::mutex mutex;
  std::deque<std::pair<std::string, Frame>> entries;  // oldest first
};

// Never destroyed: a read-ahead thread may still use it while the program ends.
FrameCache& frame_cache() {
  static FrameCache* c = new FrameCache;
  return *c;
}

struct BusySet {
  std::mutex mutex;
  std::set<std::string> keys;
};

BusySet& busy_set() {
  static BusySet* b = new BusySet;
  return *b;
}

std::string join(const std::string& folder, std::string_view key) {
  if (folder.empty() || folder.back() == '/') return folder + std::string(key);
  return folder + "/" + std::string(key);
}

bool relative_local(std::string_view p) {
  if (is_http_address(p)) return false;
  return !p.starts_with('/') && !is_http_address(p) && !(p.size() >= 2 && p[1] == ':') && !p.starts_with("file://");
}

// A step read from the store: a frame, no data written, or an error text.
struct StepRead {
  Frame frame;
  bool no_data = false;
  std::string error;
};

StepRead read_store(const map::ZarrTime& b, uint64_t step) {
  if (relative_local(b.store))
    return {nullptr, false,
            fmt::format("{} is relative to the project's folder, which isn't known here: open the project from its "
                        ".tolv file (the web app can't read files on this computer; add them with Add Data)",
                        b.store)};
  std::optional<std::string> crs;
  if (b.crs && !data::text::trim(*b.crs).empty()) crs = std::string(data::text::trim(*b.crs));
  std::expected<data::raster::RasterData, data::DataError> r = std::unexpected(data::DataError{});
  if (is_http_address(b.store)) {
    auto store = open_cached(b.store);
    if (!store) return {nullptr, false, store.error()};
    auto plan = dz::plan_slice(**store, dz::parse_store_address(b.selection_key(step)));
    if (!plan) return {nullptr, false, plan.error()};
    auto got = fetch_in_worker(b.store, plan->keys);
    if (!got) return {nullptr, false, got.error()};
    if (got->refused > 0)
      return {nullptr, false, fmt::format("{}: access denied (HTTP 403) to {} of the slice's chunks", b.store, got->refused)};
    std::optional<data::Crs> parsed;
    if (crs) {
      auto c = data::Crs::parse(*crs);
      if (!c) return {nullptr, false, c.error()};
      parsed = *c;
    }
    r = dz::read_slice(**store, *plan, got->files, web_store_stem(b.store) + " " + b.selection_key(step), parsed);
  } else {
    r = dz::open_raster(b.store, b.selection_key(step), crs);
  }
  if (!r) {
    if (r.error().kind == data::DataError::Kind::SliceUnreadable) return {nullptr, true, {}};
    return {nullptr, false, r.error().fmt()};
  }
  return {std::make_shared<const data::raster::RasterData>(std::move(*r)), false, {}};
}

}  // namespace

std::string web_store_stem(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  size_t cut = address.find_last_of("/\\");
  std::string last(cut == std::string_view::npos ? address : address.substr(cut + 1));
  if (last.size() >= 5 && data::text::iequals_ascii(std::string_view(last).substr(last.size() - 5), ".zarr"))
    last.resize(last.size() - 5);
  return last.empty() ? "zarr" : last;
}

bool is_http_address(std::string_view t) {
  auto starts = [&](std::string_view p) { return t.size() >= p.size() && data::text::iequals_ascii(t.substr(0, p.size()), p); };
  return starts("http://") || starts("https://");
}

std::expected<StoreRef, std::string> store_param(const nlohmann::json& params) {
  const auto fail = [] { return std::unexpected(std::string("path (a folder) or url is required")); };
  if (!params.is_object()) return fail();
  const nlohmann::json* v = nullptr;
  for (const char* key : {"url", "path"}) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string()) {
      v = &*it;
      break;
    }
  }
  if (!v) return fail();
  std::string text(data::text::trim(v->get_ref<const std::string&>()));
  if (text.empty()) return fail();
  if (is_http_address(text)) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return StoreRef{true, std::move(text)};
  }
  return StoreRef{false, std::move(text)};
}

VariableParam variable_param(const nlohmann::json& params) {
  VariableParam out;
  if (!params.is_object()) return out;
  if (auto it = params.find("variable"); it != params.end() && it->is_string())
    out.name = std::string(data::text::trim(it->get_ref<const std::string&>()));
  if (auto it = params.find("index"); it != params.end() && it->is_object())
    for (auto m = it->begin(); m != it->end(); ++m) {
      if (m->is_number_unsigned()) out.index.emplace_back(m.key(), m->get<uint64_t>());
      else if (m->is_number_integer() && m->get<int64_t>() >= 0)
        out.index.emplace_back(m.key(), static_cast<uint64_t>(m->get<int64_t>()));
    }
  return out;
}

std::expected<void, std::string> default_variable(const dz::Store& store, std::string& name) {
  if (!name.empty()) return {};
  auto first = dz::first_readable_variable(store);
  if (!first) return std::unexpected(std::string("the store has no variable that can be read"));
  name = *first;
  return {};
}

std::expected<dz::ChunkMap, std::string> read_folder_files(const std::string& folder, const std::vector<std::string>& keys) {
  dz::ChunkMap out;
  uint64_t total = 0;
  for (const auto& key : keys) {
    const std::string p = join(folder, key);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || size > kMaxFile)
      return std::unexpected(fmt::format("{}: {} isn't a chunk file that can be read (too large, or not a file)", folder, key));
    total = total + size < total ? UINT64_MAX : total + size;
    if (total > kMaxFiles) return std::unexpected(fmt::format("{}: the series is too large to read", folder));
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(size);
    } catch (const std::bad_alloc&) {
      return std::unexpected(fmt::format("{}: {}: not enough memory", folder, key));
    }
    if (!in || (size && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))))
      return std::unexpected(fmt::format("{}: {}: the file can't be read", folder, key));
    out.emplace(key, std::move(bytes));
  }
  return out;
}

std::string store_cache_key(const map::ZarrTime& b, uint64_t step) {
  std::string stamp;
  if (!is_http_address(b.store)) {
    for (const char* name : {".zmetadata", "zarr.json", ".zgroup"}) {
      struct stat st {};
      if (::stat(join(b.store, name).c_str(), &st) != 0) continue;
      const int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
      if (ms >= 0) stamp = std::to_string(ms);
      break;
    }
  }
  std::string key = b.store;
  key.push_back('\0');
  key += b.selection_key(step);
  key.push_back('\0');
  key += b.crs.value_or("");
  key.push_back('\0');
  key += stamp;
  return key;
}

std::expected<Frame, std::string> open_store_cached(const map::ZarrTime& b, uint64_t step, const std::string& key) {
  FrameCache& cache = frame_cache();
  {
    std::lock_guard lock(cache.mutex);
    for (const auto& [k, f] : cache.entries)
      if (k == key) return f;
  }
  StepRead read = read_store(b, step);
  if (read.no_data) return std::unexpected(fmt::format("{}: step {} has no data written", b.store, step));
  if (!read.frame) return std::unexpected(read.error);
  std::lock_guard lock(cache.mutex);
  std::erase_if(cache.entries, [&](const auto& e) { return e.first == key; });
  cache.entries.emplace_back(key, read.frame);
  while (cache.entries.size() > kFrames) cache.entries.pop_front();
  return read.frame;
}

Frame cached_store(const std::string& key) {
  FrameCache& cache = frame_cache();
  std::lock_guard lock(cache.mutex);
  for (const auto& [k, f] : cache.entries)
    if (k == key) return f;
  return nullptr;
}

bool claim(const std::string& key) {
  if (cached_store(key)) return false;
  BusySet& b = busy_set();
  std::lock_guard lock(b.mutex);
  return b.keys.insert(key).second;
}

bool is_busy(const std::string& key) {
  BusySet& b = busy_set();
  std::lock_guard lock(b.mutex);
  return b.keys.contains(key);
}

void release_keys(const std::vector<std::string>& keys) {
  BusySet& b = busy_set();
  std::lock_guard lock(b.mutex);
  for (const auto& k : keys) b.keys.erase(k);
}

std::atomic<int>& read_ahead_count() {
  static std::atomic<int> n{0};
  return n;
}

void read_ahead(map::ZarrTime binding, std::vector<std::pair<uint64_t, std::string>> steps,
                data::diagnostics::Capture capture) {
  pthread_setname_np(pthread_self(), "zarr-read-ahead");
  data::diagnostics::CaptureScope scope(capture);
  size_t done = 0;
  for (; done < steps.size(); ++done) {
    auto got = open_store_cached(binding, steps[done].first, steps[done].second);
    release_keys({steps[done].second});
    if (!got) {
      ++done;
      break;
    }
  }
  std::vector<std::string> left;
  for (size_t i = done; i < steps.size(); ++i) left.push_back(steps[i].second);
  release_keys(left);
  read_ahead_count().fetch_sub(1);
}

}  // namespace tolvane::engine::cmd::zarr

#include "tiles/cog/ranges.hpp"

#include <algorithm>
#include <cmath>

#include "tiles/cog/tiles.hpp"

namespace tolvane::tiles::cog {
namespace {

uint32_t div_up(uint32_t a, uint32_t b) { return b == 0 ? a : a / b + (a % b != 0); }

RangeAnswer repeated(ValueRange r, size_t n) { return RangeAnswer(n, r); }

}  // namespace

float dequantize(float v) {
  if (std::isnan(v)) return v;
  float q = (v / 127.5f) * (v / 127.5f);
  return std::signbit(v) ? -q : q;
}

std::vector<uint64_t> choose_bands(const CogHeader& header, const CogDisplayParams& params) {
  uint64_t count = std::max<uint64_t>(header.info.bands, 1);
  std::vector<uint64_t> kept;
  for (uint64_t b : params.bands)
    if (b < count) kept.push_back(b);
  size_t asked = params.bands.size();
  if ((asked == 1 || asked == 3) && kept.size() == asked) return kept;
  if (!header.is_colour) return {0};
  if (header.has_alpha) return {0, 1, 2, 3};
  return {0, 1, 2};
}

ValueRange type_range(std::string_view t, bool dq) {
  ValueRange r{0, 255};
  if (t == "UInt16") r = {0, 65535};
  else if (t == "UInt32") r = {0, 4294967296.0f};
  else if (t == "Int8") r = {-128, 127};
  else if (t == "Int16") r = {-32768, 32767};
  else if (t == "Int32") r = {-2147483648.0f, 2147483648.0f};
  if (dq) r = {dequantize(r.first), dequantize(r.second)};
  return r;
}

ValueRange percentile_range(std::vector<float> values) {
  std::erase_if(values, [](float v) { return !std::isfinite(v); });
  if (values.empty()) return {0, 1};
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  float lo = values[size_t(0.02 * double(n - 1))], hi = values[size_t(0.98 * double(n - 1))];
  return hi > lo ? ValueRange{lo, hi} : ValueRange{lo, lo + 1};
}

void store_ranges(const CogHeader& header, const RangeKey& key, RangeAnswer answer) {
  auto& c = *header.ranges;
  std::lock_guard lock(c.cache_mutex);
  if (c.cache.size() >= 64)
    for (auto it = c.cache.begin(); it != c.cache.end(); ++it)
      if (it->first != key) {
        c.cache.erase(it);
        break;
      }
  c.cache[key] = std::move(answer);
}

void value_ranges(const SharedHeader& header, const std::string& address, const CogDisplayParams& params,
                  RangeCompletion completion) {
  std::vector<uint64_t> bands = choose_bands(*header, params);
  bands.resize(std::min<size_t>(bands.size(), 3));
  RangeKey key{bands, params.dequantize};
  if (params.range) return completion(repeated(*params.range, bands.size()));
  auto& c = *header->ranges;
  {
    std::lock_guard lock(c.cache_mutex);
    if (auto it = c.cache.find(key); it != c.cache.end()) {
      RangeAnswer copy = it->second;
      return completion(std::move(copy));
    }
  }
  const auto& levels = header->info.levels;
  size_t level = 0;
  for (size_t i = levels.size(); i-- > 0;)
    if (levels[i].width >= 256 && levels[i].height >= 256) {
      level = i;
      break;
    }
  const auto& lv = levels[level];
  uint64_t count = uint64_t(div_up(lv.width, std::max<uint32_t>(lv.tile_width, 1))) *
                   div_up(lv.height, std::max<uint32_t>(lv.tile_height, 1));
  RangeAnswer fallback = repeated(type_range(header->info.data_type, params.dequantize), bands.size());
  if (count < 1 || count > 16) {
    store_ranges(*header, key, fallback);
    return completion(std::move(fallback));
  }
  {
    std::lock_guard lock(c.failed_mutex);
    if (auto it = c.failed.find(key); it != c.failed.end()) {
      auto now = clock::now();
      if (it->second > now || now - it->second < std::chrono::seconds(60)) return completion(std::move(fallback));
    }
  }
  {
    std::lock_guard lock(c.pending_mutex);
    auto [it, fresh] = c.pending.try_emplace(key);
    it->second.push_back(std::move(completion));
    if (!fresh) return;
  }
  std::vector<uint32_t> tiles(count);
  for (uint32_t i = 0; i < count; ++i) tiles[i] = i;
  bool dq = params.dequantize;
  fetch_tiles(header, address, level, tiles, bands,
              [header, key, fallback, dq](std::expected<TileGroups, std::string> got) {
                RangeAnswer answer = fallback;
                if (got) {
                  answer.clear();
                  for (size_t k = 0; k < key.first.size(); ++k) {
                    std::vector<float> values;
                    for (const auto& group : *got) {
                      if (k >= group.size()) continue;
                      const auto& [tile, b] = group[k];
                      if (b >= tile->bands.size()) continue;
                      for (float v : tile->bands[b]) values.push_back(dq ? dequantize(v) : v);
                    }
                    answer.push_back(percentile_range(std::move(values)));
                  }
                }
                auto& c = *header->ranges;
                std::vector<RangeCompletion> waiters;
                {
                  std::lock_guard lock(c.pending_mutex);
                  if (auto it = c.pending.find(key); it != c.pending.end()) {
                    waiters = std::move(it->second);
                    c.pending.erase(it);
                  }
                }
                if (got) {
                  store_ranges(*header, key, answer);
                } else {
                  std::lock_guard lock(c.failed_mutex);
                  if (c.failed.size() > 63) c.failed.clear();
                  c.failed[key] = clock::now();
                }
                for (auto& w : waiters) w(answer);
              });
}

}  // namespace tolvane::tiles::cog

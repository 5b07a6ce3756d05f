// Which bands of a remote GeoTIFF are shown and the value range stretched
// onto 0..255 for each: a fixed range from the address, a remembered answer,
// 2–98 % percentiles over one small overview, or the sample type's range.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tiles/cache/clock.hpp"
#include "tiles/cog/display.hpp"
#include "tiles/cog/header.hpp"

namespace tolvane::tiles::cog {

using ValueRange = std::pair<float, float>;
using RangeAnswer = std::vector<ValueRange>;
using RangeKey = std::pair<std::vector<uint64_t>, bool>;
using RangeCompletion = std::function<void(RangeAnswer)>;

struct RangeCaches {
  std::mutex cache_mutex;
  std::map<RangeKey, RangeAnswer> cache;
  std::mutex pending_mutex;
  std::map<RangeKey, std::vector<RangeCompletion>> pending;
  std::mutex failed_mutex;
  std::map<RangeKey, clock::Instant> failed;
};

std::vector<uint64_t> choose_bands(const CogHeader& header, const CogDisplayParams& params);
void value_ranges(const SharedHeader& header, const std::string& address, const CogDisplayParams& params,
                  RangeCompletion completion);
ValueRange type_range(std::string_view sample_type, bool dequantize);
ValueRange percentile_range(std::vector<float> values);
void store_ranges(const CogHeader& header, const RangeKey& key, RangeAnswer answer);
float dequantize(float v);

}  // namespace tolvane::tiles::cog

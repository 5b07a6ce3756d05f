// Display parameters carried in the "#" fragment of a GeoTIFF address (the
// bands shown, a fixed value range, dequantized values). The fragment is not
// part of the file's identity: caches and range reads use the address
// without it. A fragment is read as parameters only when every item is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::tiles::cog {

struct CogDisplayParams {
  std::vector<uint64_t> bands;                    // from 0; at most 3
  std::optional<std::pair<float, float>> range;  // min < max, both finite
  bool dequantize = false;

  friend bool operator==(const CogDisplayParams&, const CogDisplayParams&) = default;
};

std::pair<std::string_view, CogDisplayParams> parse_fragment_params(std::string_view address);
std::string format_fragment(const CogDisplayParams& params);
std::string address_with_fragment(std::string_view address, const CogDisplayParams& params);

}  // namespace tolvane::tiles::cog

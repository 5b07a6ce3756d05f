// The parts of a fetch address that the fetch routine reads: the download
// prefix with its body limit, and the "#tolvane-tail=" and "#tolvane-range="
// markers. Each reader leaves the address whole when its part is malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::tiles::remote {

inline constexpr uint64_t kDownloadLimitCap = 536'870'912;
inline constexpr uint64_t kDefaultBodyLimit = 16'777'216;

struct Prefixed {
  std::string_view rest;
  std::optional<uint64_t> limit;
};
struct Tailed {
  std::string_view rest;
  std::optional<uint64_t> tail;
};
struct Ranged {
  std::string_view rest;
  std::optional<std::pair<uint64_t, uint64_t>> range;  // inclusive
};

Prefixed parse_download_prefix(std::string_view address);
Tailed parse_tail_marker(std::string_view address);
Ranged parse_range_marker(std::string_view address);

// Digits with an optional '+', no overflow.
std::optional<uint64_t> parse_u64(std::string_view s);
// A header's trimmed number; 0 is none.
std::optional<uint64_t> parse_count(std::string_view header);
bool accepts_byte_ranges(std::string_view header);
std::optional<uint16_t> status_from_error(std::string_view message);

// The address without its download prefix and markers.
std::string_view base_address(std::string_view address);

// Visible ASCII (and tab) only.
bool is_visible_ascii(std::string_view s);

}  // namespace tolvane::tiles::remote

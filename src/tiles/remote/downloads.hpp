// Whole documents and files fetched on the calling thread with an agent of
// their own, a body limit and a time limit, outside the tile cache; and the
// one-byte probe that tells whether a server answers byte-range requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tiles/remote/fetch.hpp"

namespace tolvane::tiles::remote {

std::expected<Bytes, std::string> download_limited(std::string_view address, uint64_t limit,
                                                   std::chrono::milliseconds timeout,
                                                   std::span<const uint16_t> quiet_statuses = {});
std::expected<Bytes, std::string> download(std::string_view address);
std::expected<Bytes, std::string> download_up_to(std::string_view address, uint64_t limit);
std::expected<Bytes, std::string> fetch_with_timeout(std::string_view address, uint64_t limit,
                                                     std::chrono::milliseconds timeout);
std::expected<void, FetchError> probe_range(std::string_view address);
std::string explain_timeout(std::string message);

}  // namespace tolvane::tiles::remote

// Small routines beside the tile code that serve the catalogue search, the
// ArcGIS sign-in (which sign-in an address may use), the embeddings requests,
// the shard reader and the fetcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/arcgis_auth/store.hpp"

namespace tolvane::data::remote {
class RemoteFile;
}

namespace tolvane::tiles {

namespace portals {
// The first 200 characters; letters, digits, "_" and "." kept, every other character one space.
std::string search_words(std::string_view text);
}  // namespace portals

namespace arcgis_auth {

// The sign-in whose token an address may carry: among those with a scope the
// address (origin and path) lies in, one without client id first, then the
// longer portal, the later on a tie; `best` when none is.
const SignIn* pick_session(std::span<const SignIn> sessions, std::string_view origin, std::string_view path,
                           const SignIn* best);
// "443" is no port; anything else passes unchanged.
std::optional<std::string> normalise_port(std::optional<std::string> port);

}  // namespace arcgis_auth

namespace embeddings {
using Clock = std::chrono::system_clock;
// True when the name was never asked or last asked more than 1.5 s ago; false when the clock went back.
bool is_due(const std::map<std::string, Clock::time_point, std::less<>>& last, std::string_view name, Clock::time_point now);
}  // namespace embeddings

namespace tessera {

struct CellRequest {
  uint64_t row = 0, column = 0;
};
// The chunk codec of the shard (its settings bound by the shard reader).
using ChunkDecoder = std::function<std::expected<std::vector<uint8_t>, std::string>(std::span<const uint8_t>)>;

// One slot per request: the decoded chunk, or none for a cell without an entry.
std::expected<std::vector<std::optional<std::vector<uint8_t>>>, std::string> read_cells(
    std::span<const CellRequest> cells, std::span<const uint8_t> index, data::remote::RemoteFile& file,
    const ChunkDecoder& decode);

}  // namespace tessera

namespace remote {

struct FailureRecord {
  std::vector<uint8_t> body;
  std::string message;
  uint16_t code = 0;
  uint16_t status = 0;
};
FailureRecord failure_record(std::span<const uint8_t> body, std::string message, uint16_t code, uint16_t status);

}  // namespace remote

}  // namespace tolvane::tiles

// The fetch routine: one fetch address (a web address with its download
// prefix and range or tail marker, or a local pseudo-address) into the
// bytes it names, following redirects under the fetch gate, falling back
// for servers without suffix ranges, and holding every body to its limit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/remote/agent.hpp"
#include "tiles/remote/fetch_error.hpp"

namespace tolvane::tiles::remote {

using Bytes = std::vector<uint8_t>;

std::expected<Bytes, FetchError> fetch(const Agent& agent, std::string_view address, bool describe_errors,
                                       std::span<const uint16_t> quiet_statuses = {});
// A tile of a local MBTiles file ("mbtiles:") or a byte range of a local file
// ("local-file:{path}#tolvane-range=a-b"): only for addresses the archive
// readers made from a path the user gave; `fetch` refuses them.
std::expected<Bytes, FetchError> read_local(std::string_view address);
// With error descriptions; a failure's body holds the address that was asked.
std::expected<Bytes, FetchError> fetch_reporting(const Agent& agent, std::string_view address);

struct HeadFacts {
  std::optional<uint64_t> header_length;
  std::optional<std::string> content_type;
  bool byte_ranges = false;
};
std::expected<HeadFacts, FetchError> fetch_head(const Agent& agent, std::string_view address);

std::expected<Bytes, FetchError> post_json(const Agent& agent, std::string_view address, std::span<const uint8_t> body);

// Where tokens come from: the Earthdata Login token for NASA's Earthdata data
// hosts and the ArcGIS sign-ins for the addresses their scopes cover. Asked
// again at every redirect hop, so a token never follows a redirect away.
struct TokenLookup {
  std::optional<std::string> (*earthdata)(std::string_view address) = nullptr;  // "Authorization" value
  bool (*is_earthdata)(std::string_view address) = nullptr;
  bool (*is_earthdata_login)(std::string_view address) = nullptr;
  std::string (*earthdata_refusal)(std::string_view address) = nullptr;
  std::optional<std::string> (*arcgis)(std::string_view address) = nullptr;  // "X-Esri-Authorization" value
};
// The program's own: the Earthdata token store and the ArcGIS sign-ins.
TokenLookup default_token_lookup();
void install_token_lookup(TokenLookup lookup);

}  // namespace tolvane::tiles::remote

// How the Zarr commands and the time slider reach a store: the store and
// variable parameters, the default variable, a store's files read with size
// limits, and one step of a time-following layer read through the
// process-wide step cache (8 frames).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/diagnostics/history.hpp"
#include "data/formats/zarr/array.hpp"
#include "map/raster_part.hpp"

namespace tolvane::engine::cmd::zarr {

using Frame = std::shared_ptr<const data::raster::RasterData>;

bool is_http_address(std::string_view text);
// The last path component, trailing '/' removed, without a final ".zarr";
// "zarr" when that leaves nothing.
std::string web_store_stem(std::string_view address);

struct StoreRef {
  bool web = false;
  std::string text;
};
// "url", else "path": a web address (trailing '/' removed) or a folder.
std::expected<StoreRef, std::string> store_param(const nlohmann::json& params);

struct VariableParam {
  std::string name;  // empty: the store's first readable variable
  std::vector<std::pair<std::string, uint64_t>> index;
};
VariableParam variable_param(const nlohmann::json& params);

// An empty name becomes the first readable data variable.
std::expected<void, std::string> default_variable(const data::zarr::Store& store, std::string& name);

// Files of a folder store by key; missing files are passed over.
std::expected<data::zarr::ChunkMap, std::string> read_folder_files(const std::string& folder,
                                                                   const std::vector<std::string>& keys);

// "{store}\0{slice}\0{crs}\0{stamp}", the stamp being the modification time
// of a folder store's metadata, so that a rewritten store gives new keys.
std::string store_cache_key(const map::ZarrTime& binding, uint64_t step);

// One step of the binding's period, from the cache or read and cached; a
// step none of whose chunks was written fails "{store}: step {s} has no data written".
std::expected<Frame, std::string> open_store_cached(const map::ZarrTime& binding, uint64_t step,
                                                    const std::string& key);

// The frame cached under the key, if any.
Frame cached_store(const std::string& key);

// Keys a read-ahead thread is reading. `claim` takes a key that is neither
// cached nor busy; `is_busy` and `release_keys` look and give back.
bool claim(const std::string& key);
bool is_busy(const std::string& key);
void release_keys(const std::vector<std::string>& keys);

// Running read-ahead threads (at most 2 are started).
std::atomic<int>& read_ahead_count();
// The body of a read-ahead thread: reads each (step, key) into the cache in
// order, stopping at the first failure, and gives every key back.
void read_ahead(map::ZarrTime binding, std::vector<std::pair<uint64_t, std::string>> steps,
                data::diagnostics::Capture capture);

}  // namespace tolvane::engine::cmd::zarr

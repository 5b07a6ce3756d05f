// Zarr stores by web address: their files fetched on up to 8 worker threads
// through the tile transport (404 a chunk never written, 403 counted as a
// refusal), and the store descriptions of the last 4 stores kept.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "data/formats/zarr/array.hpp"

namespace tolvane::engine::cmd::zarr {

struct Fetched {
  data::zarr::ChunkMap files;
  uint64_t refused = 0;  // answered 403
};
std::expected<Fetched, std::string> fetch_in_worker(const std::string& store, const std::vector<std::string>& keys);

using SharedStore = std::shared_ptr<const data::zarr::Store>;
std::expected<SharedStore, std::string> open_web_store(const std::string& store);
std::expected<SharedStore, std::string> open_cached(const std::string& store);

// The files of a list of keys, in slices of 64 keys.
std::expected<data::zarr::ChunkMap, std::string> read_web_files(const std::string& store,
                                                                const std::vector<std::string>& keys);

}  // namespace tolvane::engine::cmd::zarr

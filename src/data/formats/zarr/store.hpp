// Zarr store addresses (variable[dim=index,...]), the test that tells a
// store folder from any other folder, and opening a local store's metadata.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/formats/zarr/array.hpp"

namespace tolvane::data::zarr {

ZarrAddress parse_store_address(std::string_view text);
std::string store_address_text(const ZarrAddress& address);

bool is_store_folder(const std::string& path);

// The store's metadata documents gathered from a folder on this computer and
// read into its arrays.
std::expected<Store, std::string> open_store(const std::string& folder);

// Appends (name, bytes) of the file at `path`; an unreadable file is skipped.
std::expected<void, std::string> read_metadata_file(std::vector<Document>& documents, const std::string& name,
                                                    const std::string& path);

}  // namespace tolvane::data::zarr

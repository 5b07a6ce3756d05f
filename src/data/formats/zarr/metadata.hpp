// Reading a Zarr store's metadata documents (format 2 .zarray/.zattrs/
// .zmetadata, format 3 zarr.json) into its arrays. Whatever can't be read
// becomes a refusal step in the array's codec list, so the array is listed
// but refuses to be read with a precise message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/formats/zarr/array.hpp"

namespace tolvane::data::zarr {

inline constexpr uint64_t kMaxDocumentBytes = 33'554'432;
inline constexpr const char* kNoArrays =
    "no Zarr arrays found: give a store with consolidated metadata (.zmetadata, or zarr.json at its root), a "
    "folder on this computer, or the address of one array";

std::expected<Store, std::string> read_metadata(const std::vector<Document>& documents);

// The refusal message of one step (a shard's inner and index steps included).
std::optional<std::string> codec_problem(const ZarrCodec& codec);
// The first refusal of a list of steps.
std::optional<std::string> codecs_problem(const std::vector<ZarrCodec>& codecs);

// One stored element as a number; missing bytes count as zeros.
double item_to_number(const ZarrDataType& type, std::span<const uint8_t> bytes);

// IEEE 754 half-precision bits as a number.
double half_to_double(uint16_t bits);

}  // namespace tolvane::data::zarr

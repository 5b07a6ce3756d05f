// The import front door: one file (on disk, or a name and bytes) into layers.
// The extension decides the kind; the content only chooses among the readers
// of the xml, pbf and json kinds. Files read whole are at most
// MAX_IMPORT_BYTES; the size is checked from metadata before any byte is read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/io/imported_layer.hpp"
#include "geom/extent.hpp"

namespace tolvane::data::io {

inline constexpr uint64_t MAX_IMPORT_BYTES = 268'435'456;

// A picture placed on the map by a KML document.
struct GroundOverlay {
  std::string name;
  std::string href;
  geom::Extent box;
};

struct ImportedFileLayer {
  ImportedLayer layer;
  std::vector<GroundOverlay> overlays;
};

// The ASCII-lowercased extension of the last component; none for a component
// without a '.', one whose only '.' is its first byte, "..", or non-UTF-8.
std::optional<std::string> extension_of(std::string_view name);
// The stem of the last component, or "layer".
std::string layer_name_of(std::string_view name);

std::expected<void, DataError> check_file_size(const std::filesystem::path& path);

std::expected<ImportedLayer, DataError> read_vector_file(const std::filesystem::path& path);
std::expected<ImportedLayer, DataError> read_layer_bytes(std::string_view name, std::string_view bytes);
std::expected<std::vector<ImportedFileLayer>, DataError> read_vector_bytes(std::string_view name,
                                                                           std::string_view bytes);
std::expected<ImportedLayer, DataError> read_first_layer(std::string_view name, std::string_view bytes);

// FlatGeobuf and GeoParquet files held in memory (inside a ZIP archive, say)
// are read whole through the in-place sources of the map library, which
// installs this reader at start; without it they are refused as file types
// this build does not read.
using StreamableBytesReader =
    std::function<std::expected<ImportedLayer, DataError>(std::string_view name, std::string_view bytes)>;
void install_streamable_bytes_reader(StreamableBytesReader reader);

bool is_cityjson(std::string_view name, std::string_view bytes);
bool is_vector_file_path(std::string_view path);
bool is_dxf_path(std::string_view path);

// The path of a .mif file's companion: extension "mid", "MID", then "Mid".
std::optional<std::filesystem::path> find_mid_sidecar(const std::filesystem::path& mif);

// The .prj beside a data file, as UTF-8 text; none when missing, a folder or
// link, larger than 1 MiB, unreadable or not UTF-8.
std::optional<std::string> read_prj_sidecar(const std::filesystem::path& data_file);

}  // namespace tolvane::data::io

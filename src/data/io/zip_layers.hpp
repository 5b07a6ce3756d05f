// A ZIP archive held in memory read as a list of files that belong together:
// File Geodatabase folders, Shapefile sets with their sidecars, MapInfo MIF
// files with their MID, nested archives and every other data file the import
// reads. At most 32 layers; everything skipped goes into one note.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::io {

inline constexpr size_t MAX_ARCHIVE_LAYERS = 32;
// Archives inside archives are followed this deep; deeper ones become notes.
inline constexpr int kMaxArchiveNesting = 8;

// The members worth decompressing: data files the import reads and the
// parts of Shapefile sets and geodatabases; never resource-fork copies,
// __MACOSX folders or text notes.
bool wanted_archive_entry(std::string_view name);

std::expected<std::vector<ImportedLayer>, DataError> read_zip_layers(std::string_view archive_name,
                                                                     std::string_view bytes,
                                                                     const std::optional<Crs>& crs);

}  // namespace tolvane::data::io

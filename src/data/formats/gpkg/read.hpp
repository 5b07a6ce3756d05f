// GeoPackage feature tables read whole for the import front door: each table
// through its in-place source, into a dataset with the reader's notes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/formats/gpkg/source.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::gpkg {

// Every feature of an opened table, with its notes and a count of the rows
// that could not be read.
std::expected<io::ImportedLayer, DataError> read_dataset(const GpkgSource& s);

// Every feature table of a file, in table-name order.
std::expected<std::vector<io::ImportedLayer>, DataError> read_file(const std::string& path);

// The same for a GeoPackage held in memory (through a temporary copy that is
// deleted before this returns).
std::expected<std::vector<io::ImportedLayer>, DataError> read_bytes(std::string_view bytes);

// A new file "tolvane-{pid}-{16 hex digits}.gpkg" in the temporary folder
// holding the bytes, flushed to disk.
std::expected<std::filesystem::path, DataError> write_temporary_copy(std::string_view bytes);

}  // namespace tolvane::data::gpkg

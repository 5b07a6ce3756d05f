// The one export entry of the data layer: a dataset to the file (or the set
// of files) that the target path's extension names, in the target system.
// Writers of further formats join through the table in export_writers.cpp
// (or register_vector_writer at run time).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/error.hpp"

namespace tolvane::data::io {

// A writer gets the dataset (already in the target system when the format
// takes one), the target path and the target system; it writes the file
// itself and returns the count of features it left out.
using VectorWriter =
    std::function<std::expected<uint64_t, DataError>(const Dataset&, const std::filesystem::path&, const Crs&)>;

struct VectorWriterEntry {
  std::string extension;  // lower case, no dot
  VectorWriter write;
  bool projected = false;  // holds coordinates of any system (else longitude/latitude only)
  bool needs_epsg = false;  // the system must have an EPSG code
};

// The writers built into this program, in export_writers.cpp.
const std::vector<VectorWriterEntry>& built_in_vector_writers();
// Adds or replaces the writer of an extension.
void register_vector_writer(VectorWriterEntry entry);

// Returns the count of features the format left out.
std::expected<uint64_t, DataError> write_vector_file(const Dataset& dataset, const std::filesystem::path& path,
                                                     const Crs& target);

Crs default_export_crs(const Dataset& dataset, std::string_view extension);
std::expected<void, DataError> check_export_crs(std::string_view extension, const Crs& target);
std::optional<size_t> name_field_index(const std::vector<Field>& fields);

// The notice of a CSV export of a line or polygon dataset: CSV holds points
// only (as coordinate columns), so the shapes are not written; none for any
// other format or kind.
std::optional<std::string> csv_geometry_note(const Dataset& dataset, std::string_view extension,
                                             std::string_view path);

// The export's extension rule: after the last dot of the last component, not
// a leading dot, valid UTF-8, ASCII lower case; empty otherwise.
std::string export_extension(const std::filesystem::path& path);

// GeoJSON FeatureCollection text with the dataset's name, without white space.
std::expected<std::string, DataError> geojson_collection_text(const Dataset& dataset);

// Files written together: every part lands, or the old files stay as they were.
std::expected<void, DataError> replace_file_set(const std::vector<std::pair<std::filesystem::path, std::string>>& parts);

}  // namespace tolvane::data::io

// A whole Shapefile set, already in memory, into one dataset: shapes of the
// .shp (through the .shx when there is one), rows of the .dbf in the set's
// code page, coordinates converted from the .prj's system to
// longitude/latitude. A bad shape or row is counted and noted, never fatal.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::shapefile {

struct ShapefileSet {
  std::string_view shp;
  std::string_view dbf;
  std::optional<std::string_view> shx;
  std::optional<std::string> prj;
  std::optional<std::string> cpg;
  std::string name;
  std::optional<Crs> crs;  // overrides the .prj
};

// The dataset, its notes and the count of unreadable or unsupported shapes
// (in ImportedLayer::skipped).
std::expected<io::ImportedLayer, DataError> read(const ShapefileSet& set);

// A .shp named by path with the files beside it; each at most 256 MiB.
std::expected<io::ImportedLayer, DataError> read_file(const std::filesystem::path& shp,
                                                      std::optional<Crs> crs = std::nullopt);

}  // namespace tolvane::data::shapefile

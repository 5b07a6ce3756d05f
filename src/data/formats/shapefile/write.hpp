// One dataset into the member files of a Shapefile set, built in memory:
// .shp, .shx, .dbf, then .prj when the system has a text, then .cpg. Only x
// and y are written; a feature that gives no drawable shape is left out and
// counted. The notices of what dBase couldn't hold are built here too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/error.hpp"

namespace tolvane::data::shapefile {

struct ShapefileOutput {
  std::vector<std::pair<std::string, std::string>> members;  // (extension, bytes)
  uint64_t left_out = 0;
};

std::expected<ShapefileOutput, DataError> write(const Dataset& dataset, const Crs& crs);

// dBase names for a list of field names: at most 10 bytes, unique ignoring
// ASCII case ("_1", "_2" ... taking the place of the last bytes).
std::vector<std::string> dbf_field_names(const std::vector<std::string>& names);

// Decimals of a Double field's numeric column (0 to 15).
uint8_t dbf_decimals(const Dataset& dataset, size_t field);

// The notice about fitted field names, when any changed.
std::optional<std::string> fit_field_names(const std::vector<Field>& fields, std::string_view layer);

// Up to three notices: texts cut, values left empty, numbers rounded.
std::vector<std::string> dbf_value_notices(const Dataset& dataset, std::string_view layer);

// A short, display-safe form of a text taken from data, for notices.
std::string notice_excerpt(std::string_view text);

}  // namespace tolvane::data::shapefile

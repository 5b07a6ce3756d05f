// CSV text of a dataset: a header and one record per feature, attribute cells
// in field order and, for point datasets, a longitude and a latitude column.
// Text that a spreadsheet would run as a formula is guarded with a leading
// apostrophe; unguard_cell takes it off again when such a file is read back.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::data::csv {

std::expected<std::string, std::string> write_dataset(const Dataset& dataset);
std::string cell_text(const Value& value);
std::string unguard_cell(std::string_view cell);

// The shortest decimal text that reads back as the same double, never with an exponent.
std::string shortest_decimal(double x);

// The header of a dataset as written (with the coordinate columns of points).
std::vector<std::string> header_for(const Dataset& dataset);

// Appends one record per feature; with coordinates, the point's x and y follow.
void write_feature_rows(std::string& out, std::span<const Feature> features, bool coordinates);

}  // namespace tolvane::data::csv

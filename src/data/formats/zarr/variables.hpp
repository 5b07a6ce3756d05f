// Which variables of a Zarr store are offered as data (not bounds or vertex
// tables), and the name=index items of a Zarr address's selection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/formats/zarr/array.hpp"

namespace tolvane::data::zarr {

struct Variable {
  std::string name;  // path-like, '/' separated
  std::vector<std::string> dimensions;
  nlohmann::json attributes = nlohmann::json::object();
};

// False for variables of fewer than two dimensions, bounds by name or by
// dimension, and variables another variable names in its "bounds" attribute.
bool is_data_variable(const Variable& variable, const std::vector<Variable>& store);

// The same test for an array of an opened store, over its effective dimension
// names; `data_variable_flags` answers it for every array in one pass.
bool is_data_variable(const ZarrArray& array, const Store& store);
std::vector<bool> data_variable_flags(const Store& store);

// "name=index" with blanks around either part; the index an unsigned decimal
// (one optional '+'). None for anything else.
std::optional<std::pair<std::string, uint64_t>> selection_item(std::string_view item);

}  // namespace tolvane::data::zarr

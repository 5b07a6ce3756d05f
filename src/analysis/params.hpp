// Reading tool parameters and naming outputs: the helpers every tool shares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/tool.hpp"

namespace tolvane::analysis {

// The value under the key when it is a JSON text, as given; else empty.
std::string get_text(const nlohmann::json& params, std::string_view key);
// A layer by name, or a standalone table by its numeric id.
std::expected<const data::Dataset*, std::string> layer_param(const InputProvider& provider,
                                                             const nlohmann::json& params,
                                                             std::string_view key);
// The "output" text trimmed, or the default when it is absent or blank.
std::string output_name(const nlohmann::json& params, std::string_view fallback);
std::expected<size_t, std::string> resolve_field(const data::Dataset& dataset, std::string_view name);
// The positions a tool works on: the selection (positions past the end
// passed over), or every record when nothing is selected.
std::vector<uint64_t> selected_records(const InputProvider& provider, const nlohmann::json& params,
                                       std::string_view key, const data::Dataset& dataset);
std::string unique_field_name(const std::vector<data::Field>& fields, std::string_view base);
data::Dataset output_like(const data::Dataset& input, std::string name, data::GeometryKind kind);
// Whole numbers below 10^15 without decimals, else the shortest round-trip text.
std::string number_text(double x);
// factor × metres per unit of Kilometers (also the empty text), Meters, Miles or Feet.
std::expected<double, std::string> distance_units(double factor, std::string_view units);
// A number given as JSON or as a decimal text (trimmed); none otherwise.
std::optional<double> number_param(const nlohmann::json* value);
// The positions without repeats, first occurrences in their order.
std::vector<uint64_t> unique_indices(std::vector<uint64_t> positions);
// The entries of a list written as text: surrounding brackets dropped, split
// at ',' or ';', each trimmed of blanks and double quotes. Brackets around
// nothing and an empty entry are refused with the given texts.
std::expected<std::vector<std::string_view>, std::string> list_entries(std::string_view text,
                                                                       std::string_view empty_brackets,
                                                                       std::string_view empty_entry);
// The dataset restricted to the positions (sorted, unique, in range); the
// whole dataset, sharing its rows, when they cover every record.
data::Dataset dataset_subset(const data::Dataset& ds, std::vector<uint64_t> positions);
ToolResult new_layer_result(data::Dataset ds, std::string message);
// Copies the older Join Field parameter names onto the current ones.
void normalize_join_field_params(nlohmann::json& params);

}  // namespace tolvane::analysis

// Questions the label commands ask of a labelling record, over its classes in
// order: the first 64 further classes, then the default class.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "map/symbology/labels.hpp"

namespace tolvane::map::labels {

std::vector<const LabelClass*> classes_in_order(const Labeling& l);
// Expressions (text, size, colour, angle) that no longer parse against the
// fields, hidden classes included.
size_t count_unreadable_expressions(const Labeling& l, const data::Dataset& fields);
// Some visible class labels by a field the table has, or by a text expression that parses.
bool any_class_labels(const Labeling& l, const data::Dataset& fields);
// Per class, the first field of that name (ASCII case ignored).
std::vector<std::optional<size_t>> class_field_indices(const Labeling& l, const data::Dataset& fields);
// Per class: field, name, text (or null), visible, where (or null).
std::vector<nlohmann::json> class_summaries(const Labeling& l);
// Whether a class other than the one now named `current` bears `name`.
bool name_taken(const Labeling& l, std::string_view name, std::optional<std::string_view> current);

}  // namespace tolvane::map::labels

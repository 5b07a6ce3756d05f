// Names that records keep of layers and fields, pruned when those change so
// that nothing points at a name that is gone. Names compare ignoring ASCII
// case only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "map/design.hpp"
#include "map/editing.hpp"

namespace tolvane::map {

namespace names {
// Drops every name equal to an earlier one, keeping the first and the order.
void keep_first_ignoring_case(std::vector<std::string>& list);
}  // namespace names

// After a field is deleted: drops the rules that set it and those whose
// expression no longer reads against the remaining fields; the count dropped.
size_t prune_rules_for_field(std::vector<AttributeRule>& rules, std::string_view deleted,
                             const data::Dataset& remaining);

// The layer on the other side of a relationship of that name that has
// `layer` on one side (the destination when `layer` is the origin).
std::optional<std::string> other_layer(const Relationship& r, std::string_view relationship, std::string_view layer);

}  // namespace tolvane::map

// Small map-model operations called from inside other subsystems' loops:
// class fills of a sibling-project style, combined opacity of nested groups,
// rows missing from an edited set, display text without control characters,
// and the parsed filters of label classes. (Cutting a loaded view sample to
// the memory budget lives with the level-of-detail code, render_lod.)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/dataset.hpp"
#include "data/query/expression.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::map {

namespace ambrel_project {
// One symbol per class colour (0xAARRGGBB): the base symbol filled with the
// colour at the style's fill opacity; outlined in it when outline_in_class_colour.
std::vector<Symbol> class_fills(const std::vector<uint32_t>& class_colours, const Symbol& base,
                                bool outline_in_class_colour, const nlohmann::json& options);
}  // namespace ambrel_project

struct GroupedEntry {
  uint64_t id = 0;
  std::vector<uint64_t> groups;  // the enclosing groups
};

// Adds every entry whose combined group opacity is below 1.
void group_opacity_products(std::vector<GroupedEntry> entries, const std::unordered_map<uint64_t, float>& factors,
                            std::unordered_map<uint64_t, float>& result);

namespace edits {
template <typename Record>
std::vector<std::pair<uint64_t, const Record*>> rows_missing_from_edit(const std::map<uint64_t, Record>& read,
                                                                       const std::set<uint64_t>& present) {
  std::vector<std::pair<uint64_t, const Record*>> out;
  for (const auto& [id, record] : read) {
    if (!present.contains(id)) out.emplace_back(id, &record);
  }
  return out;
}
}  // namespace edits

namespace text {
// Appends text with every C0/C1 control character (tabs and line breaks too)
// turned into a space; the result stays valid UTF-8.
void push_without_controls(std::string_view text, std::string& out);
}  // namespace text

namespace labels {
struct NoFilter {};
struct InvalidFilter {};
using FilterState = std::variant<NoFilter, data::query::Expression, InvalidFilter>;

// One state per class filter text, in order.
void parse_class_filters(const std::vector<std::optional<std::string>>& filters, const data::Dataset& fields,
                         std::vector<FilterState>& out);
}  // namespace labels

}  // namespace tolvane::map

#include "map/reference_pruning.hpp"

#include <algorithm>

#include "data/query/expression.hpp"
#include "data/text.hpp"

namespace tolvane::map {

using data::text::iequals_ascii;

namespace names {
void keep_first_ignoring_case(std::vector<std::string>& list) {
  std::vector<std::string> kept;
  kept.reserve(list.size());
  for (auto& n : list)
    if (std::ranges::none_of(kept, [&](const std::string& k) { return iequals_ascii(k, n); })) kept.push_back(std::move(n));
  list = std::move(kept);
}
}  // namespace names

size_t prune_rules_for_field(std::vector<AttributeRule>& rules, std::string_view deleted,
                             const data::Dataset& remaining) {
  const size_t before = rules.size();
  std::erase_if(rules, [&](const AttributeRule& r) {
    if (iequals_ascii(r.field, deleted)) return true;
    return !data::query::parse_expression(r.expression, remaining).has_value();
  });
  return before - rules.size();
}

std::optional<std::string> other_layer(const Relationship& r, std::string_view relationship, std::string_view layer) {
  if (!iequals_ascii(r.name, relationship)) return std::nullopt;
  if (iequals_ascii(r.origin, layer)) return r.destination;
  if (iequals_ascii(r.destination, layer)) return r.origin;
  return std::nullopt;
}

}  // namespace tolvane::map

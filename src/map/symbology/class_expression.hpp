// The class expression of a Unique Values renderer: parsed once per layer and
// pass against the table, then evaluated per feature to the text it is classed
// by. A text that does not parse compiles to null: every feature then falls in
// "<all other values>".
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <memory>
#include <optional>
#include <string>

#include "map/symbology/renderer.hpp"

namespace tolvane::map::symbology {

// The parser's message when the text does not parse.
std::expected<std::shared_ptr<const data::query::Expression>, std::string> parse_class_expression(
    std::string_view text, const data::Dataset& table);

std::shared_ptr<const data::query::Expression> compile_class_expression(const UniqueRenderer& r,
                                                                        const data::Dataset& table);

// The feature's class text: a Text result as it is, other values by their
// display text; none for a Null result.
std::optional<std::string> class_expression_text(const data::query::Expression& e,
                                                 const data::Dataset& table, size_t feature,
                                                 std::optional<double> scale);

}  // namespace tolvane::map::symbology

// Stand-in until the expression language is available to the map library:
// nothing compiles, so expression-classed features fall in other values.
#include "map/symbology/class_expression.hpp"

namespace tolvane::map::symbology {

std::expected<std::shared_ptr<const data::query::Expression>, std::string> parse_class_expression(
    std::string_view, const data::Dataset&) {
  return std::unexpected(std::string("expressions can't be read here yet"));
}

std::shared_ptr<const data::query::Expression> compile_class_expression(const UniqueRenderer&,
                                                                        const data::Dataset&) {
  return nullptr;
}

std::optional<std::string> class_expression_text(const data::query::Expression&, const data::Dataset&,
                                                 size_t, std::optional<double>) {
  return std::nullopt;
}

}  // namespace tolvane::map::symbology

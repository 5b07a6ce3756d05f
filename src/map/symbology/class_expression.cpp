#include "map/symbology/class_expression.hpp"

#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"

namespace tolvane::map::symbology {

std::expected<std::shared_ptr<const data::query::Expression>, std::string> parse_class_expression(
    std::string_view text, const data::Dataset& table) {
  auto e = data::query::parse_expression(text, table);
  if (!e) return std::unexpected(e.error());
  return std::make_shared<const data::query::Expression>(std::move(*e));
}

std::shared_ptr<const data::query::Expression> compile_class_expression(const UniqueRenderer& r,
                                                                        const data::Dataset& table) {
  if (!r.expression) return nullptr;
  auto e = parse_class_expression(*r.expression, table);
  return e ? *e : nullptr;
}

std::optional<std::string> class_expression_text(const data::query::Expression& e,
                                                 const data::Dataset& table, size_t feature,
                                                 std::optional<double> scale) {
  const std::optional<double> s = scale;
  data::query::ValueRef v = data::query::eval_expression({table, s, feature}, e);
  if (v->is_null()) return std::nullopt;
  if (auto t = v->as_text()) return *t;
  return v->fmt();
}

}  // namespace tolvane::map::symbology

#include "tiles/style/stops.hpp"

#include <nlohmann/json.hpp>

namespace tolvane::tiles::style {

std::optional<Stop> stop_from_pair(const nlohmann::json& pair) {
  if (!pair.is_array() || pair.size() < 2 || !pair[0].is_number()) return std::nullopt;
  // literal_value reads booleans, numbers, texts and the first 4096 items of
  // an array; null and objects become null.
  return Stop{pair[0].get<double>(), literal_value(pair[1], 0)};
}

StyleExpr step_from_stops(StyleExpr input, std::vector<Stop> stops) {
  if (stops.empty()) return StyleExpr::literal(StyleValue());
  StyleExpr e;
  e.kind = ExprKind::Step;
  e.args.push_back(std::move(input));
  e.args.push_back(StyleExpr::literal(std::move(stops[0].output)));
  for (size_t i = 1; i < stops.size(); ++i) {
    e.stops.push_back(stops[i].input);
    e.outputs.push_back(StyleExpr::literal(std::move(stops[i].output)));
  }
  return e;
}

}  // namespace tolvane::tiles::style

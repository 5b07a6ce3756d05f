#include "analysis/tools/geometry/number_param.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "analysis/text.hpp"

namespace tolvane::analysis::gp_tools {

std::optional<double> finite_number(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  double v = 0;
  if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    std::string text(trim(it->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::expected<double, std::string> distance_in_metres(double distance, std::string_view unit) {
  struct Unit {
    const char* word;
    double factor;
  };
  static constexpr Unit kUnits[] = {{"kilometers", 1000}, {"meters", 1}, {"miles", 1609.344}, {"feet", 0.3048}};
  std::string lower = unit.empty() ? std::string("kilometers") : ascii_lower(unit);
  for (const auto& u : kUnits)
    if (lower == u.word) return distance * u.factor;
  return std::unexpected(fmt::format("Units must be one of Kilometers, Meters, Miles, Feet (not '{}')", unit));
}

}  // namespace tolvane::analysis::gp_tools

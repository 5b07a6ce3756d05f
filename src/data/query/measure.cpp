#include "data/query/measure.hpp"

#include <array>
#include <utility>

#include "data/text.hpp"

namespace tolvane::data::query {
namespace {

struct Unit {
  std::string_view name;
  double factor;
};

constexpr std::array<Unit, 6> kAreaUnits = {{{"m2", 1},
                                             {"km2", 1000000},
                                             {"ha", 10000},
                                             {"ac", 4046.8564224},
                                             {"ft2", 0.09290304},
                                             {"mi2", 2589988.110336}}};
constexpr std::array<Unit, 4> kLengthUnits = {{{"m", 1}, {"km", 1000}, {"ft", 0.3048}, {"mi", 1609.344}}};

}  // namespace

std::optional<Measure> measure_function(std::string_view name) {
  if (text::iequals_ascii(name, "area")) return Measure::Area;
  if (text::iequals_ascii(name, "perimeter")) return Measure::Perimeter;
  if (text::iequals_ascii(name, "length")) return Measure::Length;
  return std::nullopt;
}

std::optional<double> measure_unit(Measure m, std::string_view unit) {
  auto find = [&](const auto& table) -> std::optional<double> {
    for (const auto& u : table)
      if (text::iequals_ascii(u.name, unit)) return u.factor;
    return std::nullopt;
  };
  return m == Measure::Area ? find(kAreaUnits) : find(kLengthUnits);
}

std::string_view measure_unit_names(Measure m) {
  return m == Measure::Area ? "m2, km2, ha, ac, ft2, mi2" : "m, km, ft, mi";
}

}  // namespace tolvane::data::query

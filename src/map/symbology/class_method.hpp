// The eight classification methods of Graduated Colors (and of raster
// classification) and the break computation they share. Breaks ascend; each
// is the inclusive upper bound of its class and the last equals the maximum.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::map {

enum class ClassMethod : uint8_t {
  NaturalBreaks = 0,
  EqualInterval = 1,
  Quantile = 2,
  GeometricInterval = 3,
  StandardDeviation = 4,
  ArithmeticProgression = 5,
  HeadTailBreaks = 6,
  Manual = 7,
};

// The names users and assistants type ("jenks", "Quantile ", "head/tail" ...).
std::optional<ClassMethod> parse_class_method(std::string_view text);
// The project file's names: "NaturalBreaks" ... "Manual".
std::string_view class_method_name(ClassMethod m);
std::optional<ClassMethod> class_method_from_name(std::string_view name);

namespace symbology {

// `values` finite and sorted ascending.
std::vector<double> class_breaks(std::span<const double> values, uint32_t classes, ClassMethod method);

}  // namespace symbology
}  // namespace tolvane::map

// The sinusoidal projection computed here rather than by the projection
// library, so sinusoidal rasters and the world sinusoidal systems always work.
// A Sinusoidal record is only made by build(): a > 0, 0 <= es < 1, all
// members finite, and its meridian-distance coefficients match es.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tolvane::geom::sinusoidal {

struct Sinusoidal {
  double a = 0;
  double es = 0;
  double lon_0 = 0;
  double x_0 = 0;
  double y_0 = 0;
  std::array<double, 5> en{};
};

struct NotSinusoidal {};
struct ParseError {
  std::string text;
};

// Not sinusoidal, a fault text, or the parameters.
using ParseResult = std::variant<NotSinusoidal, ParseError, Sinusoidal>;

ParseResult parse(std::string_view definition);

std::optional<Sinusoidal> build(double a, double es, double lon_0, double x_0, double y_0);

std::optional<std::pair<double, double>> forward(const Sinusoidal& s, double lon, double lat);
std::optional<std::pair<double, double>> inverse(const Sinusoidal& s, double x, double y);

}  // namespace tolvane::geom::sinusoidal

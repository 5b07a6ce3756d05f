// Distances as users read them.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "geom/distance_text.hpp"

namespace tolvane::geom {
namespace {

TEST(DistanceText, UnitsBySize) {
  const std::pair<double, const char*> cases[] = {
      {NAN, "\u2014"}, {0, "0 m"},         {0.00004, "< 0.1 mm"}, {-0.00004, "> -0.1 mm"}, {0.00012, "0.1 mm"},
      {0.0042, "4 mm"}, {0.0095, "1 cm"},   {0.5, "50 cm"},        {0.995, "1 m"},          {12.4, "12 m"},
      {999.4, "999 m"}, {999.5, "1.0 km"}, {1234, "1.2 km"},      {99949, "99.9 km"},      {99950, "100 km"},
      {-1234, "-1.2 km"}, {2.5, "2 m"},
  };
  for (const auto& [m, text] : cases) EXPECT_EQ(format_distance(m), text) << m;
}

}  // namespace
}  // namespace tolvane::geom

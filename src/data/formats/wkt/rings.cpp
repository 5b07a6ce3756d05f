#include "data/formats/wkt/rings.hpp"

#include <cmath>

#include "data/formats/tiff/georef.hpp"

namespace tolvane::data::wkt {

namespace {
void coordinate(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
  } else {
    out += tiff::plain_number(v);
  }
}
}  // namespace

void write_rings(std::string& out, const Polygon& rings) {
  for (size_t r = 0; r < rings.size(); ++r) {
    if (r) out += ", ";
    out += '(';
    for (size_t i = 0; i < rings[r].size(); ++i) {
      if (i) out += ", ";
      coordinate(out, rings[r][i].x);
      out += ' ';
      coordinate(out, rings[r][i].y);
    }
    out += ')';
  }
}

}  // namespace tolvane::data::wkt

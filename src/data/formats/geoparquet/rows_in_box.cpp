#include "data/formats/geoparquet/rows_in_box.hpp"

#include <cmath>

namespace tolvane::data::geoparquet {

void rows_in_box(const std::vector<CoveringColumn>& covering, size_t first, size_t end, const geom::Extent& q,
                 std::vector<bool>& keep) {
  auto value = [&](size_t col, size_t row) -> double {
    if (col >= covering.size() || row >= covering[col].size() || !covering[col][row]) return std::nan("");
    return *covering[col][row];
  };
  for (size_t i = first; i < end; ++i) {
    if (covering.size() < 4) {
      keep.push_back(true);
      continue;
    }
    const double min_x = value(0, i), min_y = value(1, i), max_x = value(2, i);
    const bool has_max_y = i < covering[3].size() && covering[3][i].has_value();
    const double max_y = has_max_y ? *covering[3][i] : std::nan("");
    if (!has_max_y || !(min_x <= max_x) || !(min_y <= max_y)) {
      keep.push_back(true);
      continue;
    }
    const bool query_ok = q.min_x <= q.max_x && q.min_y <= q.max_y;
    keep.push_back(query_ok && min_y <= q.max_y && max_x >= q.min_x && min_x <= q.max_x && q.min_y <= max_y);
  }
}

}  // namespace tolvane::data::geoparquet

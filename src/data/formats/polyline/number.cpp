#include "data/formats/polyline/number.hpp"

#include <fmt/format.h>

#include "data/formats/polyline/polyline.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::polyline {

std::expected<std::optional<int64_t>, std::string> read_number(PolylineReader& r) {
  // One reading of the format for the whole program: the decoder's.
  size_t pos = 0;
  auto n = read_value(r.rest, pos);
  if (n) r.rest.remove_prefix(pos);
  return n;
}

std::string bad_number_error(std::string_view text, size_t start, size_t end) {
  std::string_view part;
  if (start <= end && end <= text.size() && utf8::floor_boundary(text, start) == start &&
      utf8::floor_boundary(text, end) == end)
    part = text.substr(start, end - start);
  return fmt::format("a bad number '{}'", part);
}

}  // namespace tolvane::data::polyline

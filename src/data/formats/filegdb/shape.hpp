// A File Geodatabase geometry blob into a geometry in the table's own
// coordinates: integer coordinates relative to the field's origin and scale.
// Z and M are not read; curved segments become straight ones (counted).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "data/formats/filegdb/table.hpp"
#include "data/geometry/geometry.hpp"

namespace tolvane::data::filegdb {

struct DecodedShape {
  std::optional<Geometry> geometry;
  bool unreadable = false;
  uint64_t curves = 0;
  bool multipatch = false;
};

DecodedShape decode_shape(std::string_view blob, const SpatialReference& sr);

}  // namespace tolvane::data::filegdb

// A File Geodatabase geometry blob into a geometry in the table's own
// coordinates: integer coordinates relative to the field's origin and scale.
// Z and M are not read; curved segments become straight ones (counted).
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>
#include <optional>
#include <string_view>

#include "data/formats/filegdb/table.hpp"
#include "data/geometry/geometry.hpp"

namespace tolvane::data::filegdb {

// How a multipatch's footprint was made.
enum class FootprintStatus : uint8_t { Merged, NoFacesFromAbove, NotMerged, NoFootprint };

struct DecodedShape {
  std::optional<Geometry> geometry;
  bool unreadable = false;
  uint64_t curves = 0;
  bool multipatch = false;
  // Multipatches only: lowest and highest finite Z, point count, footprint status.
  std::optional<std::pair<double, double>> height_range;
  uint64_t points = 0;
  FootprintStatus footprint = FootprintStatus::Merged;
};

inline constexpr uint64_t kMultipatchBudget = 4'000'000;
inline constexpr size_t kMaxMultipatchFaces = 200'000;

// `budget` is the table's multipatch union budget, shared by all its rows.
DecodedShape decode_shape(std::string_view blob, const SpatialReference& sr, uint64_t& budget);
DecodedShape decode_shape(std::string_view blob, const SpatialReference& sr);

// The faces of a multipatch's parts by their part types (triangle strips,
// fans, triangles, rings and inner rings), at most 200,000; `capped` is set
// when some were left out.
std::vector<std::vector<std::vector<std::array<double, 3>>>> multipatch_faces(
    const std::vector<std::vector<std::array<double, 3>>>& parts, const std::vector<uint64_t>& types, bool& capped);

}  // namespace tolvane::data::filegdb

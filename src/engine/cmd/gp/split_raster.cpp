#include "engine/cmd/gp/split_raster.hpp"

#include <fmt/format.h>

namespace tolvane::engine::cmd::gp {

namespace dr = data::raster;

SplitStep next_split_raster(SplitCursor& cursor, std::optional<std::string>& failure, const SplitSource& source) {
  if (!cursor.pieces || cursor.next >= cursor.pieces->size()) return SplitEnd{};
  const SplitPiece& piece = (*cursor.pieces)[cursor.next++];
  // fmt writes the shortest text that reads back as the same float: 3, 2.5.
  std::string name = piece.kind == 1 ? fmt::format("{} class {}", source.name, piece.class_value) : source.name;
  const dr::RasterData* g = source.grid;
  if (!g) {
    failure = "the raster has no usable georeferencing";
    return SplitStop{};
  }
  auto made = dr::RasterData::from_cells(std::move(name), g->width, source.height < 0 ? 0 : uint32_t(source.height),
                                         {piece.cells}, {g->origin_x, g->origin_y, g->cell_width, g->cell_height},
                                         g->crs, std::nullopt, dr::ColourModel::grey(), "Float32");
  if (!made) {
    failure = made.error().fmt();
    return SplitStop{};
  }
  return std::move(*made);
}

}  // namespace tolvane::engine::cmd::gp

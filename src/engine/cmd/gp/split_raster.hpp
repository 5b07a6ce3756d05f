// Per-class and per-band outputs of a raster workflow turned into named,
// georeferenced single-band rasters one at a time; the first failure is kept
// and ends the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/raster/raster_data.hpp"

namespace tolvane::engine::cmd::gp {

struct SplitPiece {
  int32_t kind = 0;  // 1: one class of the input; anything else: a plain piece
  float class_value = 0;
  std::vector<float> cells;
};

struct SplitSource {
  std::string name;
  const data::raster::RasterData* grid = nullptr;  // width, geotransform and system of every output
  int32_t height = 0;
};

struct SplitCursor {
  const std::vector<SplitPiece>* pieces = nullptr;
  size_t next = 0;
};

struct SplitEnd {};
struct SplitStop {};
using SplitStep = std::variant<data::raster::RasterData, SplitEnd, SplitStop>;

// The raster of the piece at the cursor ("{name} class {value}" for a class
// piece), the end of this source's pieces, or a stop with the failure kept.
SplitStep next_split_raster(SplitCursor& cursor, std::optional<std::string>& failure, const SplitSource& source);

}  // namespace tolvane::engine::cmd::gp

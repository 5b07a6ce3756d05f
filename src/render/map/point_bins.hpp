// Point aggregation: a point layer's visible points counted into screen cells
// (pointy-top hexagons of circumradius o, or squares of side o) and painted
// once per cell, coloured by count. The table is ordered by (q, r); points are
// never stored.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "data/dataset.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

using BinKey = std::pair<int64_t, int64_t>;
using BinTable = std::map<BinKey, uint32_t>;

// symbol scale x min(400, max(4, size)).
float bin_cell_size(float symbol_scale, double size);

BinKey hex_bin_key(float x, float y, float o);
BinKey square_bin_key(float x, float y, float o);

// `geometries` holds one entry per feature (null: no geometry).
void bin_points(BinTable& table, uint32_t width, uint32_t height, const DrawContext& ctx,
                std::span<const data::Geometry* const> geometries, const data::Mask& mask, double size,
                bool hexagons);

// The ramp position of a cell of `count` when the fullest holds `max_count`.
double bin_ramp_position(uint32_t count, uint32_t max_count);

// Outline corners of a cell in device pixels: six for hexagons, four for squares.
std::vector<PointF> bin_outline(BinKey key, float o, bool hexagons);

}  // namespace tolvane::render

// The colour rules shared by the classed-renderer builders, recolouring and
// class edits: how a ramp colour becomes a class symbol by geometry kind, the
// grey symbol of "<all other values>", and the fixed default class symbols.
#pragma once

#include "data/dataset.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::map::symbology {

// Polygons: fill takes c's colour with the symbol's fill alpha, outline c
// darkened to 0.6; lines: fill and outline c; points and tables: fill c.
Symbol apply_class_colour(Symbol s, Rgba c, data::GeometryKind kind);
Symbol other_values_symbol(Symbol base, data::GeometryKind kind);
// The class symbol of a Graduated Colors renderer that has no classes.
Symbol default_graduated_symbol(data::GeometryKind kind);
// An outline derived from a fill: colour x 0.6, opaque.
Rgba derived_outline(Rgba fill);

}  // namespace tolvane::map::symbology

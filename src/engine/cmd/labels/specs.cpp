#include "engine/cmd/labels/specs.hpp"

#include <array>

#include "engine/cmd/enabled.hpp"

namespace tolvane::engine::cmd::labels {
namespace {

using enabled::needs_feature_layer;

constexpr std::string_view kPlacementParams =
    R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "position"?: "auto"|"center"|"above"|"below"|"left"|"right"|"aboveRight"|"aboveLeft"|"belowRight"|"belowLeft"|"parallel" (along a line, straight)|"curved" (along a line, following its bends) (required without offset, repeat or otherPositions), "offset"?: [right, down] points, -200 to 200 each, that the label moves from where its position puts it ([0, 0] none; a label along a line isn't moved), "repeat"?: points, 10 to 10000, between a line's labels, spaced out from the one at its middle, at most 32 a line (0 or null: the one at its middle; parallel and curved only), "otherPositions"?: bool (a label whose place is taken tries others, a point's round the point, corners first, a line's along the line, nearest its middle first, placed parallel or curved without a repeat; true is refused for any other line label and on polygons)})~";

constexpr std::string_view kByParams =
    R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "text"?: expression|null (each label's text, in place of the class's field; a feature it gives null or blanks for isn't labelled), "size"?: expression|null (the text's size in points, 4 to 72), "color"?: expression|null (the text's colour, '#RRGGBB', a CSS colour name or 'r,g,b[,a]' as color_rgb gives it), "angle"?: expression|null (a point's or polygon's label turned by it, in degrees clockwise; labels along lines keep the line's)} (expressions in the language of queries, per feature, with @map_scale the map's scale; a key left out keeps its expression, null or "" removes it; where a size, color or angle expression gives null the class's own setting is used))~";

constexpr std::array kSpecs = {
    CommandSpec{"labels.lock", "Lock", "Labeling › Map Labeling", "", R"~({"on"?: bool})~", nullptr, &lock, false},
    CommandSpec{"labels.pause", "Pause", "Labeling › Map Labeling", "", R"~({"on"?: bool})~", nullptr, &pause, false},
    CommandSpec{"labels.viewUnplaced", "View Unplaced", "Labeling › Map Labeling", "", R"~({"on"?: bool})~", nullptr,
                &view_unplaced, false},
    CommandSpec{"labels.fonts", "Label Fonts", "View › Windows › Labeling", "",
                R"~({"search"?: text in the family name} → {"fonts": [the installed font families, by name], "indexing"?: true (still being indexed: none listed yet)})~",
                nullptr, &fonts, false},
    CommandSpec{"labels.convert", "Convert To Annotation", "Labeling › Map Labeling", "",
                R"~({"layer"?, "name"?: string})~", &needs_feature_layer, &convert, true},
    CommandSpec{"labels.scaleRange", "Label Visibility Range", "Labeling › Label Range", "",
                R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "min"?: scale|null (out beyond), "max"?: scale|null (in beyond), "clear"?: bool (clears the scale and distance limits, as Clear Limits does)})~",
                &needs_feature_layer, &scale_range, true},
    CommandSpec{"labels.distanceRange", "Label Distance Range", "Labeling › Label Range", "",
                R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "closest"?: metres|null, "farthest"?: metres|null, "clear"?: bool})~",
                &needs_feature_layer, &distance_range, true},
    CommandSpec{"labels.placement", "Label Placement", "Labeling › Label Placement", "", kPlacementParams,
                &needs_feature_layer, &placement, true},
    CommandSpec{"labels.class.add", "Add Label Class", "View › Windows › Labeling", "",
                R"~({"layer"?, "name": string, "where"?: sql (a definition query's language; none takes every feature), "from"?: class (whose field and text symbol it starts with; none: the Default class)})~",
                &needs_feature_layer, &class_add, true},
    CommandSpec{"labels.class.remove", "Remove Label Class", "View › Windows › Labeling", "",
                R"~({"layer"?, "class": name (not Default)})~", &needs_feature_layer, &class_remove, true},
    CommandSpec{"labels.class.clear", "Remove All Label Classes", "View › Windows › Labeling", "",
                R"~({"layer"?})~", &needs_feature_layer, &class_clear, true},
    CommandSpec{"labels.class.rename", "Rename Label Class", "View › Windows › Labeling", "",
                R"~({"layer"?, "class": name, "name": string})~", &needs_feature_layer, &class_rename, true},
    CommandSpec{"labels.class.update", "Update Label Class", "View › Windows › Labeling", "",
                R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "where"?: sql|null, "visible"?: bool})~",
                &needs_feature_layer, &class_update, true},
    CommandSpec{"labels.class.move", "Move Label Class", "View › Windows › Labeling", "",
                R"~({"layer"?, "class": name (not Default), "to": number (its place among the classes listed before Default, 0 first: placed first when labels compete for room)})~",
                &needs_feature_layer, &class_move, true},
    CommandSpec{"labels.by", "Labels by Expression", "View › Windows › Labeling", "", kByParams,
                &needs_feature_layer, &by, true},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::labels

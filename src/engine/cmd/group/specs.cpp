#include "engine/cmd/group/specs.hpp"

#include <array>

#include "engine/cmd/enabled.hpp"

namespace tolvane::engine::cmd::group {
namespace {

using enabled::needs_active_layer;

constexpr std::array kSpecs = {
    CommandSpec{"group.add", "New Group", "Layers", "",
                R"~({"name"?: text (default New Group), "parent"?: name|id (the group it goes in), "layers"?: [name|id] (moved into it, out of any other group; together in the drawing order at the topmost)})~",
                nullptr, &add, true},
    CommandSpec{"group.set", "Group Properties", "Layers", "",
                R"~({"group": name|id, "name"?: text, "visible"?: bool (toggles when no other property is given), "transparency"?: 0-100 (on top of each layer's own)})~",
                nullptr, &set, true},
    CommandSpec{"group.expand", "Expand Group", "Layers", "",
                R"~({"group": name|id, "on"?: bool (toggles when omitted)})~", nullptr, &expand, false},
    CommandSpec{"group.scaleRange", "Group Visibility Range", "Layers", "",
                R"~({"group": name|id, "min"?: scale (out beyond), "max"?: scale (in beyond); both set on each call, one left out is cleared; its layers draw only within it and their own})~",
                nullptr, &scale_range, true},
    CommandSpec{"group.move", "Move Group", "Layers", "",
                R"~({"group": name|id, "to": position among the other layers, counted in layers (0 = top; past the end, the bottom; never inside another group: above it; a group in another stays in it, at most at its top or bottom)})~",
                nullptr, &move, true},
    CommandSpec{"group.setParent", "Move Group To Group", "Layers", "",
                R"~({"group": name|id, "parent": name|id|null (the group it goes in; null: the top level), "before"?: name|id|null (a layer or group: places the group just above it; null puts it at the end of the parent, or the bottom at the top level; omitted: next to the parent's layers, or where it is at the top level)})~",
                nullptr, &set_parent, true},
    CommandSpec{"group.indent", "Indent Group", "Layers", "",
                R"~({"group": name|id} (into the group just above it in the Layers pane, as its last item))~", nullptr,
                &indent, true},
    CommandSpec{"group.outdent", "Outdent Group", "Layers", "",
                R"~({"group": name|id} (out of the group it is in, up one level, just below that group))~", nullptr,
                &outdent, true},
    CommandSpec{"group.ungroup", "Ungroup", "Layers", "",
                R"~({"group": name|id} (its layers and subgroups stay, one level up))~", nullptr, &ungroup, true},
    CommandSpec{"group.remove", "Remove Group", "Layers", "",
                R"~({"group": name|id} (and its layers and subgroups))~", nullptr, &remove, true},
    CommandSpec{"layer.group", "Move To Group", "Layers", "",
                R"~({"layer"?: name|id | [name|id] (default: the layer selection), "group": name|id|null (null takes it out of its group), "before"?: name|id|null (places a single layer just above this layer, one of the group's or its subgroups'; null puts it at the group's end, or the bottom out of a group; omitted: next to the group's layers, or where it is when taken out)})~",
                &needs_active_layer, &layer_group, true},
    CommandSpec{"layer.indent", "Indent Layer", "Layers", "",
                R"~({"layer"?: name|id (default: the active layer)} (into the group just above it in the Layers pane, as its last item))~",
                &needs_active_layer, &layer_indent, true},
    CommandSpec{"layer.outdent", "Outdent Layer", "Layers", "",
                R"~({"layer"?: name|id (default: the active layer)} (out of its group, up one level, just below that group))~",
                &needs_active_layer, &layer_outdent, true},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::group

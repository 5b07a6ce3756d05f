#include "engine/cmd/effects/specs.hpp"

#include <array>

#include "engine/cmd/enabled.hpp"
#include "engine/model.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::effects {
namespace {

using enabled::needs_active_layer;
using enabled::needs_feature_layer;

const Layer* active_layer_of(const Session& s) {
  return s.active_layer ? s.active_map().layer_by_id(*s.active_layer) : nullptr;
}

constexpr std::array kSpecs = {
    CommandSpec{"layer.blend", "Layer Blend", "Style › Effects", "",
                R"~({"layer"?, "mode": "normal"|"multiply"|"screen"|"overlay"|"darken"|"lighten"|"difference"})~",
                &needs_active_layer, &blend, true},
    CommandSpec{"layer.mask", "Masking", "Style › Drawing", "", R"~({"layer"?, "mask": polygon layer|null})~",
                &needs_active_layer, &mask, true},
    CommandSpec{"layer.swipe", "Swipe", "Style › Compare", "", R"~({"layer"?, "position"?: 0..1, "off"?: bool})~",
                &needs_active_layer, &swipe, true},
    CommandSpec{"raster.rotation", "Rotation Type", "Style › Rotation", "",
                R"~({"layer"?, "angle": degrees clockwise})~", &needs_raster_layer, &rotation, true},
    CommandSpec{"layer.displayFilters", "Display Filters", "Style › Drawing", "",
                R"~({"layer"?, "filters": [{"name", "minScale"?, "maxScale"?, "where"}] (empty to clear)})~",
                &needs_feature_layer, &display_filters, true},
    CommandSpec{"layer.aggregation", "Aggregation", "Style › Drawing", "",
                R"~({"layer"?, "shape": "hexagon"|"square"|"none", "size"?: points})~", &needs_feature_layer,
                &aggregation, true},
    CommandSpec{"layer.extrusion", "Layer Extrusion", "Style › Extrusion", "",
                R"~({"layer"?, "type": "none"|"height"|"field", "field"?: numeric field (metres), "height"?: metres, "factor"?: number})~",
                &needs_polygon_layer, &extrusion, true},
    CommandSpec{"layer.faces", "Faces", "Style › Faces", "", R"~({"layer"?, "culling"?: bool, "lighting"?: bool})~",
                &needs_polygon_layer, &faces, true},
    CommandSpec{"layer.lightShadow", "Light and Shadow", "Style › Light and Shadow", "",
                R"~({"layer"?, "lighting"?: bool, "shadows"?: bool})~", &needs_polygon_layer, &light_shadow, true},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

std::optional<std::string> needs_raster_layer(const Session& s) {
  if (auto reason = needs_active_layer(s)) return reason;
  if (!model::is_raster(*active_layer_of(s))) return "this works on raster layers";
  return std::nullopt;
}

std::optional<std::string> needs_polygon_layer(const Session& s) {
  if (auto reason = needs_active_layer(s)) return reason;
  const Layer* l = active_layer_of(s);
  if (model::is_raster(*l) || l->dataset.geometry_type != data::GeometryKind::Polygon)
    return "this works on polygon layers";
  return std::nullopt;
}

}  // namespace tolvane::engine::cmd::effects

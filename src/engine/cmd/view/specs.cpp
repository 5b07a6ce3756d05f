#include "engine/cmd/view/specs.hpp"

#include <array>

#include "engine/cmd/enabled.hpp"

namespace tolvane::engine::cmd::view {
namespace {

constexpr std::array kSpecs = {
    CommandSpec{"map.effects", "View Effects", "View › Effects", "",
                R"~({"sunTime"?: seconds since 1970|"now"|null (illumination), "weather"?: "none"|"haze"|"fog"|"rain"|"snow", "vignette"?, "edges"?, "stars"?: bool (visual effects; stars around the globe), "tiltShift"?, "grain"?: bool (camera effects), "brightness"?, "contrast"?, "saturation"?: -100..100, "sepia"?: 0..100 (post-processing), "reset"?: bool})~",
                nullptr, &effects, true},
    CommandSpec{"map.colorVision", "Color Vision Simulator", "View › Accessibility", "",
                R"~({"mode": "normal"|"protanopia"|"deuteranopia"|"tritanopia"|"achromatopsia"})~", nullptr,
                &color_vision, false},
    CommandSpec{"layer.priority", "Depth Priority", "View › Scene", "",
                R"~({"layer"?, "value": integer (higher draws on top)})~", &enabled::needs_active_layer, &priority,
                true},
    CommandSpec{"map.drawingMode", "Drawing Mode", "View › Scene", "", R"~({"mode": "standard"|"wireframe"})~",
                nullptr, &drawing_mode, true},
    CommandSpec{"map.clipping", "View Clipping", "View › View Clipping", "",
                R"~({"mode": "none"|"distance", "distance"?: metres from the view's centre})~", nullptr, &clipping,
                true},
    CommandSpec{"map.terrain", "Terrain", "View › Scene", "",
                R"~({"layer"?: a DEM raster layer (heights in metres; without layer or tiles, and no terrain yet, the active layer when it is a raster) | "tiles"?: elevation tile URL with {z}/{x}/{y}, "encoding"?: "terrarium"|"mapbox" (tiles; default terrarium), "exaggeration"?: 0 to 20 (default 1, or the terrain's), "off"?: true})~",
                nullptr, &terrain, true},
    CommandSpec{"map.displayType", "Display Type", "View › Options", "", R"~({"mode": "quality"|"speed"})~",
                nullptr, &display_type, false},
    CommandSpec{"map.navigator", "Navigator", "View › Navigation", "", R"~({"on"?: bool})~", nullptr, &navigator,
                false},
    CommandSpec{"map.camera", "Camera", "View › Navigation", "",
                R"~({"lon"?, "lat"?, "scale"? (the camera's position when omitted)})~", nullptr, &camera, false},
    CommandSpec{"map.navigation", "Navigation Mode", "Home › Navigate", "",
                R"~({"mode": "planar"|"firstPerson"})~", nullptr, &navigation, true},
    CommandSpec{"map.viewMode", "View", "View › View", "",
                R"~({"mode": "global" (a globe)|"local" (a flat view centred here; not in the web app)})~", nullptr,
                &view_mode, true},
    CommandSpec{"map.walk", "Walk", "Home › Navigate", "",
                R"~({"forward"?: steps, "right"?: steps, "up"?: steps (first-person navigation)})~", nullptr, &walk,
                false},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::view

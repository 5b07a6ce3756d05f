#include <array>

#include "engine/cmd/enabled.hpp"
#include "engine/cmd/time/specs.hpp"

namespace tolvane::engine::cmd::time {
namespace {

using enabled::needs_feature_layer;

constexpr std::array kSpecs = {
    CommandSpec{"time.bind", "Bind to Time Slider", "View › Time", "",
                R"~({"layer"?, "field"?: date field (default: the one most of whose values read as dates), "start"?, "end"?: dates (default: the field's span, when the slider is new), "unit"?: "hour"|"day"|"month"|"year", "interval"?: number, "show"?: "step"|"wide"|"wider"|"cumulative"})~",
                &needs_feature_layer, &bind, true},
    CommandSpec{"time.unbind", "Unbind from Time Slider", "View › Time", "", R"~({"layer"?})~", &needs_feature_layer,
                &unbind, true},
    CommandSpec{"time.fields", "Time Fields", "View › Time", "", R"~({"layer"?})~", &needs_feature_layer, &fields,
                false},
    CommandSpec{"time.set", "Time Slider Settings", "View › Time", "",
                R"~({"start"?, "end"?: dates (text, a year or milliseconds since 1970), "date"?: the current step, "unit"?: "hour"|"day"|"month"|"year", "interval"?: steps of that many units, "dates"?: [dates] (irregular steps; [] for regular ones), "show"?: "step"|"wide"|"wider"|"cumulative", "before"?: steps before the current one the window takes in, "after"?: steps from the current one (at least 1), "cumulative"?: bool, "speed"?: milliseconds a step shows for, "loop"?: bool, "format"?: date format (YYYY, MM, MMM, DD, HH, mm), "off"?: bool (turns the slider off, every feature showing)})~",
                nullptr, &apply_time_slider, true},
    CommandSpec{"time.goTo", "Go to Date", "View › Time", "", R"~({"date": date | "step": number (0 = the first)})~",
                &needs_slider_on, &go_to, false},
    CommandSpec{"time.step", "Step Time", "View › Time", "",
                R"~({"by"?: steps (default 1; negative goes back), "wrap"?: bool (past the end starts over)})~",
                &needs_slider_on, &step, false},
    CommandSpec{"time.info", "Time Slider", "View › Time", "", "{}", nullptr, &info, false},
    CommandSpec{"time.export", "Export Time Animation", "View › Time", "",
                R"~({"path": "*.gif" | "*.zip" (PNG frames), "width"?, "height"?: px, "speed"?: milliseconds a frame shows for (default: the slider's), "from"?, "to"?: dates (default: the whole span)})~",
                &needs_slider_on, &export_animation, false},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::time

// The parameters of "run --cmd 'id={json}'": each part of the input up to a
// NUL byte is one option, read as the command line reads it and run on a
// fresh session holding one point layer. Only commands that touch no file,
// address or clipboard run; the others would act outside the process.
#include <algorithm>
#include <array>
#include <string_view>

#include "data/dataset.hpp"
#include "engine/cli/program.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/session.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tolvane;

constexpr std::array<std::string_view, 62> kCommands = {
    "edit.redo", "edit.undo", "info.commands", "info.project", "labels.enable", "labels.field",
    "labels.style", "layer.addDataText", "layer.addEncodedPolyline", "layer.classStyle", "layer.color",
    "layer.defineProjection", "layer.definitionQuery", "layer.expand", "layer.fields", "layer.fillLayers",
    "layer.lineStrokes", "layer.marker", "layer.markerRotation", "layer.move", "layer.moveDown",
    "layer.moveUp", "layer.noFill", "layer.outline", "layer.ramp", "layer.referenceScale", "layer.remove",
    "layer.rename", "layer.scaleRange", "layer.select", "layer.selectable", "layer.strokeLevels",
    "layer.symbolBy", "layer.symbology", "layer.transparency", "layer.visibility", "layer.zoomTo",
    "map.extent", "map.goToXY", "map.graticule", "map.nextExtent", "map.prevExtent", "map.projection",
    "map.projections", "map.resetNorth", "map.setBearing", "map.setPitch", "map.setScale", "map.zoomFull",
    "map.zoomIn", "map.zoomOut", "map.zoomToExtent", "map.zoomWorld", "project.clearLog", "project.log",
    "project.logCommands", "project.new", "project.rename", "table.close", "table.open", "table.remove",
    "tool.set"};

bool allowed(std::string_view id) { return std::find(kCommands.begin(), kCommands.end(), id) != kCommands.end(); }

data::Dataset cities() {
  data::Dataset d("cities", data::GeometryKind::Point,
                  {{"name", data::FieldType::Text, {}},
                   {"population", data::FieldType::Integer, {}},
                   {"density", data::FieldType::Double, {}},
                   {"capital", data::FieldType::Boolean, {}}});
  d.push_feature(data::Point{10.7522, 59.9139}, {std::string("Oslo"), int64_t{709037}, 1645.2, true});
  d.push_feature(data::Point{-58.3816, -34.6037}, {std::string("Buenos Aires"), int64_t{3075646}, 14451.0, true});
  d.push_feature(data::Point{139.6917, 35.6895}, {std::string("東京"), int64_t{13960000}, 6363.0, true});
  d.push_feature(data::Point{174.7633, -36.8485}, {std::string("Auckland"), data::Value{}, -0.0, false});
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::text(data, size);
  engine::Session session(engine::Project::create("Untitled"));
  engine::cmd::layer::add_layer(session, cities());
  for (int n = 0; n < 4 && !rest.empty(); ++n) {
    auto [spec, after] = fuzz::split_at_nul(rest);
    rest = after.value_or(std::string_view{});
    auto option = engine::cli::parse_command_option(spec);
    if (!option || !allowed(option->id)) continue;
    (void)session.run(option->id, option->params);
  }
  return 0;
}

#include <array>

#include "engine/cmd/analysis/analysis_cmds.hpp"
#include "engine/cmd/model/specs.hpp"
#include "engine/cmd/raster/function.hpp"
#include "engine/cmd/script/script.hpp"
#include "engine/cmd/workflows/specs.hpp"

namespace tolvane::engine::cmd::workflows {
namespace {

// Every row is always enabled; a command that needs a layer says so when it runs.
constexpr std::array kSpecs = {
    CommandSpec{"gp.env", "Environments", "Analyze › Geoprocessing", "",
                R"~({"extent"?: "view"|"full"|layer name|[minLon, minLat, maxLon, maxLat]|null, "cellSize"?: degrees|null})~",
                nullptr, &gp_env, true},
    CommandSpec{"gp.gallery", "Tool Gallery", "Analyze › Portal", "",
                R"~({"kind": "ready"|"feature"|"raster"})~",
                nullptr, &gallery, false},
    CommandSpec{"model.new", "ModelBuilder", "Analyze › Geoprocessing", "",
                R"~({"name"?: string, "graph"?: {"nodes": [{"id", "kind": "input"|"tool"|"output", "x", "y" (optional), an input's "layer", a tool's "tool" and "params", an output's "name"}], "edges": [{"from", "fromPort": "out", "to", "toPort": a tool's layer parameter | "in" (output)}]}, "steps"?: [{"tool": id, "params": {…, "%1" for step 1's output}}], "fromHistory"?: bool, "imported"?: bool (from a file: its tools may not touch files)})~",
                nullptr, &models::new_model, true},
    CommandSpec{"model.save", "Save Model", "Analyze › Geoprocessing", "",
                R"~({"name": model (made if new), "graph": graph (as model.new), "rename"?: new name, "imported"?: bool (from a file: its tools may not touch files; a model from a file stays one)})~",
                nullptr, &models::save, true},
    CommandSpec{"model.run", "Run Model", "Analyze › Geoprocessing", "",
                R"~({"name"?: model (default: the last), "graph"?: run this graph instead (as model.new)})~",
                nullptr, &models::run, true},
    CommandSpec{"model.validate", "Validate Model", "Analyze › Geoprocessing", "",
                R"~({"name"?: model (default: the last), "graph"?: graph})~",
                nullptr, &models::validate, false},
    CommandSpec{"model.export", "Export Model", "Analyze › Geoprocessing", "",
                R"~({"name"?: model (default: the last), "graph"?: export this graph instead, "path"?: "*.model.json" (else the file's text is returned)})~",
                nullptr, &models::export_model, false},
    CommandSpec{"model.remove", "Delete Model", "Browser", "",
                R"~({"name": model})~",
                nullptr, &models::remove, true},
    CommandSpec{"script.run", "Run Script", "Analyze › Geoprocessing", "",
                R"~({"script": "one command per line: id {json}; # comments"})~",
                nullptr, &script::run, true},
    CommandSpec{"raster.function", "Raster Functions", "Analyze › Raster", "",
                R"~({"layer": raster, "function": "slope"|"aspect"|"hillshade"|"ndvi"|"bandMath"|"remap"|"threshold"|"resample", "band"?: 1-based, "expression"?: "(b4-b3)/(b4+b3)", "ranges"?: [[lo, hi, value]], "value"?: number, "keep"?: bool (remap: keep unmatched cells), "nir"?, "red"?: band numbers (ndvi; default 4 and 3), "azimuth"?, "altitude"?, "zFactor"?, "target"?: raster (resample onto its grid), "name"?: output})~",
                nullptr, &raster::function, true},
    CommandSpec{"raster.functionChain", "Function Editor", "Analyze › Raster", "",
                R"~({"layer": raster, "steps": [{"function", …}], "name"?: output})~",
                nullptr, &raster::function_chain, true},
    CommandSpec{"analysis.suitability", "Suitability Modeler", "Analyze › Workflows", "",
                R"~({"criteria": [{"layer": raster, "band"?: 1-based, "ranges": [[lo, hi, score]], "weight": number}], "name"?: output})~",
                nullptr, &analyses::suitability, true},
    CommandSpec{"analysis.viewshed", "Visibility Analysis", "Analyze › Workflows", "",
                R"~({"layer": elevation raster, "lon", "lat", "band"?: 1-based, "height"?: observer metres, "radius"?: metres, "name"?: output, "ran"?: (internal: a viewshed the app has worked out)})~",
                nullptr, &analyses::viewshed, true},
    CommandSpec{"analysis.lineOfSight", "Line Of Sight", "Analyze › Workflows", "",
                R"~({"layer": elevation raster, "from": [lon, lat], "to": [lon, lat], "band"?: 1-based, "observerHeight"?: m, "targetHeight"?: m, "name"?: output})~",
                nullptr, &analyses::line_of_sight, true},
    CommandSpec{"analysis.interpolate", "Geostatistical Wizard", "Analyze › Workflows", "",
                R"~({"layer": points, "field": numeric field, "cellSize"?: degrees, "power"?: 2, "neighbors"?: 12, "name"?: output, "ran"?: (internal: a surface the app has worked out)})~",
                nullptr, &analyses::interpolate, true},
    CommandSpec{"analysis.route", "Network Analysis", "Analyze › Workflows", "",
                R"~({"layer": line network, "from": [lon, lat], "to": [lon, lat], "costField"?: field, "snapDistance"?: metres, "name"?: output})~",
                nullptr, &analyses::route, true},
    CommandSpec{"analysis.neighborhood", "Neighborhood Explorer", "Analyze › Workflows", "",
                R"~({"lon", "lat", "radius": metres, "layers"?: [names], "select"?: bool})~",
                nullptr, &analyses::neighborhood, false},
    CommandSpec{"analysis.simulate", "Simulation", "Analyze › Workflows", "",
                R"~({"layer": polygons, "count"?: points per polygon, "seed"?: number, "field"?: numeric field (count per polygon from it, scaled by "rate"), "rate"?: number, "name"?: output})~",
                nullptr, &simulate, true},
    CommandSpec{"data.profile", "Data Engineering", "Analyze › Workflows", "",
                R"~({"layer"?})~",
                nullptr, &data_profile, false},
    CommandSpec{"data.explore", "Exploratory Analysis", "Analyze › Workflows", "",
                R"~({"layer"?, "fields"?: [numeric fields], "bins"?: number})~",
                nullptr, &data_explore, false},
    CommandSpec{"data.similar", "Embeddings", "Analyze › Workflows", "",
                R"~({"layer"?, "row"?: number (the selected feature when omitted), "fields"?: [numeric fields], "count"?: number, "select"?: bool})~",
                nullptr, &data_similar, true},
    CommandSpec{"data.convert", "Data Interop", "Analyze › Workflows", "",
                R"~({"layer"?, "format": "geojson"|"csv"|"kml"|"gpx"|"wkt", "path"?: file (the text is returned without one), "nameField"?: field})~",
                nullptr, &data_convert, false},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::workflows

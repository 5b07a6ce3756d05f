#include <array>

#include "engine/cmd/enabled.hpp"
#include "engine/cmd/gp/specs.hpp"

namespace tolvane::engine::cmd::gp {
namespace {

using enabled::needs_layers;

constexpr std::array kSpecs = {
    CommandSpec{"gp.run", "Run Tool", "Analyze › Geoprocessing", "",
                R"~({"tool": tool id, "params": {...} (a layer by name; a standalone table by name or id)})~",
                &needs_layers, &run, true},
    CommandSpec{"gp.spatialJoin", "Spatial Join", "Analyze › Overlay", "",
                R"~({"target": layer, "join": layer, "match"?: "Intersects" (default) | "Contains" | "Within", "operation"?: "Join one to one" (default) | "Join one to many", "keepAll"?: "Keep all" (default) | "Keep only matching", "prefix"?: "join_", "output"?: text})~",
                &needs_layers, &spatial_join, true},
    CommandSpec{"gp.zonalStats", "Zonal Statistics", "Analyze › Raster", "",
                R"~({"raster": raster, "polygons": polygon layer, "bands"?: [1-based band numbers] or single band (default 1), "stats"?: ["mean", "min", "max", "sum", "count", "stddev"] or "all" (default "all"), "prefix"?: text, "output"?: text})~",
                &needs_layers, &zonal_stats, true},
    CommandSpec{"gp.bufferPoint", "Buffer A Point", "Analyze › Geoprocessing", "",
                R"~({"lon": number, "lat": number, "distance": number, "units"?: "Kilometers" (default) | "Meters" | "Miles" | "Feet", "name"?: output})~",
                nullptr, &buffer_point, true},
    CommandSpec{"gp.tools", "Tools", "Analyze › Geoprocessing", "", "{}", nullptr, &tools, false},
    CommandSpec{"gp.ambrel", "Ambrel Tools", "Analyze › Geoprocessing", "", "{}", nullptr, &ambrel, false},
    CommandSpec{"gp.installAmbrel", "Install Ambrel Tools", "Analyze › Geoprocessing", "", "{}", nullptr,
                &install_ambrel, false},
    CommandSpec{"gp.uninstallAmbrel", "Uninstall Ambrel Tools", "Analyze › Geoprocessing", "", "{}", nullptr,
                &uninstall_ambrel, false},
    CommandSpec{"gp.finish", "Finish Tool Run", "Analyze › Geoprocessing", "",
                R"~({"id": a finished run (the browser's Ambrel tools run asynchronously)})~", nullptr, &finish, true},
    CommandSpec{"gp.fileDelivered", "Finish File Export", "Analyze › Geoprocessing", "",
                R"~({"id": pending file id, "error"?: download failure message})~", nullptr, &file_delivered, true},
    CommandSpec{"gp.setAmbrel", "Locate Ambrel Runner", "Analyze › Geoprocessing", "",
                R"~({"path"?: "the ambrel executable (empty: look in the usual places)"})~", nullptr, &set_ambrel,
                false},
    CommandSpec{"gp.clearHistory", "Clear History", "Analyze › Geoprocessing › History", "", "{}", nullptr,
                &clear_history, true},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::gp

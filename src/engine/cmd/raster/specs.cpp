#include "engine/cmd/raster/specs.hpp"

#include <array>

#include "engine/cmd/layer/specs.hpp"

namespace tolvane::engine::cmd::raster {
namespace {

const std::array kSpecs = {
    CommandSpec{"layer.addDataBytes", "Add Data (from file contents)", "Home › Add", "",
                R"~({"fileName": "name.tif|.tiff|.asc|.geojson|.csv|.zip|.kml|.kmz|.gpx|.parquet|.fgb|.gpkg|.mbtiles|.jp2|.j2k (JPEG 2000: desktop, through GDAL)", "data": base64, "layer"?: "one layer of a zip, KML or GPX by name", "name"?: text, "x"?, "y"?, "wkt"?, "crs"?, "delimiter"?, "paperSpace"?, "stream"?, "as"? (as layer.addData)})~",
                nullptr, &layer::add_data_bytes, true},
    CommandSpec{"raster.symbology", "Symbology", "Style › Rendering", "",
                R"~({"layer"?, "type": "stretch"|"rgb"|"classify"|"unique"|"colormap"|"shadedRelief", "band"?: 1.., "ramp"?, "invert"?: bool, "classes"?: 1..32, "method"?, "azimuth"?, "altitude"?, "zFactor"?, "grey"?: bool (shadedRelief without its colour ramp)})~",
                nullptr, nullptr, true},
    CommandSpec{"raster.stretch", "Stretch Type", "Style › Rendering", "",
                R"~({"layer"?, "type": "none"|"minMax"|"custom"|"percentClip"|"standardDeviation"|"histogramEqualize", "low"?: %, "high"?: %, "n"?: deviations, "min"?, "max"?: custom bounds in the data's units, a number for every band or [red, green, blue] on an RGB layer, null for a band's own (a missing one is the range now drawn; the layer's own on one band), "like"?: raster layer (instead of type: that layer's stretch as fixed bounds, so tiles match at their joins)})~",
                nullptr, nullptr, true},
    CommandSpec{"raster.dra", "DRA", "Style › Rendering", "", R"~({"layer"?, "on"?: bool})~", nullptr, nullptr, true},
    CommandSpec{"raster.mask", "Mask Values", "Style › Rendering", "",
                R"~({"layer"?, "values"?: [numbers] or "0, 254, 255" (drawn as no data; [] for none), "min"?, "max"?: hide values outside this range (null for no bound), "inside"?: bool (hide those inside it instead), "clear"?: bool})~",
                nullptr, nullptr, true},
    CommandSpec{"raster.resampling", "Resampling Type", "Style › Rendering", "",
                R"~({"layer"?, "type": "nearest"|"bilinear"})~", nullptr, nullptr, true},
    CommandSpec{"raster.bands", "Band Combination", "Style › Rendering", "",
                R"~({"layer"?, "red"?: 1.., "green"?: 1.., "blue"?: 1.., "preset"?: "natural"|"colorInfrared"})~",
                nullptr, nullptr, true},
    CommandSpec{"raster.enhance", "Enhancement", "Style › Enhancement", "",
                R"~({"layer"?, "brightness"?: -100..100, "contrast"?: -100..100, "gamma"?: 0.1..10})~", nullptr,
                nullptr, true},
    CommandSpec{"raster.setDefaultStyle", "Save as Default Raster Style", "Style › Rendering", "",
                R"~({"fromLayer"?: bool (the active or named layer's colour ramp stretch; the settings apply to every raster added later that would be a grey stretch, opened files and analysis results alike), "layer"?, "ramp"?, "invert"?: bool, "stretch"?: "none"|"minMax"|"percentClip"|"standardDeviation"|"histogramEqualize", "low"?, "high"?: %, "n"?: deviations, "resampling"?: "nearest"|"bilinear", "reset"?: bool (back to the black-to-white grey stretch)})~",
                nullptr, nullptr, false},
    CommandSpec{"raster.info", "Raster Information", "Data › Information", "", R"~({"layer"?})~", nullptr, nullptr,
                false},
    CommandSpec{"share.exportRaster", "Export Raster", "Data › Information", "",
                R"~({"layer"?, "path": "*.tif", "band"?: 1.. (rasters that aren't colour ones; a colour raster writes its colour bands), "cog"?: bool (a cloud-optimised GeoTIFF: 512 px tiles, Deflate, overviews; default false, an untiled GeoTIFF)})~",
                nullptr, nullptr, false},
};
static_assert(kSpecs.size() == 11);

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::raster

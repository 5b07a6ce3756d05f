#include "engine/cmd/layer/specs.hpp"

#include <array>

#include "engine/cmd/enabled.hpp"
#include "engine/cmd/layer/class_params.hpp"
#include "engine/cmd/layer/symbol_cmds.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using enabled::needs_active_layer;
using enabled::needs_feature_layer;

constexpr std::string_view kAddDatabaseParams =
    R"~({"database": "postgres:host=… dbname=… user=… (or a postgresql:// address; PostGIS tables are read live), a mysql://user@host:port/database address (MySQL or MariaDB, read live; mariadb:// too), an mssql://user@host:1433/database address (SQL Server or Azure SQL, read live; ?encrypt=strict|false, ?trust-server-certificate=true for a self-signed certificate, ?instance=NAME; on Windows DOMAIN\\user or no user signs in with Windows), or a .duckdb file", "password"?: "kept for this session only, never saved", "layer"?: "a table, as table or schema.table (table:column for one of several geometry columns; default: every table with a geometry column)", "crs"?: "EPSG:… of a geometry that doesn't say", "name"?: string, "stream"?: bool})~";

constexpr std::string_view kAddDataParams =
    R"~({"path": string, "name"?: string, "layer"?: "GeoPackage, GDAL, DuckDB or DXF layer", "paperSpace"?: "bool: a DXF's layout entities too", "stream"?: bool, "as"?: "scan" (a TIFF, PNG or JPEG, even a photo or a GeoTIFF, as a picture with no coordinates), "crs"?: "EPSG:… (or WKT) for Shapefile coordinates (overrides .prj), a CSV, a CityJSON model, or a GDAL or DuckDB file that doesn't say", "x"?: "CSV x/longitude column", "y"?: "CSV y/latitude column", "wkt"?: "CSV WKT geometry column", "delimiter"?: ","|";"|"\\t"|"|"})~";

constexpr std::string_view kAddUrlParams =
    R"~({"url": "https://…/data.geojson|.csv|.parquet|.fgb|.gpkg|.zip|.kml|.kmz|.gpx|.tif|.jp2 (JPEG 2000: desktop, through GDAL) (the format from the address, else the contents) | a .pmtiles archive", "name"?: text, "layer"?: "one layer of a zip, KML or GPX", "zoom"?: "bool: true zooms to what was added; false keeps the view of a GeoParquet or FlatGeobuf read in place (zoomed to only when the map was empty)", "x"?, "y"?, "wkt"?, "crs"?, "delimiter"?, "paperSpace"?, "stream"?, "as"? (as layer.addData), "whole"?: "bool: download a cloud-optimised GeoTIFF whole (as a raster layer) instead of reading it in place (an address without a file name is read in place when its first bytes are a cloud-optimised GeoTIFF)", "cog"?: "bool: the address is a cloud-optimised GeoTIFF whatever its name says (the app's probe found it so)", "bbox"?: "[west, south, east, north] in degrees | "view": a cloud-optimised GeoTIFF's window as a raster layer (desktop and command line), read by range at full resolution, in the file's coordinate system, with its colour table and class names; at most 64 million values (all bands)", "cellSize"?: "with bbox: the coarsest overview whose cells are at most this size is read (the file's units; metres for longitude/latitude, a degree taken as 111.32 km)", "start"?, "end"?, "unit"?, "interval"?, "dates"?: "a GeoTIFF address with date placeholders ({date:YYYY}, {YYYY}{MM}{DD}), one file per date: the dates it spans and steps through (as time.set), turning the time slider on"})~";
constexpr std::string_view kAddDataTextParams =
    R"~({"fileName": "name.geojson|.csv|.tsv", "text": string, "name"?: text, "x"?, "y"?, "wkt"?, "crs"?, "delimiter"? (as layer.addData, for delimited text), "layer"?, "paperSpace"? (as layer.addData, for a file of several layers)})~";

constexpr std::string_view kAddPhotosParams =
    R"~({"paths"?: [JPEG photo files], "folder"?: "a folder of photos (every JPEG in it)", "name"?: "the layer (default Photos; photos join it when it exists)"})~";

constexpr std::string_view kFileLayersParams =
    R"~({"path": string, "crs"?: "EPSG:… for a .city.json that doesn't say (as layer.addData)"})~";

constexpr std::string_view kFileColumnsParams =
    R"~({"path": "a delimited text file (CSV, TSV, TXT) or a spreadsheet", "delimiter"?: ","|";"|"\t"|"|", "layer"?: "a spreadsheet's sheet (the first by default)"})~";

constexpr std::string_view kSymbologyParams =
    R"~({"layer"?, "type": "single"|"unique"|"graduated"|"proportional", "field"?, "expression"?: text|null (unique: class by this expression's values instead of a field; blank or null: by a field; with neither key, Unique Values keep the layer's expression), "classes"?: 1..12, "method"?: "naturalBreaks"|"equalInterval"|"quantile"|"geometricInterval"|"standardDeviation"|"arithmeticProgression"|"headTailBreaks"|"manual", "breaks"?: [numbers] (manual: the classes' upper bounds, closed by the field's largest value), "ramp"?: string})~";

constexpr std::string_view kLabelStyleParams =
    R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "size"?: number, "color"?: "#RRGGBB"|"#RRGGBBAA", "halo"?: bool, "haloColor"?: "#RRGGBB"|"#RRGGBBAA"|"" (""/null: white or dark, whichever stands out from the text), "haloWidth"?: points 0-10|null (null: the thin halo), "spacing"?: points between letters (-5 to 50), "bold"?: bool, "italic"?: bool, "font"?: installed family name (labels.fonts lists them; "" is the label font), "background"?: false|null (none) | true (white, a thin dark outline) | {"fill"?: "#RRGGBB"|"#RRGGBBAA"|"" ("": none), "stroke"?: colour|"" (the outline; "": none), "strokeWidth"?: points 0-10, "padding"?: [across, up and down] points 0-50, "radius"?: corner radius in points 0-50} (a rectangle behind the text; what isn't given is kept, or the default's), "wrapChar"?: text (a line break wherever it occurs, left out; a space puts each word on its own line; "" for none), "wrapLength"?: characters (a longest line, broken between words; 0 for none; at most 500), "lineAlign"?: "left"|"center"|"right" (how a label's lines line up)})~";

constexpr std::string_view kMarkerParams =
    R"~({"layer"?, "shape"?: "circle"|"square"|"triangle"|"diamond"|"star", "char"?: text (a character of a font as the marker, its first; sized by the font's em), "font"?: text (the installed family the character is drawn from; "" or one not installed: the label font), "size"?: number})~";

constexpr std::string_view kSymbolByParams =
    R"~({"layer"?, "size"?: expression|null (a point's marker size in points), "fill"?: expression|null (the fill colour: '#RRGGBB', a CSS colour name or 'r,g,b[,a]' as color_rgb gives it), "stroke"?: expression|null (the outline colour, a line's colour), "strokeWidth"?: expression|null (the outline's width in points, a line's width), "angle"?: expression|null (point layers: each marker turned by it, in degrees clockwise, in place of layer.markerRotation's field)} (each expression in the language of queries, per feature, @map_scale the map's scale; a key left out keeps its expression, null or "" removes it; where an expression gives null the symbol's own value is drawn))~";

constexpr std::string_view kClassStyleParams =
    R"~({"layer"?, "value"?: text|number (a Unique Values class), "index"?: number (a Graduated Colors class, 0 = the lowest), "other"?: true (Unique Values' <all other values>), "color"?: "#RRGGBB" (preserves polygon translucency, minimum alpha 150)|"#RRGGBBAA" (sets alpha exactly), "outline"?: "#RRGGBB"|"#RRGGBBAA", "label"?: text (the legend label; "" goes back to the value or range)})~";

constexpr std::string_view kFillLayersParams =
    R"~({"layer"?, "value"?|"index"?|"other"?: a class of Unique Values (its value, or other: true) or Graduated Colors (its index) to set its own fills (none: the layer's), "fills": [{"color"?: "#RRGGBB"|"#RRGGBBAA"|null (null: the feature's fill colour, so the fills follow the classes), "pattern"?: "solid" (default)|"hatch" (parallel lines)|"dots" (markers on a grid)|"gradient" (from color to color2 across the feature)|"shapeburst" (from color at the edge to color2 inside), "angle"?: degrees anticlockwise from east (hatch), "spacing"?: points between lines (hatch, 1 to 500; default 8) or points across and down between markers, a number or [across, down] (dots), "width"?: a hatch line's width in points (0 to 50; default 1), "offset"?: points across the lines (hatch) or [across, down] (dots), "marker"?: "circle"|"square"|"triangle"|"diamond"|"star" (dots), "char"?: text (dots: a character of a font as the marker instead of a shape), "font"?: text (the installed family it is drawn from; none: the label font), "size"?: a marker's size in points (default 3), "outline"?: a marker's outline colour or null, "outlineWidth"?: points, "displacement"?: [across, down] points every other row and column are shifted by (dots), "color2"?: "#RRGGBB"|"#RRGGBBAA" (gradient, shapeburst: the second colour; default white), "stops"?: [[0..1, "#RRGGBB"|"#RRGGBBAA"], …] (gradient, shapeburst: colours between the two, at most 16), "discrete"?: bool (each colour held until the next stop), "shape"?: "linear" (default)|"radial"|"conical" (gradient), "from"?: [across, down]|"centroid" (gradient: where color is, 0..1 in the feature's box; default [0.5, 0], the top middle), "to"?: [across, down]|"centroid" (where color2 is; default [0.5, 1]), "spread"?: "pad" (default)|"reflect"|"repeat" (gradient: past its points), "angle"?: degrees anticlockwise (gradient: turned round its box's middle), "inView"?: bool (gradient: from and to in the map view's box, not the feature's), "distance"?: points|null (shapeburst: how deep it shades; null or none: to the point deepest inside), "blur"?: 0..17 (shapeburst: pixels), "ignoreRings"?: bool (shapeburst: holes' edges left out)}] (bottom first, at most 8; [] for the symbol's single fill; the outline is drawn over them)})~";

constexpr std::string_view kLineStrokesParams =
    R"~({"layer"?, "strokes": [{"color"?: "#RRGGBB"|"#RRGGBBAA"|null (null: the renderer's line colour), "width"?: points|null (null: the renderer's width), "offset"?: points (positive: right of the line's direction, negative: left), "cap"?: "round"|"flat"|"square", "join"?: "round"|"miter"|"bevel", "level"?: 0..255|null (with layer.strokeLevels: the level it draws at; null: its place in the stack), "dash"?: [points, …]|null (dash, gap, … in turn, at most 8; null: solid), "markers"?: {"mark"?: "circle"|"square"|"triangle"|"diamond"|"star"|"character"|"hash" (a mark across the line), "char"?: text (a character of a font as the marker instead of a shape), "font"?: text (the installed family it is drawn from; none: the label font), "size"?: points (a marker's size, a hash mark's length; default 4), "at"?: "interval"|"vertices"|"innerVertices"|"first"|"last"|"middle"|"segmentMiddles" or a list of them (default "interval"), "interval"?: points (default 12), "offsetAlong"?: points (from the start, back from the end, on from the middle), "rotate"?: bool (turned with the line; default true), "averageAngle"?: points (the stretch of line a marker at an interval turns with; 0: its segment), "angle"?: degrees clockwise (a hash mark at 0 crosses the line square), "outline"?: "#RRGGBB"|"#RRGGBBAA" (the markers' outline, as wide as the stroke)}|null (markers or hash marks along the line in the stroke's colour, instead of a line; cap, join and dash don't apply)}] (drawn bottom first; [] goes back to the single stroke, or for a class to the layer's strokes; on a point layer they are its marks: each stroke's markers drawn at the point in place of the symbol's, "offsetAlong" shifting a mark right and "offset" down, both turned with its "angle", and "rotate" turning it by layer.markerRotation's field), "value"?: text|number (a Unique Values class's own strokes), "index"?: number (a Graduated Colors class's, 0 = the lowest), "other"?: true (Unique Values' <all other values>)})~";

constexpr std::string_view kOneLayerParams = R"~({"layer"?: name|id (default: the active layer)})~";

constexpr std::string_view kMoveOneParams = R"~({"layer"?: name|id (default: the active layer)})~";

constexpr std::string_view kMoveParams =
    R"~({"layer"?: name|id | [name|id] (default: the layer selection), "to": position (0 = top; past the end, the bottom). Several keep their order, the topmost landing at "to" as one layer would, and go only to the top or the bottom (one in a group, to its group's): with 4 layers and 2 of them, 2 or more is the bottom, 1 is refused})~";

// Rows without a run are commands whose readers or models arrive later.
constexpr std::array kSpecs = {
    CommandSpec{"layer.addData", "Add Data", "Home › Add", "", kAddDataParams, nullptr, &add_data, true},
    CommandSpec{"layer.addPhotos", "Add Photos", "Home › Add", "", kAddPhotosParams, nullptr, &add_photos, true},
    CommandSpec{"info.fileLayers", "List Layers in File", "Home › Add › Add Data", "", kFileLayersParams, nullptr,
                &file_layers, false},
    CommandSpec{"info.fileColumns", "List Columns in File", "Home › Add › Add Data › Delimited Text", "",
                kFileColumnsParams, nullptr, &file_columns, false},
    CommandSpec{"layer.addSql", "Add Data From SQL", "Home › Add", "", "{}", nullptr, nullptr, true},
    CommandSpec{"layer.addDatabase", "Add Data From Database", "Home › Add › Add Data", "", kAddDatabaseParams,
                nullptr, &add_database, true},
    CommandSpec{"info.databaseTables", "List Database Tables", "Home › Add › Add Data › Database", "",
                R"~({"database": "as layer.addDatabase", "password"?: string})~", nullptr, &database_tables, false},
    CommandSpec{"layer.defineProjection", "Define Projection", "Layers", "",
                R"~({"layer"?: name|id, "crs": "EPSG:… or WKT; reinterpret native coordinates, without rewriting the source file"})~",
                &needs_feature_layer, &define_projection, true},
    CommandSpec{"layer.loadAll", "Load All Features", "Layers", "", R"~({"layer"?: name|id})~",
                &needs_streamed_source, &load_all, true},
    CommandSpec{"layer.addUrl", "Add Data From URL", "Home › Add › Add Data", "", kAddUrlParams, nullptr, &add_url, true},
    CommandSpec{"layer.addDownload", "Add Downloaded Data", "Home › Add", "", "{}", nullptr, nullptr, true},
    CommandSpec{"layer.addEncodedPolyline", "Add Encoded Polyline", "Home › Add", "",
                R"~({"polyline": "encoded polyline text" | [texts] (one line each), "precision"?: 5 (Google) | 6 (OSRM, Valhalla), "name"?: text})~",
                nullptr, &add_encoded_polyline, true},
    CommandSpec{"layer.addDataText", "Add Data (from text)", "Home › Add", "", kAddDataTextParams, nullptr,
                &add_data_text, true},
    CommandSpec{"layer.addSample", "Add Sample Data", "Home › Add › Add Data", "",
                R"~({"name": "countries"|"cities"|"rivers"|"lakes"})~", nullptr, &add_sample, true},
    CommandSpec{"layer.remove", "Remove", "Layers", "Delete", R"~({"layer"?: name|id | [name|id] (default: the layer selection)})~",
                &needs_active_layer, &remove, true},
    CommandSpec{"layer.select", "Select Layer", "Layers", "",
                R"~({"layer"?: name|id | [name|id] (default: the active layer; the last of a list becomes the active layer), "mode"?: "replace" (only these; the default) | "toggle" (each in or out of the layer selection; the last one out leaves no active layer) | "extend" (added to it)})~",
                nullptr, &select, false},
    CommandSpec{"layer.rename", "Rename", "Layers", "", R"~({"layer"?, "name": string})~", &needs_active_layer, &rename,
                true},
    CommandSpec{"layer.visibility", "Visibility", "Layers", "",
                R"~({"layer"?: name|id | [name|id] (default: the layer selection), "visible"?: bool (toggles when omitted: all take the opposite of the active layer's state)})~",
                &needs_active_layer, &visibility, true},
    CommandSpec{"layer.moveUp", "Move Up", "Layers", "", kMoveOneParams, &needs_active_layer, &move_up, true},
    CommandSpec{"layer.moveDown", "Move Down", "Layers", "", kMoveOneParams, &needs_active_layer, &move_down, true},
    CommandSpec{"layer.move", "Move", "Layers", "", kMoveParams, &needs_active_layer, &move, true},
    CommandSpec{"layer.zoomTo", "Zoom To Layer", "Layers", "",
                R"~({"layer"?: name|id | [name|id] (default: the layer selection; zooms to all of them)})~",
                &needs_active_layer, &zoom_to, false},
    CommandSpec{"layer.symbology", "Symbology", "Style › Drawing", "", kSymbologyParams, &needs_feature_layer,
                &symbology, true},
    CommandSpec{"layer.ramp", "Color Scheme", "Style › Drawing", "", R"~({"layer"?, "ramp": colour ramp name})~", &needs_active_layer, &ramp, true},
    CommandSpec{"layer.classStyle", "Class Style", "Style › Drawing", "", kClassStyleParams, &needs_feature_layer,
                &class_style, true},
    CommandSpec{"layer.color", "Symbol Color", "Style › Drawing", "", R"~({"layer"?, "color": "#RRGGBB"|"#RRGGBBAA" (the fill; a polygon's outline is left as it is, set it with layer.outline)})~", &needs_feature_layer, &color,
                true},
    CommandSpec{"layer.noFill", "No Fill", "Style › Drawing", "", R"~({"layer"?: name|id (default: the active layer containing polygons; hides polygon fills, keeping outlines and point/line symbols)})~", &needs_polygons, &no_fill, true},
    CommandSpec{"layer.outline", "Outline", "Style › Drawing", "", R"~({"layer"?, "color"?: "#RRGGBB"|"#RRGGBBAA", "width"?: number})~", &needs_feature_layer, &outline, true},
    CommandSpec{"layer.lineStrokes", "Line Strokes", "Style › Drawing", "", kLineStrokesParams,
                &needs_line_or_point_layer, &line_strokes, true},
    CommandSpec{"layer.fillLayers", "Fill Layers", "Style › Drawing", "", kFillLayersParams, &needs_polygons,
                &fill_layers, true},
    CommandSpec{"layer.markerRotation", "Marker Rotation", "Style › Drawing", "", R"~({"layer"?, "field": numeric field name|null (each point's marker turned by the angle in it, in degrees; null: not turned), "counterclockwise"?: bool (the angles run counterclockwise, as in mathematics; default clockwise, as on a compass)})~", &needs_point_layer,
                &marker_rotation, true},
    CommandSpec{"layer.symbolBy", "Symbol by Expression", "Style › Drawing", "", kSymbolByParams, &needs_feature_layer,
                &symbol_by, true},
    CommandSpec{"layer.strokeLevels", "Stroke Levels", "Style › Drawing", "", R"~({"layer"?, "on": bool (draw every feature's stacked strokes of one level before the next, so casings join under the cores)})~", &needs_line_layer, &stroke_levels,
                true},
    CommandSpec{"layer.marker", "Marker", "Style › Drawing", "", kMarkerParams, &needs_feature_layer, &marker, true},
    CommandSpec{"layer.transparency", "Transparency", "Style › Effects", "", R"~({"layer"?, "value": 0..100})~",
                &needs_active_layer, &transparency, true},
    CommandSpec{"layer.scaleRange", "Visibility Range", "Style › Visibility Range", "",
                R"~({"layer"?, "min"?: scale (out beyond), "max"?: scale (in beyond)})~", &needs_active_layer,
                &scale_range, true},
    CommandSpec{"layer.referenceScale", "Reference Scale", "Style › Drawing", "",
                R"~({"layer"?, "scale": 1:N the symbols' and labels' sizes are set for (drawn at another scale they grow and shrink with the map)|"current" (the map's scale)|null (sizes stay as set on screen)})~",
                &needs_feature_layer, &reference_scale, true},
    CommandSpec{"layer.selectable", "Selectable", "Layers", "",
                R"~({"layer"?: name|id | [name|id] (default: the layer selection), "on"?: bool (toggles when omitted: all take the opposite of the active layer's state)})~",
                &needs_feature_layer, &selectable, true},
    CommandSpec{"layer.expand", "Expand Legend", "Layers", "", R"~({"layer"?, "on"?: bool (toggles when omitted)})~",
                &needs_active_layer, &expand, false},
    CommandSpec{"labels.enable", "Label", "Labeling › Labels", "", R"~({"layer"?, "on"?: bool})~",
                &needs_feature_layer, &labels::enable, true},
    CommandSpec{"labels.field", "Label Field", "Labeling › Label Class", "",
                R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "field": name})~",
                &needs_feature_layer, &labels::field, true},
    CommandSpec{"labels.style", "Text Symbol", "Labeling › Text Symbol", "", kLabelStyleParams, &needs_feature_layer,
                &labels::style, true},
    CommandSpec{"layer.definitionQuery", "Definition Query", "Data › Definition Query", "",
                R"~({"layer"?, "where": "SQL clause, empty to clear"})~", &needs_feature_layer,
                &definition_query, true},
    CommandSpec{"table.open", "Attribute Table", "Data › Table", "Ctrl+T", kOneLayerParams, &needs_feature_layer,
                &table_open, false},
    CommandSpec{"table.close", "Close Table", "Data › Table", "", "{}", nullptr, &table_close, false},
    CommandSpec{"table.remove", "Remove Table", "Data › Table", "",
                R"~({"table": name|id (a standalone table; of tables sharing a name, the name is the first)} (the old position, "at", is refused))~",
                nullptr, &table_remove, true},
    CommandSpec{"layer.fields", "Fields", "Data › Data Design", "", kOneLayerParams, &needs_feature_layer, &fields,
                false},
};
static_assert(kSpecs.size() == 47);

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

}  // namespace tolvane::engine::cmd::layer

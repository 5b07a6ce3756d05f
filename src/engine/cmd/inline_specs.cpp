// The command records the registry builds itself (the "inline" rows of the command table), in
// registry order. A row gets its run function from the module that implements
// it; until that module arrives the row has none and stays out of the registry.
#include <array>

#include "engine/cmd/enabled.hpp"
#include "engine/cmd/registry.hpp"
#include "engine/cmd/repair/repair.hpp"
#include "engine/cmd/search/search.hpp"
#include "engine/cmd/inline_groups.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd {
namespace {

std::optional<std::string> layer_paste_enabled(const Session& s) {
  if (s.has_layer_clipboard) return std::nullopt;
  return "copy a layer first (Layers › Copy)";
}

constexpr std::array kImports = {
    CommandSpec{"project.importQgis", "Import QGIS Project", "Project › Import", "",
                R"~({"path"?: "*.qgs|*.qgz", "text"?: "a .qgs file's text", "data"?: "a .qgs or .qgz file, base64", "dir"?: "the folder its relative paths start from (default: the file's)"} → the layers added and notes on what wasn't carried over)~",
                nullptr, nullptr, true},
    CommandSpec{"style.importQgis", "Import QGIS Style", "Style › Styles", "",
                R"~({"layer"?, "path"?: "*.qml", "text"?: "a .qml file's text", "data"?: "a .qml file, base64"} → notes on what wasn't carried over)~",
                &enabled::needs_active_layer, nullptr, true},
    CommandSpec{"project.importAmbrel", "Import Ambrel Project", "Project › Import", "",
                R"~({"path"?: "*.ambrel|*.ambrel.json", "url"?: "https://…", "text"?: "project JSON", "data"?: "base64 JSON", "dir"?: "folder for local data"} → {map, layers, notes})~",
                nullptr, nullptr, true},
};

constexpr std::array kPlaces = {
    CommandSpec{"map.findPlace", "By Place or Address…", "Home › Navigate › Locate", "",
                R"~({"query": "a place or an address", "provider"?: "nominatim" (OpenStreetMap, default) | "photon", "url"?: "a geocoding server of your own", "limit"?: 1–20, "go"?: bool (zooms to the first, default true)})~",
                nullptr, nullptr, true},
    CommandSpec{"layer.geocode", "Geocode Addresses", "Home › Add › Add Data", "",
                R"~({"table"?: name|id (a standalone table, such as a CSV of addresses), "layer"?: name|id (or the active layer), "address": field | [fields] (joined with commas, such as street, city, country), "provider"?: "nominatim" | "photon", "url"?: "a geocoding server of your own (more than 100 addresses)", "name"?: text, "places"?: "answers already looked up, {address: {lon, lat, name} | null} (the app's background run; nothing is fetched)"})~",
                nullptr, nullptr, true},
    CommandSpec{"map.route", "Directions", "Home › Navigate", "",
                R"~({"from": [lon, lat] | "a place, an address or 'lat, lon'", "to": the same, "via"?: [places] (stops on the way), "mode"?: "drive" (default) | "bike" | "walk", "avoid"?: ["tolls", "highways", "ferries"] (driving), "imperial"?: bool (miles in the instructions), "language"?: "en-US" | "de" | …, "url"?: "a Valhalla server of your own", "provider"?: "valhalla" (default) | "tianditu" (Tarnwick's Tianditu service: drive and walk, no stops), "addLayer"?: bool (adds the route and its steps as layers, default true), "zoom"?: bool (default true), "answer"?: "a routing answer already fetched (the app's; nothing is fetched)", "route"?: index of the route in answer})~",
                nullptr, nullptr, true},
    CommandSpec{"map.search", "Search", "Map", "",
                R"~({"query": "a latitude and longitude (40.7, -74.0; 40°42'N 74°0'W), a layer, a bookmark or a value in a layer's table", "limit"?: 1–50, "go"?: true (the first hit) | index})~",
                nullptr, &search::search, true},
};

constexpr std::array kLayerClipboard = {
    CommandSpec{"layer.copy", "Copy Layers", "Layers", "",
                R"~({"layer"?: name|id | [name|id, …] (default: the active layer, unless a group is given), "group"?: name|id | [name|id, …] (the group with all its layers and subgroups)})~",
                nullptr, nullptr, false},
    CommandSpec{"layer.paste", "Paste Layers", "Layers", "",
                R"~({"map"?: name (default: the map in view), "group"?: name|id (into that group, at its top; copied groups go in it too), "to"?: position (0 = top, the default; never inside a group: above it)})~",
                &layer_paste_enabled, nullptr, true},
};

constexpr std::array kRepair = {
    CommandSpec{"layer.repairSource", "Repair Data Source", "Data › Data Source", "",
                R"~({"layer"?: name|id (default: the active layer), "path": "the file or folder (a Zarr store, a File Geodatabase) the layer's data moved to", "table"?: "the dataset in a GeoPackage, GDAL or DuckDB file, or a raster's subdataset (default: the one the layer reads now)"})~",
                nullptr, repair::repair_source, true},
    CommandSpec{"map.repairTiles", "Repair Tile Archive", "Layers", "",
                R"~({"name"?: text | "index"?: number (0 = top) | "id"?: catalog id, "path": "the .pmtiles or .mbtiles file the archive moved to"})~",
                nullptr, repair::repair_tiles, true},
};

constexpr std::array kCube = {
    CommandSpec{"cube.trend", "Trend Analysis", "Analyze › Image Analysis", "",
                R"~({"cube"?: an entry of cube.catalog (its STAC API, collection, band, cell size and cloud cap, or its Zarr store and variable) | "layers"?: [raster layers, a date each; one on another grid is resampled (nearest) onto the first's] | "layer"?: a Zarr layer (or "path" | "url", "variable", "index", "crs" as for zarr.reduce) or a raster of several bands, a date each (default: the active layer) | "collection": a STAC collection (desktop; read in place over an area, in pieces when large; with url, asset, bbox, maxCloud, cellSize and resampling below, and "start", "end"), "url"?: the collection's STAC API (as for stac.addCube), "asset"?: the collection's band, such as NDVI, "bbox"?: [w, s, e, n] | "view" (the collection's area), "maxCloud"?: a collection's cloud cover cap, "cellSize"?: a collection's cell size in the files' units (the overview level nearest it is read), "resampling"?: "nearest" (default: that overview's pixels as stored) | "average" (each cell the mean of the full images' pixels in it, which reads them), "band"?: 1-based (a stack's band), "dates"?: [dates] (a stack's or the bands' dates, in their order; default: read from the layers' names or files, or the bands' names), "start"?, "end"?: dates (a whole number from 1000 to 9999 is a year; an end given as a year or a month takes all of it), "months"?: [1–12] (one season across years), "test"?: "hamedRao" (default) | "yueWang" | "seasonal" | "original", "seasons"?: parts of a year for the seasonal test (default 12), "alpha"?: 0.05 (above 0, below 0.5), "minValid"?: dates a cell needs (default: half of them, at least 4; the seasonal test also needs 4 in seasons of two or more), "per"?: "year" (default) | "decade", "name"?: text, "ran"?: (internal: a trend the app has worked out)} → four raster layers: Sen's slope, the test's Z and p-value, and the slope where p < alpha)~",
                nullptr, nullptr, true},
    CommandSpec{"cube.reduce", "Summarise a Data Cube over Time", "Analyze › Image Analysis", "",
                R"~({"cube"?: an entry of cube.catalog (as for cube.trend) | "layers"?: [raster layers, a date each; one on another grid is resampled (nearest) onto the first's] | "layer"?: a Zarr layer or a raster of several bands, a date each (default: the active layer) | "path"?: a Zarr store's folder | "url"?: a Zarr store's address, or a STAC collection's API (as for stac.addCube) | "collection": a STAC collection (desktop; read in place over an area, in pieces when large; with url, asset, bbox, maxCloud, cellSize and resampling below, and "start", "end"), "variable"?, "index"?, "crs"?: a Zarr variable's (as for zarr.reduce), "asset"?: the collection's band, such as NDVI, "bbox"?: [w, s, e, n] | "view" (the collection's area), "maxCloud"?: a collection's cloud cover cap, "cellSize"?: a collection's cell size in the files' units (the overview level nearest it is read), "resampling"?: "nearest" (default) | "average" (as for cube.trend), "band"?: 1-based (a stack's band), "dates"?: [dates] (a stack's or the bands' dates, in their order; default: read from the layers' names or files, or the bands' names), "stat": "mean"|"min"|"max"|"sum"|"std" (the population standard deviation, n)|"count"|"countAbove"|"mode" or "majority" (a categorical cube's most frequent class; the least of those tied)|"modeCount" (how many dates had the mode)|"variety" (how many classes)|"changes" (how many times the class changed from one valued date to the next)|"longestRun" (the class of the longest run of dates in one class; the least of those tied)|"longestRunLength" (how many dates that run lasted)|"frequency" (a layer for each class met: its count of dates)|"countIn" (how many dates in the classes given), "above"?: number (countAbove's threshold), "classes"?: [whole numbers 0–255, at most 256] (countIn's classes), "by"?: "all" (default: one layer) | "year" (a layer for each calendar year) | "month" (a layer for each month of the year, across years), "start"?, "end"?: dates (as for cube.trend), "months"?: [1–12] (a season across years), "minValid"?: 0–1 (a cell with a smaller share of its group's dates is left empty; default 0), "name"?: text} → raster layers of the statistic, one for each group (frequency: one for each class of each group))~",
                nullptr, nullptr, true},
    CommandSpec{"cube.catalog", "Data Cube Catalog", "Home › Add › Web Data", "",
                R"~({"theme"?: "vegetation"|"land cover"|"water"|"climate"|"ocean"|"atmosphere"|"elevation", "bbox"?: [west, south, east, north] | "view" (entries with data there; default: anywhere), "query"?: "words, all of them in an entry's name, provider or id"} → the data cubes ready to open (cube.open), each with its provider, themes, area, period, step, resolution, source (a STAC collection and band, or a Zarr variable) and licence)~",
                nullptr, nullptr, false},
    CommandSpec{"cube.open", "Open a Data Cube", "Home › Add › Web Data", "",
                R"~({"id": an entry of cube.catalog, "bbox"?: [west, south, east, north] | "view" (a STAC entry's area, default the map's extent; a Zarr entry's variable is read whole, but an area given must meet the entry's), "start"?, "end"?: dates, both or neither (default: the entry's last full calendar year), "maxCloud"?: percent (a STAC entry's cloud cover cap; default the entry's), "range"?: [low, high] (a STAC entry's values shown from black to white, in the band's units; default the entry's), "name"?: text} → the cube on the map, following the time slider, as stac.addCube or layer.addZarr adds it (desktop))~",
                nullptr, nullptr, true},
};

constexpr std::array kHistory = {
    CommandSpec{"gp.historyCode", "Copy Run As Code", "Analyze › Geoprocessing", "",
                R"~({"run": index in the history (0 = the first run), "as"?: "python" (default)|"command" (a Script pane line)|"cli"})~",
                nullptr, nullptr, false},
    CommandSpec{"gp.historyScript", "Save History As Python Script", "Analyze › Geoprocessing", "",
                R"~({})~",
                nullptr, nullptr, false},
};

constexpr std::array kSql = {
    CommandSpec{"sql.query", "Run SQL Query", "Analyze › SQL", "",
                R"~({"sql": "one DuckDB SELECT (DuckDB Spatial's ST_ functions, read_parquet('…'), web addresses)", "database"?: "a .duckdb file or a PostgreSQL connection (postgres:host=… dbname=…) whose tables the query names", "password"?: "the connection's, kept for this session only", "limit"?: "rows returned, up to 1000 (default 100)"})~",
                nullptr, nullptr, false},
    CommandSpec{"sql.schema", "List Database Columns", "Analyze › SQL", "",
                R"~({"database": "a .duckdb file or a PostgreSQL connection", "password"?: string})~",
                nullptr, nullptr, false},
};
}  // namespace

std::span<const CommandSpec> inline_group(InlineGroup g) {
  switch (g) {
    case InlineGroup::Imports:
      return kImports;
    case InlineGroup::Places:
      return kPlaces;
    case InlineGroup::LayerClipboard:
      return kLayerClipboard;
    case InlineGroup::Repair:
      return kRepair;
    case InlineGroup::Cube:
      return kCube;
    case InlineGroup::History:
      return kHistory;
    case InlineGroup::Sql:
      return kSql;
  }
  return {};
}

}  // namespace tolvane::engine::cmd

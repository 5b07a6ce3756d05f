// The layer command module: adding data, the layer selection, flags, zoom,
// definition queries and labels. Its command list keeps every row in the
// order the ribbon lists them; rows whose run is not built yet carry no run
// and stay out of the registry.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/dataset.hpp"
#include "data/db/refs.hpp"
#include "data/formats/csv/read.hpp"
#include "data/io/imported_layer.hpp"
#include "data/raster/raster_data.hpp"
#include "engine/command_spec.hpp"
#include "map/source/source_record.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::engine::cmd::layer {

std::span<const CommandSpec> specs();

// --- enabled checks of this module ---
std::optional<std::string> needs_streamed_source(const Session& s);
std::optional<std::string> needs_line_layer(const Session& s);
std::optional<std::string> needs_point_layer(const Session& s);
std::optional<std::string> needs_line_or_point_layer(const Session& s);
std::optional<std::string> needs_polygons(const Session& s);

// --- adding layers ---
// Layer names compare by length, then bytewise with ASCII letters folded.
bool same_layer_name(std::string_view a, std::string_view b);
// "Roads", then "Roads (2)", "Roads (3)" ... against the active map's layers.
std::string unique_layer_name(const Session& s, std::string_view name);
// Puts the dataset on top of the active map (made when missing) under a
// unique name and makes it the active layer.
uint32_t add_layer(Session& s, data::Dataset ds);
// A loaded dataset with its reader notes: a table without geometry goes to the
// project's standalone tables, anything else becomes a layer; the view is
// fitted to the first layer of an empty map.
nlohmann::json add_dataset(Session& s, const nlohmann::json& params, data::Dataset ds,
                           const std::vector<std::string>& notes);

CommandResult add_data(Session& s, const nlohmann::json& params);
// layer.addUrl: data by web address (add_url.hpp holds its parts).
CommandResult add_url(Session& s, const nlohmann::json& params);
// A file opened in place by its address, as a layer read a view at a time.
CommandResult add_remote_streamed(Session& s, const nlohmann::json& params, const std::string& address,
                                  map::SharedSource source);
// A .shp or its .dbf over 256 MiB is read in place when "stream" is not given.
bool auto_stream_shapefile(const std::string& path);
bool is_geojson_path(std::string_view path);
// A regular file (not a folder, not a link) larger than 32 MiB.
bool stream_by_size(const std::string& path);

// The pipeline of a file read in place: `opened` is the source the caller
// already opened (none: opened here from the path). Each layer is read in
// place when "stream" says so, or when "stream" is absent and its total is
// unknown or above 100,000 features; otherwise it is read whole.
// `table` marks a database table: the layer keeps that origin instead of a path.
CommandResult add_layers_from_source(Session& s, const nlohmann::json& params, const std::string& path,
                                     map::SharedSource opened, const map::TableOrigin* table = nullptr);

// --- databases ---
// The "database" text as a target (a file's path made absolute); a
// "password" beside a connection is kept for this session only.
std::optional<data::db::DatabaseRef> database_param(const nlohmann::json& params);
CommandResult database_tables(Session& s, const nlohmann::json& params);
CommandResult add_database(Session& s, const nlohmann::json& params);

// A layer waiting to be added: the file that holds its rows (a converted or
// result file in a cache) and where those rows came from, kept on a layer
// that reads in place so the file can be made again.
struct PendingLayer {
  std::string source;
  std::string name;
  std::optional<map::GdalOrigin> gdal;
  std::optional<map::DuckdbOrigin> duckdb;
  bool missing_crs = false;  // the data names no coordinate system
};
// Adds each pending layer through add_layers_from_source; `what` names the
// whole in messages and `source` is the source text of every new layer.
CommandResult add_pending_layers(Session& s, const nlohmann::json& params, const std::string& what,
                                 const std::string& source, std::vector<PendingLayer> pending);

// --- delimited text and text given in the parameters ---
// "x", "y", "wkt", "crs" (trimmed, non-empty) and "delimiter" (as given):
// none when none of them is given; an error for a bad "crs" (checked first)
// or a bad "delimiter".
std::expected<std::optional<data::csv::DelimitedOptions>, std::string> delimited_options(
    const nlohmann::json& params);
// One ASCII byte other than line feed, carriage return and '"'; "\t" and
// "tab" for a tab.
std::expected<std::optional<char>, std::string> parse_delimiter(const std::optional<std::string>& text);
bool is_delimited_text_path(std::string_view name);
// The whole file, at most `limit` bytes by its metadata; errors name the path.
std::expected<std::string, std::string> read_whole_file(const std::string& path, uint64_t limit);
// A .csv/.tsv/.txt path with options, read by the delimited reader; none
// (not handled) for any other path or when no option is given.
std::expected<std::optional<data::io::ImportedLayer>, std::string> read_delimited_file(
    const nlohmann::json& params, const std::string& path);
// A file held in memory: the import's layers with the "layer" filter, added
// through add_import_results.
CommandResult add_file_bytes(Session& s, const nlohmann::json& params, const std::string& file_name,
                             std::string_view bytes);
// A picture a KML document lays over the map, placed and turned.
struct OverlayRaster {
  std::string name;
  data::raster::RasterData raster;
};
// Several layers of one import and the pictures it places: one failing
// doesn't stop the others; "name" names the first layer added.
CommandResult add_import_results(Session& s, const nlohmann::json& params, std::string_view file_name,
                                 std::vector<data::io::ImportedLayer> layers,
                                 std::vector<OverlayRaster> overlays);
CommandResult add_data_text(Session& s, const nlohmann::json& params);
// A file sent as base64 "data" under its "fileName".
CommandResult add_data_bytes(Session& s, const nlohmann::json& params);
std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text);
// --- looking into a file before adding it (info.fileLayers, info.fileColumns) ---
CommandResult file_layers(Session& s, const nlohmann::json& params);
CommandResult file_columns(Session& s, const nlohmann::json& params);
// --- photos ---
// True for names ending in ".jpg" or ".jpeg", letter case aside.
bool is_jpeg_name(std::string_view name);
CommandResult add_photos(Session& s, const nlohmann::json& params);
// One photo held in memory, added as layer.addPhotos adds a list of one.
CommandResult add_photo_bytes(Session& s, const std::string& layer_name, const std::string& file_name,
                              std::string_view bytes);
// One sheet of a workbook held in memory ("layer" names the sheet; "x", "y",
// "wkt" and "crs" as for delimited text), named after the path's stem.
std::expected<data::io::ImportedLayer, std::string> read_spreadsheet_bytes(const nlohmann::json& params,
                                                                          const std::string& path,
                                                                          std::string_view bytes);
CommandResult add_spreadsheet_bytes(Session& s, const nlohmann::json& params, const std::string& path,
                                    std::string_view bytes);
// One line per encoded polyline text.
CommandResult add_encoded_polyline(Session& s, const nlohmann::json& params);
CommandResult add_sample(Session& s, const nlohmann::json& params);
// The whole table of a layer read in place, held in the layer from now on.
CommandResult load_all(Session& s, const nlohmann::json& params);
CommandResult define_projection(Session& s, const nlohmann::json& params);

// --- selection, flags, zoom, query, labels ---
std::expected<std::vector<uint32_t>, std::string> resolve_layers(const Session& s,
                                                                 const nlohmann::json& params);
std::vector<uint32_t> current_selection(const Session& s);
CommandResult select(Session& s, const nlohmann::json& params);
CommandResult visibility(Session& s, const nlohmann::json& params);
CommandResult selectable(Session& s, const nlohmann::json& params);
CommandResult expand(Session& s, const nlohmann::json& params);
CommandResult zoom_to(Session& s, const nlohmann::json& params);
CommandResult definition_query(Session& s, const nlohmann::json& params);
CommandResult symbology(Session& s, const nlohmann::json& params);

// --- tables and fields ---
CommandResult table_open(Session& s, const nlohmann::json& params);
CommandResult table_close(Session& s, const nlohmann::json& params);
CommandResult table_remove(Session& s, const nlohmann::json& params);
CommandResult fields(Session& s, const nlohmann::json& params);

// --- whole-layer display numbers ---
CommandResult transparency(Session& s, const nlohmann::json& params);
CommandResult scale_range(Session& s, const nlohmann::json& params);
CommandResult reference_scale(Session& s, const nlohmann::json& params);

// --- removing, moving and renaming ---
CommandResult remove(Session& s, const nlohmann::json& params);
CommandResult move_up(Session& s, const nlohmann::json& params);
CommandResult move_down(Session& s, const nlohmann::json& params);
CommandResult move(Session& s, const nlohmann::json& params);
CommandResult rename(Session& s, const nlohmann::json& params);
// Drops the layers from the active map; groups and the layer selection are
// the caller's to tidy.
void remove_layers(Session& s, const std::vector<uint32_t>& ids);
// The active map's terrain gives way when its DEM layer is removed (a plain notice).
void terrain_after_removal(Session& s, const std::vector<std::string>& removed);
// Legends of the active map's frames stop leaving out a name no layer bears any
// more, or follow it to its new name.
void legends_follow_layer_name(Session& s, std::string_view old_name, std::optional<std::string_view> new_name);
// The DEM layer name the active map's terrain takes its heights from.
std::optional<std::string> terrain_layer_name(const Session& s);
size_t count_layers_named(const Session& s, std::string_view name);
void set_terrain_layer_name(Session& s, std::string_view name);

}  // namespace tolvane::engine::cmd::layer

namespace tolvane::engine::cmd::labels {

CommandResult enable(Session& s, const nlohmann::json& params);
CommandResult field(Session& s, const nlohmann::json& params);
CommandResult style(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::labels

// The stored forms of the map model's records in the project file: each
// record has a writer (compact JSON, members in declaration order, the keys
// its rules leave out not written) and a reader on the shared Reader (any key
// order, or the array form; errors name the key or the record type).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "map/map.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::map::records {

// Attribute values, fields, coordinate systems, datasets.
void write_value(const data::Value& v, std::string& out);
data::Value read_value(Reader& r);
void write_crs(const data::Crs& c, std::string& out);
data::Crs read_crs(Reader& r);
void write_rgba(const Rgba& c, std::string& out);
Rgba read_rgba(Reader& r);
// The dataset's keys into an object the caller opened (a table writes its id first).
// `source_backed`: the features come from the layer's source and are written as [].
void write_dataset_members(const data::Dataset& d, bool source_backed, Obj& o, std::string& out);
void write_dataset(const data::Dataset& d, bool source_backed, std::string& out);
data::Dataset read_dataset(Reader& r);
// The 8 dataset keys in declaration order, and the reading of one of them.
extern const FieldSpec kDatasetFields[8];
struct DatasetParts {
  data::Dataset ds;
  std::vector<data::Feature> features;
};
void read_dataset_field(Reader& r, size_t index, DatasetParts& parts);

// Symbology.
void write_symbol(const Symbol& s, std::string& out);
Symbol read_symbol(Reader& r);
void write_line_stroke(const LineStroke& s, std::string& out);
LineStroke read_line_stroke(Reader& r);
void write_renderer(const Renderer& r, std::string& out);
Renderer read_renderer(Reader& r);
void write_labeling(const Labeling& l, std::string& out);
Labeling read_labeling(Reader& r);

// Map parts.
void write_camera(const Camera& c, std::string& out);
Camera read_camera(Reader& r);
void write_tile_layer(const TileLayer& t, std::string& out);
TileLayer read_tile_layer(Reader& r);
void write_time_slider(const TimeSlider& t, std::string& out);
TimeSlider read_time_slider(Reader& r);
void write_source_layer(const SourceLayer& s, std::string& out);
SourceLayer read_source_layer(Reader& r);

// Layers and maps.
void write_layer(const Layer& l, std::string& out);
Layer read_layer(Reader& r);
void write_map(const Map& m, std::string& out);
Map read_map(Reader& r);

// One record alone as a whole text (map and layer files).
std::string map_text(const Map& m);
std::expected<Map, std::string> map_from_text(std::string_view text);
std::string layer_text(const Layer& l);
std::expected<Layer, std::string> layer_from_text(std::string_view text);

}  // namespace tolvane::map::records

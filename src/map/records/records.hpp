// The stored forms of the map model's records in the project file: each
// record has a writer (compact JSON, members in declaration order, the keys
// its rules leave out not written) and a reader on the shared Reader (any key
// order, or the array form; errors name the key or the record type).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "map/map.hpp"
#include "map/style_item.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::map::records {

// Standard base64 (A-Z, a-z, 0-9, "+", "/", "=" padding); `canonical` also
// refuses a last group whose unused bits are not zero.
std::string base64_text(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> base64_bytes(std::string_view text, bool canonical);

// Attribute values, fields, coordinate systems, datasets.
void write_value(const data::Value& v, std::string& out);
data::Value read_value(Reader& r);
void write_feature(const data::Feature& f, std::string& out);
data::Feature read_feature(Reader& r);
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

// Per-feature expressions (a label class's "by", a layer's "symbol_by"): a
// member is kept when it is a non-blank text of at most 10,000 bytes (or
// characters); anything else, and a record that is not an object or a short
// enough array, leaves members unset. Never an error but malformed JSON.
enum class ExpressionLimit : uint8_t { Bytes, Characters };
void read_lenient_expressions(Reader& r, std::span<const std::string_view> keys, ExpressionLimit limit,
                              std::span<std::optional<std::string>* const> slots);

// Symbology.
void write_symbol(const Symbol& s, std::string& out);
Symbol read_symbol(Reader& r);
void write_line_stroke(const LineStroke& s, std::string& out);
LineStroke read_line_stroke(Reader& r);
void write_renderer(const Renderer& r, std::string& out);
Renderer read_renderer(Reader& r);
void write_labeling(const Labeling& l, std::string& out);
Labeling read_labeling(Reader& r);

void write_style_item(const StyleItem& s, std::string& out);
StyleItem read_style_item(Reader& r);

// Map parts.
void write_coord(double x, double y, std::string& out);
std::array<double, 2> read_coord(Reader& r);
void write_camera(const Camera& c, std::string& out);
Camera read_camera(Reader& r);
void write_tile_layer(const TileLayer& t, std::string& out);
TileLayer read_tile_layer(Reader& r);
void write_time_slider(const TimeSlider& t, std::string& out);
TimeSlider read_time_slider(Reader& r);
void write_table_origin(const TableOrigin& t, std::string& out);
TableOrigin read_table_origin(Reader& r, std::string_view name);
void write_postgis_edit(const PostgisEdit& e, std::string& out);
PostgisEdit read_postgis_edit(Reader& r);
void write_gpkg_edit(const GpkgEdit& e, std::string& out);
GpkgEdit read_gpkg_edit(Reader& r);
void write_row_versions(const RowVersions& v, std::string& out);
RowVersions read_row_versions(Reader& r);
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

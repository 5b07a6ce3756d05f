// The contract between geoprocessing tools, the registry and the engine: a
// tool is described by a ToolSpec, reads the project only through an
// InputProvider and hands back a ToolResult that the engine applies.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/dataset.hpp"

namespace tolvane::data::raster {
struct RasterData;
}

namespace tolvane::analysis {

// What kind of value a parameter takes; the order is part of the contract.
struct ParamKind {
  enum class Tag : uint8_t {
    Layer, PolygonLayer, PointLayer, Field, FieldNames, NumericField, CoordinateField, Fields,
    FieldStatistics, Number, Text, Choice, RasterLayer, VectorLayer, RasterLayers, VectorLayers,
    Bool, Path, SaveFile
  };
  Tag tag = Tag::Text;
  std::string input;                 // Fields, FieldStatistics: the layer parameter
  bool statistics = false;           // FieldStatistics: the pairs are merge rules
  std::vector<std::string> choices;  // Choice
  std::string ext;                   // SaveFile
};

std::string_view kind_name(ParamKind::Tag tag);
// The one-line text clients show: the name, plus the payload for the kinds with one.
std::string kind_text(const ParamKind& kind);

struct ParamSpec {
  ParamKind kind;
  std::string name;
  std::string label;
  std::string default_json;  // empty: no default
  std::string description;
  bool required = false;
};

struct OutputItem {
  enum class Kind : uint8_t { Layer, Raster, Table };
  Kind kind = Kind::Layer;
  data::Dataset dataset;        // Layer, Table
  std::string raster_name;      // Raster: the layer name
  std::string raster_file;      // Raster: a file name with the format's extension
  std::vector<uint8_t> geotiff; // Raster: the encoded image
};

struct ToolResultOutput {
  enum class Kind : uint8_t { Layer, Selection, Update, Table, Outputs, File };
  Kind kind = Kind::Layer;
  data::Dataset dataset;            // Layer, Update, Table
  std::string layer;                // Selection, Update
  std::vector<uint64_t> positions;  // Selection
  std::vector<OutputItem> items;    // Outputs
  std::string file_name;            // File
  std::vector<uint8_t> bytes;       // File
};

struct ToolResult {
  ToolResultOutput output;
  std::vector<std::string> messages;
};

struct RasterInput {
  std::shared_ptr<const data::raster::RasterData> raster;
  std::optional<std::string> path;
  std::optional<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>> bytes;
};

struct VectorPmtiles {
  std::vector<uint8_t> bytes;
  std::vector<std::string> notes;
};

// The project as a tool sees it: read-only, every answer valid for the run.
class InputProvider {
 public:
  virtual ~InputProvider() = default;
  virtual const data::Dataset* layer_by_name(std::string_view name) const;
  virtual const data::Dataset* table_by_id(uint32_t id) const;
  virtual std::vector<uint64_t> selection(std::string_view layer) const;
  virtual std::optional<RasterInput> raster_by_name(std::string_view name) const;
  virtual std::optional<std::string> projection() const;
  virtual std::optional<std::pair<double, double>> lon_lat_to_map(double lon, double lat) const;
  virtual std::optional<std::array<double, 4>> view_extent() const;
  virtual std::expected<VectorPmtiles, std::string> export_vector_pmtiles(
      const data::Dataset& dataset, const std::vector<uint64_t>& positions, uint8_t min_zoom,
      uint8_t max_zoom, std::string_view source_layer) const;
  virtual std::expected<std::vector<uint8_t>, std::string> export_raster_pmtiles(
      std::string_view layer, uint8_t min_zoom, uint8_t max_zoom) const;
};

using ToolOutcome = std::expected<ToolResult, std::string>;
using ToolRun = std::function<ToolOutcome(const InputProvider&, const nlohmann::json&)>;

struct ToolSpec {
  std::string id;
  std::string label;
  std::string category;
  std::string description;
  std::vector<ParamSpec> params;
  ToolRun run;
};

}  // namespace tolvane::analysis

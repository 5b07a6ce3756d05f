#include "analysis/tool.hpp"

#include <array>

namespace tolvane::analysis {

namespace {
constexpr std::array<std::string_view, 19> kKindNames = {
    "Layer",        "PolygonLayer",    "PointLayer",   "Field",        "FieldNames",
    "NumericField", "CoordinateField", "Fields",       "FieldStatistics", "Number",
    "Text",         "Choice",          "RasterLayer",  "VectorLayer",  "RasterLayers",
    "VectorLayers", "Bool",            "Path",         "SaveFile"};

std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string_view kind_name(ParamKind::Tag tag) { return kKindNames[static_cast<size_t>(tag)]; }

std::string kind_text(const ParamKind& kind) {
  std::string out(kind_name(kind.tag));
  switch (kind.tag) {
    case ParamKind::Tag::Fields:
      out += " { input: " + quoted(kind.input) + " }";
      break;
    case ParamKind::Tag::FieldStatistics:
      out += " { input: " + quoted(kind.input) +
             ", statistics: " + (kind.statistics ? "true" : "false") + " }";
      break;
    case ParamKind::Tag::SaveFile:
      out += " { ext: " + quoted(kind.ext) + " }";
      break;
    case ParamKind::Tag::Choice: {
      out += "([";
      for (size_t i = 0; i < kind.choices.size(); ++i) {
        if (i) out += ", ";
        out += quoted(kind.choices[i]);
      }
      out += "])";
      break;
    }
    default:
      break;
  }
  return out;
}

// A provider answers only what it has; the rest falls back to these.
const data::Dataset* InputProvider::layer_by_name(std::string_view) const { return nullptr; }
const data::Dataset* InputProvider::table_by_id(uint32_t) const { return nullptr; }
std::vector<uint64_t> InputProvider::selection(std::string_view) const { return {}; }
std::optional<RasterInput> InputProvider::raster_by_name(std::string_view) const { return std::nullopt; }
std::optional<std::string> InputProvider::projection() const { return std::nullopt; }
std::optional<std::pair<double, double>> InputProvider::lon_lat_to_map(double, double) const {
  return std::nullopt;
}
std::optional<std::array<double, 4>> InputProvider::view_extent() const { return std::nullopt; }
std::expected<VectorPmtiles, std::string> InputProvider::export_vector_pmtiles(
    const data::Dataset&, const std::vector<uint64_t>&, uint8_t, uint8_t, std::string_view) const {
  return std::unexpected(std::string("vector-to-PMTiles export is unavailable in this input provider"));
}
std::expected<std::vector<uint8_t>, std::string> InputProvider::export_raster_pmtiles(
    std::string_view, uint8_t, uint8_t) const {
  return std::unexpected(std::string("raster-to-PMTiles export is unavailable in this input provider"));
}

}  // namespace tolvane::analysis

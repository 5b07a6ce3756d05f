// One prepared run of an Ambrel tool: the project's layers and rasters turned
// into files for a work folder (rasters by path or as GeoTIFF, vectors as
// GeoJSON in one working system that measures in metres where it can, tables
// as CSV), one argument per parameter and the outputs to expect back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ambrel/catalogue.hpp"
#include "analysis/tool.hpp"
#include "data/crs/crs.hpp"
#include "data/crs/projection.hpp"

namespace tolvane::ambrel {

struct AmbrelFileRef {
  bool in_folder = true;  // a file of the work folder, else an outside path used unchanged
  std::string name;
  friend bool operator==(const AmbrelFileRef&, const AmbrelFileRef&) = default;
};

struct AmbrelArg {
  std::string name;
  std::variant<nlohmann::json, std::vector<AmbrelFileRef>> value;
};

struct AmbrelExpectedOutput {
  std::string file_name;
  std::string display_name;
};

struct AmbrelJob {
  std::string tool_id;  // the runner's id, without "ambrel:"
  std::string tool_label;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> input_files;
  std::vector<AmbrelArg> args;
  std::vector<AmbrelExpectedOutput> outputs;
  std::vector<std::string> notes;
  data::Crs working_crs = data::Crs::wgs84();
};

struct PreparedJob {
  AmbrelJob job;
  data::crs::Projection projection = data::crs::Projection::identity();
};

// Marks the program's own multi-part raster container, which the runner can't read.
inline constexpr std::string_view kPartsSignature = "Tolvane parts 1\n";

std::expected<PreparedJob, std::string> prepare_job(const analysis::ToolSpec& tool,
                                                    const analysis::InputProvider& provider,
                                                    const nlohmann::json& params);
data::Crs choose_working_crs(const std::vector<std::string>& input_values, const analysis::InputProvider& provider);
std::expected<std::vector<AmbrelFileRef>, std::string> prepare_inputs(std::string_view value, AmbrelDataKind kind,
                                                                      const analysis::InputProvider& provider,
                                                                      const data::Crs& crs,
                                                                      const data::crs::Projection& projection,
                                                                      AmbrelJob& job);
nlohmann::json normalize_value(const nlohmann::json& value, AmbrelDataKind kind);
std::string safe_name(std::string_view text);
AmbrelFileRef add_input_file(AmbrelJob& job, std::string_view name, std::string_view ext, std::vector<uint8_t> bytes);
// Every vertex projected; false when one failed or came out non-finite (it keeps its coordinates).
bool reproject_forward(data::Geometry& g, const data::crs::Projection& p);
bool reproject_inverse(data::Geometry& g, const data::crs::Projection& p);

// The pieces of a ";"-separated list of names, trimmed, empty ones dropped.
std::vector<std::string> split_names(std::string_view value);

}  // namespace tolvane::ambrel

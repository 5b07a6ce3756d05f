// Running a prepared Ambrel job: a fresh work folder in the temporary folder,
// the input files written into it, one runner process, and what it left
// behind read back as layers, tables, rasters and messages. The folder is
// removed when the run is over, whatever happened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ambrel/job.hpp"
#include "analysis/tool.hpp"

namespace tolvane::ambrel {

using ProducedFile = std::pair<std::string, std::vector<uint8_t>>;

inline constexpr unsigned kFolderAttempts = 16;
inline constexpr size_t kMessageLines = 40;
inline constexpr size_t kTextLines = 30;
inline constexpr size_t kResultChars = 2000;

// The provider's run handler.
analysis::ToolOutcome run_tool(const analysis::ToolSpec& tool, const analysis::InputProvider& provider,
                               const nlohmann::json& params);
analysis::ToolOutcome execute_job(const AmbrelJob& job, const data::crs::Projection& projection);
std::expected<std::filesystem::path, std::string> make_work_folder();
std::vector<std::string> argument_texts(const std::vector<AmbrelArg>& args, std::string_view folder);
std::string value_text(const nlohmann::json& value);
std::vector<ProducedFile> list_output_files(const std::filesystem::path& folder, const AmbrelJob& job);
analysis::ToolResult read_outputs(const AmbrelJob& job, std::vector<ProducedFile> files,
                                  const std::vector<std::string>& lines, const std::filesystem::path& folder,
                                  const data::crs::Projection& projection);
std::optional<std::string> text_message(std::string_view display, std::string_view bytes);

}  // namespace tolvane::ambrel

// The geoprocessing command module: running a registry tool on the open
// project (gp.run and the one-tool shortcuts), applying its outcome and
// keeping the project's run history.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/control.hpp"
#include "analysis/tool.hpp"
#include "engine/command_spec.hpp"
#include "engine/project.hpp"
#include "geom/extent.hpp"

namespace tolvane::engine::cmd::gp {

std::span<const CommandSpec> specs();

// What the step that ends a run is told besides its outcome.
struct ToolRunInfo {
  std::string label;
  std::string tool_id;
  std::optional<std::pair<std::string, nlohmann::json>> command;
  uint64_t started = 0;  // Unix milliseconds, 0 before 1970
};

// One history entry before it is stored.
struct HistoryEntry {
  std::string tool;
  std::string id;
  nlohmann::json params;
  std::optional<std::pair<std::string, nlohmann::json>> command;
  uint64_t at = 0;
  bool ok = true;
  std::vector<std::string> messages;
  uint64_t millis = 0;
  std::vector<std::string> outputs;
};

// The stored form: keys in the project file's order, empty id, absent
// command and zero time left out.
GpRecord to_record(const HistoryEntry& e);
// Appends a record; a successful one makes room by dropping the oldest when
// the history holds 500 or more.
void append_history(Project& p, GpRecord record, bool trim);

// A run that finished outside the command that started it.
struct FinishedRun {
  analysis::ToolOutcome outcome;
  std::string label;
  std::string tool_id;
  nlohmann::json params;
  uint64_t id = 0;
  uint64_t started = 0;
  uint64_t elapsed = 0;
};

// A file waiting for the user's download service.
struct PendingFile {
  std::string name;
  HistoryEntry record;
  std::optional<std::vector<uint8_t>> bytes;
  uint64_t id = 0;
};

struct RunQueues {
  std::vector<FinishedRun> finished;
  std::vector<PendingFile> pending;
};
RunQueues& queues(Session& s);

std::optional<std::string> canonical_tool_id(std::string_view text);
bool output_overwrites_source(const std::string& source, const std::string& destination);

CommandResult execute_tool(Session& s, const ToolRunInfo& info, const nlohmann::json& params,
                           analysis::ToolOutcome outcome, uint64_t elapsed);
CommandResult run_recorded(Session& s, std::string_view tool, const nlohmann::json& params,
                           std::shared_ptr<analysis::Control> control);
nlohmann::json history_params(const analysis::ToolSpec* tool, const nlohmann::json& params);

// The active map's view as a longitude/latitude box (empty when nothing converts).
geom::Extent view_lon_lat_box(const Session& s);

CommandResult run(Session& s, const nlohmann::json& params);
CommandResult spatial_join(Session& s, const nlohmann::json& params);
CommandResult zonal_stats(Session& s, const nlohmann::json& params);
CommandResult buffer_point(Session& s, const nlohmann::json& params);
CommandResult tools(Session& s, const nlohmann::json& params);
CommandResult finish(Session& s, const nlohmann::json& params);
CommandResult file_delivered(Session& s, const nlohmann::json& params);
CommandResult clear_history(Session& s, const nlohmann::json& params);

// The Ambrel runner: its status record, the install step and the commands.
nlohmann::json ambrel_status();
std::expected<std::string, std::string> install_ambrel_runner();
// True for a tool the provider "ambrel" registered at run time.
bool is_ambrel_tool(const analysis::ToolSpec& tool);
CommandResult ambrel(Session& s, const nlohmann::json& params);
CommandResult install_ambrel(Session& s, const nlohmann::json& params);
CommandResult set_ambrel(Session& s, const nlohmann::json& params);
CommandResult uninstall_ambrel(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::gp

// The engine's one stateful object: the open project and everything that lives
// beside it (the command registry, notices, undo and redo, the view history,
// the active items of the panes, the session log and the diagnostics sink).
// One per process, used on one thread, no lock. Every command reaches the
// project through Session::run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "engine/connections/pending_s3_choice.hpp"
#include "engine/connections/store.hpp"
#include "data/diagnostics/history.hpp"
#include "engine/project.hpp"
#include "map/raster_style.hpp"
#include "map/symbology/ramp.hpp"
#include "engine/session_log.hpp"
#include "engine/sources/source_lists.hpp"

namespace tolvane::engine {

namespace cmd::gp {
struct RunQueues;
}
namespace cmd::models {
struct ModelRun;
}
namespace cmd::workflows {
struct KeptRuns;
}

struct Notice {
  std::string text;
  bool error = false;
};

// Centre x, centre y (map coordinates), resolution (map units per pixel),
// bearing and pitch (degrees).
struct ViewRecord {
  double x = 0, y = 0, res = 0, bearing = 0, pitch = 0;
  friend bool operator==(const ViewRecord&, const ViewRecord&) = default;
};

struct PathState {
  std::string path;
  bool flag = false;
  friend bool operator==(const PathState&, const PathState&) = default;
};

// The project-file state a command changed, as it was before.
struct FileState {
  std::optional<PathState> project_path;
  std::optional<PathState> opened_package;
  uint64_t opened_revision = 0;
};

struct UndoStep {
  Project project;
  std::optional<size_t> active_layout;
  std::optional<std::string> agent;
  std::string label;
  uint64_t revision = 0;
  std::optional<FileState> file_state;
};

// The per-project part of the session set aside while a command installs
// another project, so that a failure can put it back.
struct WorkspaceStash {
  uint64_t generation = 0;
  std::vector<UndoStep> undo_stack, redo_stack;
  std::vector<ViewRecord> previous_extents, next_extents;
  std::optional<ViewRecord> last_view;
  std::vector<uint32_t> selected_layers;
  std::map<uint32_t, uint64_t> layer_edit_counts;
  std::string history_projection;
  std::optional<uint32_t> active_layer, open_table_layer, active_table;
  std::string map_tool;
  std::optional<uint64_t> saved_revision;
  uint64_t project_revision = 0, opened_revision = 0;
  std::optional<PathState> project_path, opened_package;
  uint64_t project_load_count = 0, opened_history_len = 0;
};

using ProgressFn = std::function<void(std::string_view label, double fraction)>;

class Session {
 public:
  static constexpr size_t kMaxNotices = 200;
  static constexpr size_t kMaxUndo = 40;
  static constexpr size_t kMaxViews = 50;

  // The registry of every built-in command.
  explicit Session(Project project);
  // A session over a registry of one's own (tests, embedders).
  Session(Project project, std::vector<CommandSpec> registry);

  // --- project and registry ---
  Project project;
  std::vector<CommandSpec> registry;
  const CommandSpec* find_spec(std::string_view id) const;

  // --- notices and diagnostics ---
  std::vector<Notice> notices;
  uint64_t notice_count = 0;
  std::shared_ptr<data::diagnostics::DiagnosticsSink> diagnostics =
      data::diagnostics::DiagnosticsSink::create();
  std::optional<std::string> running_command;
  // Level 0 error, 1 warning, 2 plain notice. Callers sanitise outside texts.
  void notify(std::string text, uint8_t level);
  void warn(std::string text) { notify(std::move(text), 1); }

  // --- dispatch ---
  uint32_t command_depth = 0;
  uint32_t mutating_depth = 0;
  bool no_undo_step = false;
  bool error_reported = false;
  std::optional<std::string> pending_undo_group;
  std::optional<std::string> acting_agent;
  std::optional<std::string> last_undo_group;
  std::vector<UndoStep> undo_stack;
  std::vector<UndoStep> redo_stack;
  uint64_t project_revision = 0;
  uint64_t revision_counter = 0;
  std::optional<uint64_t> saved_revision = 0;
  std::optional<PathState> project_path;
  std::optional<PathState> opened_package;
  uint64_t opened_revision = 0;
  std::optional<WorkspaceStash> workspace_stash;
  uint64_t project_generation = 0;
  uint64_t view_generation = 1;
  uint64_t command_count = 0;
  std::vector<std::string> pending_downloads;  // compact JSON of each request
  // The place a newly added tile layer brings, applied once its data is there.
  struct RecordedView {
    std::string address;
    std::array<double, 5> camera{};  // centre x, y, resolution, bearing, pitch
  };
  std::optional<RecordedView> recorded_view;

  CommandResult run(std::string_view id, const nlohmann::json& params);
  CommandResult run_without_undo(std::string_view id, const nlohmann::json& params);
  CommandResult run_inner(std::string_view id, const nlohmann::json& params);
  std::optional<std::string> guard_in_place_edit(std::string_view id, bool mutates,
                                                 std::string_view label,
                                                 std::optional<uint32_t> layer) const;
  void settle_selection();

  // --- active items ---
  std::optional<uint32_t> active_layer;
  std::vector<uint32_t> selected_layers;
  std::optional<uint32_t> selection_anchor;
  std::optional<uint32_t> open_table_layer;
  std::optional<uint32_t> active_table;
  std::optional<size_t> active_layout, active_report, active_presentation, active_notebook;
  bool has_layer_clipboard = false;
  // The features of the last copy or cut; kept for the session, never saved.
  std::optional<data::Dataset> clipboard;

  const Map& active_map() const;
  // Appends a map named "Map" when there is none and clamps the active index.
  Map& active_map_mut();
  std::optional<size_t> active_map_index() const;
  // Scale denominator of the active map's view at its centre (0.28 mm pixels).
  double active_ground_scale() const;

  // --- targets (a command's "layer", "table", selection) ---
  std::expected<uint32_t, std::string> resolve_layer(const nlohmann::json& params) const;
  std::expected<size_t, std::string> resolve_table(const nlohmann::json& params) const;
  // A built-in ramp by name or label, else a saved ramp of the project.
  std::expected<map::Ramp, std::string> resolve_ramp(std::string_view name) const;
  void set_selected_layers(std::vector<uint32_t> ids, std::optional<uint32_t> make_active);

  // The display new single-band rasters of continuous values get.
  map::RasterStyleDefaults default_raster_style;

  // --- view history ---
  double viewport_width = 1200;
  double viewport_height = 720;
  std::vector<ViewRecord> previous_extents;
  std::vector<ViewRecord> next_extents;
  std::optional<ViewRecord> last_view;
  std::string history_projection;
  void record_view_history();
  void check_view_history_projection();
  bool next_extent();
  bool previous_extent();
  bool has_previous_extent() const;
  bool has_next_extent() const;
  // Moves the other maps to the active map's place and scale.
  void sync_linked_views();

  // --- undo and redo ---
  bool undo();
  bool redo();
  void forget_reserved_layer(std::string_view token);
  void stash_workspace();
  WorkspaceStash take_workspace();
  void restore_snapshot(uint64_t generation);

  // --- other session state ---
  SessionLog session_log;
  SourceLists sources;
  // Saved connections and their session credentials; the desktop's list and a
  // secret store arrive only when the user opts in to saved secrets.
  ConnectionStore connections;
  // Buckets whose sources wait for the user's choice of saved storage
  // connection (connection.resolveS3); emptied when another project is put in place.
  std::vector<s3_connections::PendingS3Choice> pending_s3_choices;
  bool saved_preferences_applied = false;
  std::string map_tool = "explore";
  ProgressFn progress;
  std::map<uint32_t, uint64_t> layer_edit_counts;
  uint64_t project_load_count = 0;
  uint64_t opened_history_len = 0;
  // Tool runs and file exports that end after their command (made on first use).
  std::shared_ptr<cmd::gp::RunQueues> gp_runs;
  // Lower-cased names of the models made in this session: only these may run
  // tools that read or write files. Emptied when another project opens.
  std::set<std::string> models_made_here;
  // Lower-cased names of the tasks made in this session: only these may run
  // steps that touch files. Kept when another project opens.
  std::set<std::string> made_tasks;
  bool task_running = false;
  // The last model run, kept for deliveries that arrive later.
  std::shared_ptr<cmd::models::ModelRun> model_run;
  // Raster workflow runs a host worked out and keeps until a command adds them.
  std::shared_ptr<cmd::workflows::KeptRuns> kept_runs;

 private:
  bool step_back(std::vector<UndoStep>& from, std::vector<UndoStep>& to);
  void write_log_entry(std::string_view id, const nlohmann::json& params,
                       const CommandResult& result, const std::optional<std::string>& step_label,
                       bool new_entry, uint64_t at, uint64_t elapsed_ns);
};

}  // namespace tolvane::engine

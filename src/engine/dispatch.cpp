// Session::run and the dispatcher behind it: the one door of every command.
#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/web/recorded_view.hpp"
#include "engine/sources/recent.hpp"
#include "engine/clock.hpp"
#include "engine/reconcile.hpp"
#include "engine/redaction.hpp"
#include "engine/session.hpp"
#include "data/utf8.hpp"

namespace tolvane::engine {
namespace {

bool is_plugin_id(std::string_view id) { return id.size() >= 7 && id.substr(0, 7) == "plugin:"; }

// Puts a saved value back when the scope ends, however it ends.
template <class T>
struct Restore {
  T& slot;
  T saved;
  explicit Restore(T& s) : slot(s), saved(s) {}
  ~Restore() { slot = std::move(saved); }
};


// What a failed command must leave as it found beside the project: the
// active layer and table, the layer selection and the view history (the
// views themselves are in the project).
struct SessionState {
  std::optional<uint32_t> active_layer, selection_anchor, open_table_layer, active_table;
  std::vector<uint32_t> selected_layers;
  std::vector<ViewRecord> previous_extents, next_extents;
  std::optional<ViewRecord> last_view;
  std::string history_projection;

  static SessionState of(const Session& s) {
    return SessionState{s.active_layer,     s.selection_anchor, s.open_table_layer, s.active_table,
                     s.selected_layers,  s.previous_extents, s.next_extents,     s.last_view,
                     s.history_projection};
  }
  void put_back(Session& s) {
    s.active_layer = active_layer;
    s.selection_anchor = selection_anchor;
    s.open_table_layer = open_table_layer;
    s.active_table = active_table;
    s.selected_layers = std::move(selected_layers);
    s.previous_extents = std::move(previous_extents);
    s.next_extents = std::move(next_extents);
    s.last_view = last_view;
    s.history_projection = std::move(history_projection);
  }
};

std::string quoted_key(const std::string& key) {
  std::string_view cut = data::utf8::first_chars(key, 40);
  std::string out = "'" + std::string(cut);
  if (cut.size() < key.size()) out += "…";
  return out + "'";
}

// "{id} ignores {keys} (it reads {names})", or nothing.
std::optional<std::string> unread_keys_warning(const CommandSpec& spec,
                                               const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  auto names = CommandSpec::param_names(spec.params);
  if (!names) return std::nullopt;
  std::vector<std::string> unknown;
  for (const auto& [key, value] : params.items())
    if (std::find(names->begin(), names->end(), key) == names->end()) unknown.push_back(key);
  if (unknown.empty()) return std::nullopt;
  std::vector<std::string> items;
  for (size_t i = 0; i < unknown.size() && i < 5; ++i) items.push_back(quoted_key(unknown[i]));
  if (unknown.size() > 5) items.push_back(fmt::format("{} more", unknown.size() - 5));
  std::string reads = names->empty() ? std::string("no parameters")
                                     : fmt::format("{}", fmt::join(*names, ", "));
  return fmt::format("{} ignores {} (it reads {})", spec.id, fmt::join(items, ", "), reads);
}

// Whether the notices added since the count was `before` hold this error text.
bool error_noticed_since(const std::vector<Notice>& notices, uint64_t count, uint64_t before,
                         std::string_view text) {
  uint64_t added = count >= before ? count - before : 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(added, notices.size()));
  for (size_t i = notices.size() - n; i < notices.size(); ++i)
    if (notices[i].error && notices[i].text == text) return true;
  return false;
}

constexpr std::array<std::string_view, 8> kEditAlwaysAllowed = {
    "edit.snap", "edit.copy", "edit.tools", "edit.enable",
    "edit.status", "edit.settings", "edit.template", "edit.snapping"};

}  // namespace

std::optional<std::string> Session::guard_in_place_edit(std::string_view id, bool mutates,
                                                        std::string_view label,
                                                        std::optional<uint32_t> layer) const {
  if (!mutates || id.size() <= 4 || id.substr(0, 5) != "edit.") return std::nullopt;
  if (std::find(kEditAlwaysAllowed.begin(), kEditAlwaysAllowed.end(), id) !=
      kEditAlwaysAllowed.end())
    return std::nullopt;
  if (!layer) return std::nullopt;
  const Layer* l = active_map().layer_by_id(*layer);
  if (!l || !model::is_read_in_place(*l)) return std::nullopt;
  return fmt::format(
      "{}: {} is read in place from its file; Load All Features (layer.loadAll) to edit it", label,
      l->name);
}

void Session::settle_selection() {
  auto clear_past = [](std::optional<size_t>& index, size_t size) {
    if (index && *index >= size) index.reset();
  };
  clear_past(active_layout, project.layouts.size());
  clear_past(active_report, project.reports.size());
  clear_past(active_presentation, project.presentations.size());
  clear_past(active_notebook, project.notebooks.size());

  const Map& map = active_map();
  if (active_layer) {
    if (map.layers.empty())
      active_layer.reset();
    else if (!map.layer_by_id(*active_layer))
      active_layer = map.layers.front().id;
  }
  if (active_layer != selection_anchor) {
    selected_layers.clear();
    selection_anchor = active_layer;
  }
  if (open_table_layer && !map.layer_by_id(*open_table_layer)) open_table_layer.reset();
  if (active_table &&
      std::none_of(project.tables.begin(), project.tables.end(),
                   [&](const TableFile& t) { return t.id == *active_table; }))
    active_table.reset();
}

CommandResult Session::run(std::string_view id, const nlohmann::json& params) {
  data::diagnostics::CaptureScope capture(diagnostics);
  Restore<std::optional<std::string>> label_back(running_command);
  if (find_spec(id))
    running_command = std::string(id);
  else if (is_plugin_id(id))
    running_command = "Plugin";
  else
    running_command.reset();

  // The caller gets the error as the command wrote it (its advice intact);
  // the notice list and the log keep the sanitised copy.
  if (command_depth != 0) return run_inner(id, params);

  std::optional<std::string> step_label;
  if (id == "edit.undo" && !undo_stack.empty()) step_label = undo_stack.back().label;
  if (id == "edit.redo" && !redo_stack.empty()) step_label = redo_stack.back().label;

  uint64_t notices_before = notice_count;
  bool continues_step = pending_undo_group && last_undo_group &&
                        *pending_undo_group == *last_undo_group && !undo_stack.empty();
  uint64_t at = clock::unix_millis_now();
  auto started = std::chrono::steady_clock::now();

  CommandResult result = run_inner(id, params);

  auto elapsed = std::chrono::steady_clock::now() - started;
  uint64_t elapsed_ns =
      elapsed.count() < 0
          ? 0
          : static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  try {
    write_log_entry(id, params, result, step_label, !continues_step, at, elapsed_ns);
  } catch (...) {
    // The log never makes a command fail; the program installs no log sink,
    // so the warning it would write goes nowhere.
  }

  if (!result) {
    std::string clean = redaction::sanitize(result.error());
    if (!error_noticed_since(notices, notice_count, notices_before, clean)) notify(std::move(clean), 0);
  }
  return result;
}

void Session::write_log_entry(std::string_view id, const nlohmann::json& params,
                              const CommandResult& result,
                              const std::optional<std::string>& step_label, bool new_entry,
                              uint64_t at, uint64_t elapsed_ns) {
  if (is_plugin_id(id) && result && result->is_object()) {
    auto pending = result->find("pending");
    if (pending != result->end() && pending->is_boolean() && pending->get<bool>()) return;
  }
  if (session_log.off && id != "project.clearLog" && id != "project.logCommands") return;
  if ((id == "edit.undo" || id == "edit.redo") && !result) return;
  if (!session_log::should_log(registry, id, params)) return;
  nlohmann::json logged = step_label ? nlohmann::json{{"step", *step_label}}
                                     : session_log::sanitize_params(params);
  std::optional<std::string> error;
  if (!result) error = result.error();
  auto entry = SessionLog::make_entry(id, logged, error, at, elapsed_ns / 1'000'000'000,
                                      static_cast<uint32_t>(elapsed_ns % 1'000'000'000));
  if (new_entry || !result)
    session_log.push_entry(std::move(entry));
  else
    session_log.push(std::move(entry));
}

CommandResult Session::run_without_undo(std::string_view id, const nlohmann::json& params) {
  auto undo_saved = std::exchange(undo_stack, {});
  auto redo_saved = std::exchange(redo_stack, {});
  CommandResult result = [&]() -> CommandResult {
    try {
      return run(id, params);
    } catch (...) {
      undo_stack = std::move(undo_saved);
      redo_stack = std::move(redo_saved);
      throw;
    }
  }();
  undo_stack = std::move(undo_saved);
  redo_stack = std::move(redo_saved);
  return result;
}

CommandResult Session::run_inner(std::string_view id, const nlohmann::json& params) {
  std::optional<std::string> undo_group;
  if (command_depth == 0) undo_group = std::exchange(pending_undo_group, std::nullopt);

  if (is_plugin_id(id)) {
    // No plugin is loaded in this build, so no plugin command exists.
    return std::unexpected(fmt::format("unknown command '{}'", id));
  }

  if (recorded_view) cmd::map_tiles::settle_recorded_view(*this, std::chrono::nanoseconds(0));

  const CommandSpec* spec = find_spec(id);
  if (!spec) return std::unexpected(fmt::format("unknown command '{}'", id));

  if (auto warning = unread_keys_warning(*spec, params))
    notify(redaction::sanitize(*warning), 1);

  // A "layer" parameter stands in for the active layer during the checks.
  std::optional<uint32_t> target;
  if (params.is_object()) {
    auto it = params.find("layer");
    if (it != params.end()) {
      std::optional<nlohmann::json> lookup;
      if (it->is_array()) {
        if (!it->empty()) lookup = nlohmann::json{{"layer", it->front()}};
      } else {
        lookup = nlohmann::json{{"layer", *it}};
      }
      if (lookup)
        if (auto resolved = resolve_layer(*lookup)) target = *resolved;
    }
  }

  if (spec->enabled) {
    std::optional<std::string> reason;
    {
      Restore<std::optional<uint32_t>> layer_back(active_layer);
      if (target) active_layer = target;
      try {
        reason = spec->enabled(*this);
      } catch (...) {
        reason = "unavailable";
      }
    }
    if (reason) return std::unexpected(fmt::format("{}: {}", spec->label, *reason));
  }

  if (auto refused = guard_in_place_edit(id, spec->mutates, spec->label,
                                         target ? target : active_layer)) {
    std::string clean = redaction::sanitize(*refused);
    notify(clean, 0);
    return std::unexpected(*refused);
  }

  const bool mutates = spec->mutates;
  std::optional<Project> snapshot;
  std::optional<SessionState> workspace_before;
  std::map<uint32_t, uint64_t> edit_counts_before;
  if (mutates) {
    snapshot = project;
    workspace_before = SessionState::of(*this);
    edit_counts_before = layer_edit_counts;
  }
  const uint64_t revision_before = project_revision;
  const auto layout_before = active_layout;
  const uint64_t generation_before = project_generation;
  const size_t downloads_before = pending_downloads.size();
  const uint64_t notices_before = notice_count;
  const auto path_before = project_path;
  const auto package_before = opened_package;
  const uint64_t opened_revision_before = opened_revision;

  ++command_depth;
  if (mutates) ++mutating_depth;
  no_undo_step = false;
  error_reported = false;

  CommandResult result = [&]() -> CommandResult {
    try {
      return spec->run(*this, params);
    } catch (...) {
      return std::unexpected(
          fmt::format("{} failed unexpectedly; the project was restored", spec->label));
    }
  }();

  if (command_depth > 0) --command_depth;
  if (mutates && mutating_depth > 0) --mutating_depth;

  // Features and fields of a layer read in place live in its file: a command
  // that changed them is undone here, before anything is recorded.
  if (result && mutates)
    if (auto edited = reconcile::edited_in_place_layer(snapshot->maps, project.maps))
      result = std::unexpected(fmt::format(
          "{}: {} is read in place from its file; Load All Features (layer.loadAll) to edit it", spec->label,
          *edited));

  if (!result && mutates) {
    // A failed tool run leaves its record in the history; nothing else stays,
    // not even the records of runs the command made before it failed.
    std::vector<GpRecord> failed_history = std::move(project.gp_history);
    const size_t history_before = snapshot->gp_history.size();
    project = std::move(*snapshot);
    snapshot.reset();
    for (size_t i = history_before; i < failed_history.size(); ++i)
      if (!failed_history[i].ok) project.gp_history.push_back(std::move(failed_history[i]));
    active_layout = layout_before;
    if (project_generation != generation_before) restore_snapshot(generation_before);
    workspace_before->put_back(*this);
    opened_revision = opened_revision_before;
    project_path = path_before;
    opened_package = package_before;
    project_generation = generation_before;
    project_revision = revision_before;
    layer_edit_counts = std::move(edit_counts_before);
    // Of the notices the run added, only its errors stay.
    uint64_t added = notice_count >= notices_before ? notice_count - notices_before : 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(added, notices.size()));
    std::vector<Notice> kept;
    for (size_t i = notices.size() - n; i < notices.size(); ++i)
      if (notices[i].error) kept.push_back(std::move(notices[i]));
    size_t removed = n - kept.size();
    notices.resize(notices.size() - n);
    for (auto& k : kept) notices.push_back(std::move(k));
    notice_count -= removed;
  }

  if (!result) {
    if (pending_downloads.size() > downloads_before) pending_downloads.resize(downloads_before);
    std::string clean = redaction::sanitize(result.error());
    if (!error_reported && !error_noticed_since(notices, notice_count, notices_before, clean))
      notify(std::move(clean), 0);
    error_reported = false;
  } else if (mutates) {
    if (no_undo_step) {
      no_undo_step = false;
    } else {
      std::optional<FileState> file_state;
      if (opened_revision != opened_revision_before || project_path != path_before ||
          opened_package != package_before)
        file_state = FileState{path_before, package_before, opened_revision_before};
      reconcile::assign_new_row_ids(snapshot->maps, project.maps);
      reconcile::refresh_time_filters(snapshot->maps, project.maps);
      bool merge = undo_group && last_undo_group == undo_group && !undo_stack.empty();
      if (!merge) {
        reconcile::strip_snapshot(snapshot->maps);
        undo_stack.push_back(UndoStep{std::move(*snapshot), layout_before, acting_agent,
                                      std::string(spec->label), revision_before,
                                      std::move(file_state)});
        if (undo_stack.size() > kMaxUndo) undo_stack.erase(undo_stack.begin());
      }
      last_undo_group = undo_group;
      redo_stack.clear();
      project_revision = ++revision_counter;
    }
  }

  if (command_depth == 0) workspace_stash.reset();
  settle_selection();
  ++command_count;
  ++view_generation;

  // The source a successful add-data command added can be added again from the recent list.
  if (result)
    if (auto added = sources::recent_source_for(id, params)) sources.record_recent(std::move(*added));

  if (result && id == "layer.addDownload" && params.is_object()) {
    auto layer = params.find("ambrelLayer");
    if (layer != params.end() && layer->is_object()) {
      auto token = layer->find("token");
      if (token != layer->end() && token->is_string())
        forget_reserved_layer(token->get_ref<const std::string&>());
    }
  }
  return result;
}

}  // namespace tolvane::engine

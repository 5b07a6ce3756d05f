// Undo and redo of whole-project steps, and the workspace stash that lets a
// failed command which installed another project get the old one back.
#include <algorithm>

#include "data/text.hpp"
#include "engine/session.hpp"

namespace tolvane::engine {

bool Session::step_back(std::vector<UndoStep>& from, std::vector<UndoStep>& to) {
  last_undo_group.reset();
  if (from.empty()) return false;
  UndoStep step = std::move(from.back());
  from.pop_back();

  std::optional<std::string> layout_name;
  if (active_layout && *active_layout < project.layouts.size())
    layout_name = project.layouts[*active_layout].name;
  const auto layout_before = active_layout;

  std::swap(project, step.project);
  Project& left = step.project;  // the project just left

  std::optional<FileState> exchanged;
  if (step.file_state) {
    FileState now{project_path, opened_package, opened_revision};
    project_path = step.file_state->project_path;
    opened_package = step.file_state->opened_package;
    opened_revision = step.file_state->opened_revision;
    exchanged = std::move(now);
  }

  // Ids handed out after the step are never handed out again.
  project.next_table_id = std::max(project.next_table_id, left.next_table_id);
  for (auto& map : project.maps)
    for (const auto& old : left.maps)
      if (old.name == map.name) map.next_layer_id = std::max(map.next_layer_id, old.next_layer_id);
  {
    uint32_t highest = 0;
    for (const auto& m : left.maps) {
      highest = std::max(highest, m.next_layer_id);
      for (const auto& l : m.layers) highest = std::max(highest, l.id + 1);
    }
    for (auto& m : project.maps) m.next_layer_id = std::max(m.next_layer_id, highest);
  }

  active_layout.reset();
  if (layout_name) {
    for (size_t i = 0; i < project.layouts.size(); ++i)
      if (data::text::iequals_ascii(project.layouts[i].name, *layout_name)) {
        active_layout = i;
        break;
      }
  }
  if (!active_layout && step.active_layout && *step.active_layout < project.layouts.size())
    active_layout = step.active_layout;

  to.push_back(UndoStep{std::move(left), layout_before, step.agent, step.label, project_revision,
                        std::move(exchanged)});
  project_revision = step.revision;

  for (auto& m : project.maps)
    for (auto& l : m.layers) ++l.geometry_rev;  // caches of the layer are read again
  ++view_generation;
  return true;
}

bool Session::undo() { return step_back(undo_stack, redo_stack); }
bool Session::redo() { return step_back(redo_stack, undo_stack); }

void Session::forget_reserved_layer(std::string_view token) {
  auto purge = [&](Project& p) {
    for (auto& m : p.maps) {
      std::vector<uint32_t> ids;
      for (const auto& l : m.layers)
        if (l.dataset.source && l.dataset.source->find(token) != std::string::npos)
          ids.push_back(l.id);
      std::erase_if(m.layers, [&](const Layer& l) {
        return std::find(ids.begin(), ids.end(), l.id) != ids.end();
      });
      std::erase_if(m.tiles, [&](const auto& t) { return t.id.find(token) != std::string::npos; });
      for (auto& g : m.groups)
        std::erase_if(g.children, [&](uint32_t id) {
          return std::find(ids.begin(), ids.end(), id) != ids.end();
        });
    }
  };
  if (token.empty()) return;
  for (auto& s : undo_stack) purge(s.project);
  for (auto& s : redo_stack) purge(s.project);
}

WorkspaceStash Session::take_workspace() {
  WorkspaceStash s;
  s.generation = project_generation;
  s.undo_stack = std::exchange(undo_stack, {});
  s.redo_stack = std::exchange(redo_stack, {});
  s.previous_extents = std::exchange(previous_extents, {});
  s.next_extents = std::exchange(next_extents, {});
  s.last_view = std::exchange(last_view, std::nullopt);
  s.selected_layers = std::exchange(selected_layers, {});
  s.layer_edit_counts = std::exchange(layer_edit_counts, {});
  s.history_projection = history_projection;
  s.active_layer = active_layer;
  s.open_table_layer = open_table_layer;
  s.active_table = active_table;
  s.map_tool = map_tool;
  s.saved_revision = saved_revision;
  s.project_revision = project_revision;
  s.opened_revision = opened_revision;
  s.project_path = project_path;
  s.opened_package = opened_package;
  s.project_load_count = project_load_count;
  s.opened_history_len = opened_history_len;
  selection_anchor.reset();
  pending_undo_group.reset();
  last_undo_group.reset();
  return s;
}

void Session::stash_workspace() {
  if (mutating_depth == 0 || workspace_stash) return;
  workspace_stash = take_workspace();
}

void Session::restore_snapshot(uint64_t generation) {
  if (!workspace_stash || workspace_stash->generation != generation) return;
  WorkspaceStash s = std::move(*workspace_stash);
  workspace_stash.reset();
  undo_stack = std::move(s.undo_stack);
  redo_stack = std::move(s.redo_stack);
  previous_extents = std::move(s.previous_extents);
  next_extents = std::move(s.next_extents);
  last_view = s.last_view;
  selected_layers = std::move(s.selected_layers);
  layer_edit_counts = std::move(s.layer_edit_counts);
  history_projection = std::move(s.history_projection);
  active_layer = s.active_layer;
  open_table_layer = s.open_table_layer;
  active_table = s.active_table;
  map_tool = std::move(s.map_tool);
  saved_revision = s.saved_revision;
  project_revision = s.project_revision;
  opened_revision = s.opened_revision;
  project_path = std::move(s.project_path);
  opened_package = std::move(s.opened_package);
  project_load_count = s.project_load_count;
  opened_history_len = s.opened_history_len;
}

}  // namespace tolvane::engine

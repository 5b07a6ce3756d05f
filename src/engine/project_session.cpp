#include "engine/project_session.hpp"

#include "engine/cmd/raster/notes.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "engine/connections/s3_sources.hpp"

namespace tolvane::engine {

std::expected<void, std::string> open_project_into(Session& s, const std::string& path) {
  auto opened = project::open_file(path);
  if (!opened) return std::unexpected(opened.error());
  std::vector<std::string> notes = std::move(opened->reload_notes);
  s.project = std::move(*opened);
  s.undo_stack.clear();
  s.redo_stack.clear();
  s.previous_extents.clear();
  s.next_extents.clear();
  s.last_view.reset();
  s.history_projection.clear();
  s.active_layer.reset();
  s.selected_layers.clear();
  s.selection_anchor.reset();
  s.open_table_layer.reset();
  s.active_table.reset();
  s.active_layout.reset();
  s.active_report.reset();
  s.active_presentation.reset();
  s.active_notebook.reset();
  s.layer_edit_counts.clear();
  s.models_made_here.clear();
  s.project_path = PathState{path, false};
  s.opened_package.reset();
  ++s.project_generation;
  ++s.project_load_count;
  s.saved_revision = s.project_revision;
  s.opened_revision = s.project_revision;
  for (auto& n : notes) s.warn(std::move(n));
  cmd::raster::post_raster_notes(s);
  s.pending_s3_choices.clear();
  s3_connections::resolve_project_sources(s);
  return {};
}

std::expected<size_t, std::string> save_project_from(Session& s, const std::string& path) {
  auto saved = project::save_file(s.project, path);
  if (!saved) return std::unexpected(saved.error());
  s.project_path = PathState{path, false};
  s.saved_revision = s.project_revision;
  return *saved;
}

}  // namespace tolvane::engine

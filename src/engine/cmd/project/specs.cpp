#include "engine/cmd/project/specs.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "engine/cmd/project/log_cmds.hpp"
#include "engine/cmd/project/project_cmds.hpp"
#include "engine/cmd/project/summary.hpp"
#include "engine/cmd/project/tool_set.hpp"
#include "engine/cmd/time/window.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::project {
namespace {

std::optional<std::string> can_undo(const Session& s) {
  if (s.undo_stack.empty()) return "nothing to undo";
  return std::nullopt;
}

std::optional<std::string> can_redo(const Session& s) {
  if (s.redo_stack.empty()) return "nothing to redo";
  return std::nullopt;
}

constexpr std::array kSpecs = {
    CommandSpec{"project.new", "New Project", "Project", "Mod+N", R"~({"name"?: string})~", nullptr,
                &new_project, false},
    CommandSpec{"project.sample", "World Atlas Sample", "Project", "", "{}", nullptr, &sample,
                false},
    CommandSpec{"project.open", "Open Project", "Project", "Mod+O", R"~({"path": string})~", nullptr,
                &open, false},
    CommandSpec{"project.openText", "Open Project (from text)", "Project", "",
                R"~({"text": project JSON, "fileName"?: string, "package"?: "true for package contents: never restore saved layer secrets"})~",
                nullptr, &open_text, false},
    CommandSpec{"project.save", "Save Project", "Project", "Mod+S", R"~({"path"?: string})~",
                nullptr, &save, false},
    CommandSpec{"project.saveAs", "Save Project As", "Project", "Mod+Shift+S",
                R"~({"path": string})~", nullptr, &save_as, false},
    CommandSpec{"project.rename", "Rename Project", "Project", "", R"~({"name": string})~", nullptr,
                &rename, true},
    CommandSpec{"edit.undo", "Undo", "Quick Access Toolbar", "Mod+Z", "{}", &can_undo, &undo,
                false},
    CommandSpec{"edit.redo", "Redo", "Quick Access Toolbar", "Mod+Y", "{}", &can_redo, &redo,
                false},
    CommandSpec{"tool.set", "Set Map Tool", "Home › Navigate", "",
                R"~({"tool": "explore"|"select"|"selectPolygon"|"selectLasso"|"selectRadius"|"zoomIn"|"measure"|"measureArea"|"createPoint"|"createLine"|"createPolygon"|"editVertices"|"cutPolygon"|"reshape"|"graphicPoint"|"graphicText"|"graphicLine"|"graphicCurve"|"graphicFreehand"|"graphicPolygon"|"graphicLasso"|"graphicRectangle"|"graphicCircle"|"graphicEllipse"|"graphicPicture"})~",
                nullptr, &set_tool, false},
    CommandSpec{"info.project", "Project Info", "Project", "",
                R"~({"nameFilter"?: string, "includeFields"?: bool})~", nullptr, &info_project, false},
    CommandSpec{"info.commands", "List Commands", "Help", "", "{}", nullptr, &list_commands,
                false},
    CommandSpec{"project.log", "Session Log", "Project", "",
                R"~({"since"?: milliseconds since 1970 (UTC), "until"?: milliseconds, "command"?: "a command id, or the start of one (layer.)", "failed"?: bool (true: only those that failed; false: only those that succeeded), "limit"?: entries, a whole number (default 100, the newest; 1 to 1000)} → {"entries": [{"at", "command", "params", "ok", "error"?, "millis"}], "count": matching, "total": in the log, "on": bool})~",
                nullptr, &show_log, false},
    CommandSpec{"project.exportLog", "Export Session Log", "Project", "",
                R"~({"path": ".csv, .jsonl or .ndjson file", "format"?: "csv"|"jsonl" (for a path with no extension; one given must match the extension)})~",
                nullptr, &export_log, false},
    CommandSpec{"project.clearLog", "Clear Session Log", "Project", "", "{}", nullptr, &clear_log,
                false},
    CommandSpec{"project.logCommands", "Log Commands", "Project", "",
                R"~({"on"?: bool (default: turn it the other way)})~", nullptr, &log_commands, false},
};

}  // namespace

std::span<const CommandSpec> specs() { return kSpecs; }

CommandResult undo(Session& s, const nlohmann::json&) {
  if (!s.undo()) return std::unexpected(std::string("nothing to undo"));
  time::apply_time_window(s);
  return nlohmann::json();
}

CommandResult redo(Session& s, const nlohmann::json&) {
  if (!s.redo()) return std::unexpected(std::string("nothing to redo"));
  time::apply_time_window(s);
  return nlohmann::json();
}

CommandResult list_commands(Session& s, const nlohmann::json&) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& spec : s.registry)
    out.push_back({{"id", spec.id},
                   {"label", spec.label},
                   {"location", spec.location},
                   {"params", spec.params},
                   {"shortcut", spec.shortcut}});
  return out;
}

}  // namespace tolvane::engine::cmd::project

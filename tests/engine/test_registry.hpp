// A registry of small test commands and a session over it, shared by the
// dispatch, undo and session-log tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cmd/project/specs.hpp"
#include "engine/session.hpp"

namespace testreg {

using namespace tolvane::engine;
using nlohmann::json;

inline CommandResult rename(Session& s, const json& p) {
  s.project.name = p.value("name", std::string("renamed"));
  return json{{"name", s.project.name}};
}

inline CommandResult add_layer(Session& s, const json& p) {
  Map& m = s.active_map_mut();
  Layer l;
  l.id = m.allocate_id();
  l.name = p.value("name", std::string("layer"));
  if (p.value("inPlace", false)) l.source.emplace();
  m.layers.insert(m.layers.begin(), l);
  s.active_layer = l.id;
  return json{{"id", l.id}};
}

inline CommandResult remove_layer(Session& s, const json& p) {
  auto id = s.resolve_layer(p);
  if (!id) return std::unexpected(id.error());
  std::erase_if(s.active_map_mut().layers, [&](const Layer& l) { return l.id == *id; });
  return json();
}

inline CommandResult fail_with_notices(Session& s, const json&) {
  s.project.name = "changed";
  s.notify("w", 1);
  s.notify("p", 2);
  s.notify("e", 0);
  return std::unexpected(std::string("boom"));
}

inline CommandResult throws(Session& s, const json&) {
  s.project.name = "changed";
  throw std::runtime_error("broken invariant");
}

inline CommandResult ok(Session&, const json&) { return json(); }

inline CommandResult no_undo(Session& s, const json&) {
  s.project.name = "quiet";
  s.no_undo_step = true;
  return json();
}

inline CommandResult notices_then_fail(Session& s, const json& p) {
  int n = p.value("n", 0);
  std::string text = p.value("text", std::string("x"));
  for (int i = 0; i < n; ++i) s.notify(i == 0 ? text : "n" + std::to_string(i), i == 0 ? 0 : 2);
  return std::unexpected(text);
}

inline CommandResult nested(Session& s, const json&) {
  auto r = s.run("t.fail", json());
  return json{{"inner", r ? "ok" : r.error()}};
}

inline CommandResult replace_then_fail(Session& s, const json&) {
  s.stash_workspace();
  s.project = Project::create("Other");
  ++s.project_generation;
  (void)s.take_workspace();
  return std::unexpected(std::string("could not open"));
}

// Adds a layer, makes it the active one, moves the view (recording it in the
// history) and then fails.
inline CommandResult move_then_fail(Session& s, const json& p) {
  auto added = add_layer(s, json{{"name", "half-made"}});
  s.set_selected_layers({(*added)["id"].get<uint32_t>()}, (*added)["id"].get<uint32_t>());
  s.active_map_mut().camera.center[0] += 500000;
  s.record_view_history();
  if (p.value("throw", false)) throw std::runtime_error("broken invariant");
  return std::unexpected(std::string("could not finish"));
}

inline CommandResult toggle_log(Session& s, const json&) {
  s.session_log.off = !s.session_log.off;
  return json();
}

inline std::optional<std::string> refuse(const Session&) { return "not now"; }
inline std::optional<std::string> enabled_throws(const Session&) {
  throw std::logic_error("no");
}

inline std::vector<CommandSpec> registry() {
  std::vector<CommandSpec> r = {
      {"t.rename", "Rename", "", "", R"({"name"?: string})", nullptr, &rename, true},
      {"t.addLayer", "Add Layer", "", "", R"({"name"?: string, "inPlace"?: bool})", nullptr,
       &add_layer, true},
      {"t.removeLayer", "Remove Layer", "", "", R"({"layer"?: name|id})", nullptr, &remove_layer,
       true},
      {"t.fail", "Fail", "", "", "{}", nullptr, &fail_with_notices, true},
      {"t.throw", "Throw", "", "", "{}", nullptr, &throws, true},
      {"t.noop", "Nothing", "", "", "{}", nullptr, &ok, false},
      {"t.free", "Free", "", "", "", nullptr, &ok, false},
      {"t.refuse", "Refuse", "", "", "{}", &refuse, &ok, false},
      {"t.enabledThrows", "Fragile", "", "", "{}", &enabled_throws, &ok, false},
      {"t.noUndo", "Quiet", "", "", "{}", nullptr, &no_undo, true},
      {"t.notices", "Notices", "", "", R"({"n": number, "text": string})", nullptr,
       &notices_then_fail, false},
      {"t.nested", "Nested", "", "", "{}", nullptr, &nested, false},
      {"t.replace", "Open Other", "", "", "{}", nullptr, &replace_then_fail, true},
      {"t.moveThenFail", "Move", "", "", R"({"throw"?: bool})", nullptr, &move_then_fail, true},
      {"edit.delete", "Delete", "", "", R"({"layer"?: name|id})", nullptr, &ok, true},
      {"edit.snapping", "Snapping", "", "", R"({"layer"?: name|id})", nullptr, &ok, true},
      {"project.logCommands", "Log Commands", "", "", "{}", nullptr, &toggle_log, false},
  };
  for (const auto& s : cmd::project::specs())
    if (s.id == "edit.undo" || s.id == "edit.redo" || s.id == "info.commands") r.push_back(s);
  return r;
}

inline Session session() { return Session(Project::create("Untitled"), registry()); }

}  // namespace testreg

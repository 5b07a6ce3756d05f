#include "engine/cmd/project/project_cmds.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "data/db/passwords.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/items/document.hpp"
#include "engine/connections/relink.hpp"
#include "engine/cmd/params.hpp"
#include "engine/project.hpp"
#include "engine/cmd/raster/notes.hpp"
#include "engine/cmd/time/window.hpp"
#include "engine/redaction.hpp"
#include "engine/sample_atlas.hpp"
#include "engine/session.hpp"
#include "engine/connections/s3_sources.hpp"
#include "map/records/terrain_record.hpp"

namespace tolvane::engine::cmd::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kMaxPackageBytes = 1'073'741'824;  // 1 GiB
constexpr size_t kMaxNameChars = 200;

// The program's own sentence as it is: callers sanitise what they put in it
// from outside (paths, names), so the advice itself is never redacted.
void plain(Session& s, std::string text) { s.notify(std::move(text), 2); }

// The text after the last dot of the file name; none when the only dot leads.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string file_name_of(std::string_view path) {
  return fs::path(std::string(path)).filename().string();
}

// The path made absolute against the current folder without touching the disk.
std::expected<fs::path, std::string> absolute_of(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string(": cannot make an empty path absolute"));
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path, ec.message()));
  return abs;
}

bool is_package_path(std::string_view path) {
  const std::string name = file_name_of(path);  // the extension is a view into it
  auto ext = extension_of(name);
  return ext && data::text::ascii_lower(*ext) == "tolvpkg";
}

std::expected<std::string, std::string> read_package_file(const std::string& display,
                                                          const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", display, std::strerror(errno)));
  std::string bytes;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxPackageBytes) return std::unexpected(std::string("the package is too large"));
  }
  if (in.bad()) return std::unexpected(fmt::format("{}: {}", display, std::strerror(errno)));
  return bytes;
}

// Whether the file's first bytes are those of a project this program wrote.
bool holds_project(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char buf[64] = {};
  in.read(buf, sizeof buf);
  std::string_view head(buf, static_cast<size_t>(in.gcount()));
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  auto skip_space = [&] {
    while (!head.empty() && (head[0] == ' ' || head[0] == '\t' || head[0] == '\n' || head[0] == '\r'))
      head.remove_prefix(1);
  };
  skip_space();
  if (!head.starts_with('{')) return false;
  head.remove_prefix(1);
  skip_space();
  return head.starts_with("\"format\"");
}

// Why the project may not be written over what is at the path: a file one of
// its layers reads, or a file that holds something else while the name's
// ending doesn't say project. None when writing there loses nothing.
std::optional<std::string> save_target_refusal(Session& s, const fs::path& target, std::string_view shown) {
  std::error_code ec;
  auto st = fs::status(target, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  const std::string safe = redaction::sanitize(shown);
  if (!fs::is_regular_file(st)) return fmt::format("{} isn't a file; save the project under another name", safe);
  for (const auto& entry : engine::project::collect_local_paths(s.project)) {
    std::string_view text = *entry.text;
    if (text.starts_with("file://")) text.remove_prefix(7);
    if (text.empty()) continue;
    std::error_code eq;
    if (fs::equivalent(target, fs::path(std::string(text)), eq) && !eq)
      return fmt::format("{} is read by a layer of this project; saving over it would destroy the data: save the "
                         "project under another name",
                         safe);
  }
  if (engine::project::is_project_or_package_path(target.string())) return std::nullopt;
  if (fs::file_size(target, ec) == 0 && !ec) return std::nullopt;
  if (!holds_project(target))
    return fmt::format("{} holds something other than a project; save the project under a .tolv name or a new "
                       "file name",
                       safe);
  return std::nullopt;
}

}  // namespace

void set_name_from_path(Project& p, std::string_view path) {
  fs::path fp{std::string(path)};
  std::string name = fp.filename().string();
  if (name.empty() || name == "." || name == "..") return;
  size_t dot = name.rfind('.');
  std::string_view stem = (dot == std::string::npos || dot == 0) ? std::string_view(name)
                                                                  : std::string_view(name).substr(0, dot);
  if (!data::utf8::is_valid(stem)) return;
  stem = data::text::trim(stem);
  if (stem.empty()) return;
  p.name = std::string(data::utf8::first_chars(stem, kMaxNameChars));
}

// Maps whose terrain names its DEM layer by a name two layers carry: the
// first of them gives the heights, which is rarely what was meant.
static void report_terrain_dem_conflicts(Session& s) {
  std::vector<std::string> entries;
  std::string single;
  for (const auto& m : s.project.maps)
    if (auto dem = tolvane::map::records::terrain_dem_conflict(m)) {
      if (entries.empty())
        single = fmt::format("{}: its terrain's DEM name '{}' is shared by two layers, so the first of them gives "
                             "the heights; rename one and turn Terrain on again",
                             m.name, *dem);
      entries.push_back(fmt::format("{} ('{}')", m.name, *dem));
    }
  if (entries.empty()) return;
  if (entries.size() == 1) {
    s.notify(redaction::sanitize(single), 1);
    return;
  }
  s.notify(redaction::sanitize(fmt::format("{} maps have a terrain whose DEM name is shared by two layers, so the first "
                                           "of them gives the heights: {}; rename one and turn Terrain on again",
                                           entries.size(), fmt::join(entries, ", "))),
           1);
}

void replace_project(Session& s, Project p) {
  data::db::forget_saved_session_passwords();
  s.connections.clear_active_logins();
  s.stash_workspace();
  std::vector<std::string> notes = std::move(p.reload_notes);
  s.project = std::move(p);
  s.opened_package.reset();
  ++s.project_generation;

  const Map& map = s.active_map();
  s.active_layer.reset();
  if (!map.layers.empty()) s.active_layer = map.layers.front().id;
  s.map_tool = "explore";
  s.active_layout.reset();
  s.active_report.reset();
  s.active_presentation.reset();
  s.active_notebook.reset();
  s.selection_anchor.reset();
  s.open_table_layer.reset();
  s.active_table.reset();
  (void)s.take_workspace();  // undo, redo, view history and the pane selection start empty
  s.history_projection.clear();

  s.project_revision = ++s.revision_counter;
  s.saved_revision = s.project_revision;
  s.opened_revision = s.project_revision;
  ++s.project_load_count;
  s.opened_history_len = s.project.gp_history.size();
  s.models_made_here.clear();

  for (auto& m : s.project.maps) m.apply_time_window();
  time::apply_time_window(s);
  for (auto& n : notes) s.notify(redaction::sanitize(n), 1);
  raster::post_raster_notes(s);
  report_terrain_dem_conflicts(s);
  s.pending_s3_choices.clear();
  s3_connections::resolve_project_sources(s);
}

CommandResult save_to(Session& s, std::string_view path_in) {
  std::string path(path_in);
  const std::string name = file_name_of(path);
  if (!extension_of(name)) {
    if (path.empty() || path.back() == '/') {
      // A folder or nothing: there is no file name to give an extension to.
    } else {
      path += ".tolv";
    }
  }
  auto abs = absolute_of(path);
  if (!abs) return std::unexpected(abs.error());
  if (auto refused = save_target_refusal(s, *abs, path)) return std::unexpected(*refused);
  auto stripped = engine::project::save_file(s.project, abs->string());
  if (!stripped) return std::unexpected(stripped.error());
  s.saved_revision = s.project_revision;
  plain(s, fmt::format("Saved {}", redaction::sanitize(path)));
  if (*stripped > 0)
    plain(s, fmt::format("{} layer address(es) were saved without their keys, tokens or passwords: "
                         "after Tarnwick closes, add those layers again to give them",
                         *stripped));
  s.project_path = PathState{abs->string(), false};
  return json{{"path", path}, {"stripped", *stripped}};
}

CommandResult new_project(Session& s, const json& params) {
  std::string name = params::get_str(params, "name").value_or("Untitled");
  replace_project(s, Project::create(std::move(name)));
  s.project_path.reset();
  return json();
}

CommandResult sample(Session& s, const json&) {
  replace_project(s, engine::project::sample_world_atlas());
  s.active_layer.reset();
  for (const auto& l : s.active_map().layers)
    if (data::text::iequals_ascii(l.name, "countries")) {
      s.active_layer = l.id;
      break;
    }
  s.project_path.reset();
  return json();
}

CommandResult open(Session& s, const json& params) {
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required"));
  const bool package = is_package_path(*path);

  fs::path resolved;
  if (package) {
    if (path->empty()) return std::unexpected(std::string(": cannot make an empty path absolute"));
    std::error_code ec;
    resolved = fs::canonical(fs::path(*path), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", *path, ec.message()));
  } else {
    auto abs = absolute_of(*path);
    if (!abs) return std::unexpected(abs.error());
    resolved = *abs;
  }

  data::db::forget_saved_session_passwords();
  std::expected<Project, std::string> opened = [&]() -> std::expected<Project, std::string> {
    if (!package) return engine::project::open_file(*path);
    auto bytes = read_package_file(*path, resolved);
    if (!bytes) return std::unexpected(bytes.error());
    auto text = items::read_package_document(*bytes);
    if (!text) return std::unexpected(text.error());
    return Project::from_json(*text, false, std::nullopt);
  }();
  if (!opened) {
    connections::rearm_database_logins(s);
    return std::unexpected(opened.error());
  }

  replace_project(s, std::move(*opened));
  if (package) {
    s.opened_package = PathState{resolved.string(), false};
    s.project_path.reset();
  } else {
    set_name_from_path(s.project, *path);
    s.project_path = PathState{resolved.string(), false};
  }
  plain(s, fmt::format("Opened {}", redaction::sanitize(s.project.name)));
  connections::relink_connection_sources(s);
  connections::report_layers_needing_login(s);
  return json();
}

CommandResult open_text(Session& s, const json& params) {
  auto text = params::get_str(params, "text");
  if (!text) return std::unexpected(std::string("text is required"));
  data::db::forget_saved_session_passwords();
  const bool package = params::get_bool(params, "package").value_or(false);
  auto opened = Project::from_json(*text, !package, std::nullopt);
  if (!opened) {
    connections::rearm_database_logins(s);
    return std::unexpected(opened.error());
  }
  replace_project(s, std::move(*opened));
  if (auto file_name = params::get_str(params, "fileName")) set_name_from_path(s.project, *file_name);
  s.project_path.reset();
  plain(s, fmt::format("Opened {}", redaction::sanitize(s.project.name)));
  connections::relink_connection_sources(s);
  connections::report_layers_needing_login(s);
  return json();
}

CommandResult save(Session& s, const json& params) {
  std::optional<std::string> target = params::get_str(params, "path");
  if (!target && s.project_path) target = s.project_path->path;
  if (!target) return std::unexpected(std::string("this project hasn't been saved yet; use Save As"));
  return save_to(s, *target);
}

CommandResult save_as(Session& s, const json& params) {
  auto path = params::get_str(params, "path");
  if (!path) return std::unexpected(std::string("path is required"));
  std::optional<std::string> old_name;
  {
    std::string name = file_name_of(*path);
    size_t dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    if (!stem.empty() && name != "." && name != ".." && data::utf8::is_valid(stem))
      old_name = std::exchange(s.project.name, stem);
  }
  auto r = save_to(s, *path);
  if (!r && old_name) s.project.name = std::move(*old_name);
  return r;
}

CommandResult rename(Session& s, const json& params) {
  auto name = params::get_str(params, "name");
  std::string_view trimmed = name ? data::text::trim(*name) : std::string_view();
  if (trimmed.empty()) return std::unexpected(std::string("name is required"));
  s.project.name = std::string(data::utf8::first_chars(trimmed, kMaxNameChars));
  return json();
}

}  // namespace tolvane::engine::cmd::project

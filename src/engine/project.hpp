// The whole saved state of one open project: its maps, standalone tables,
// geoprocessing history and the other project items. Copying a Project gives a
// complete, independent copy (datasets share their rows copy-on-write), which
// is what the undo snapshot is.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "engine/model.hpp"
#include "map/layout.hpp"
#include "map/presentation.hpp"
#include "map/report.hpp"
#include "map/style_item.hpp"
#include "engine/records/dl_model.hpp"
#include "engine/records/notebook.hpp"
#include "engine/records/offline_area.hpp"
#include "engine/records/sharing.hpp"
#include "engine/records/task_job.hpp"
#include "map/symbology/custom_ramp.hpp"

namespace tolvane::engine {

struct TableFile {
  uint32_t id = 0;
  std::string name;
  std::optional<std::string> source;
  data::Dataset dataset;
};

struct GpRecord {
  std::string tool;
  bool ok = true;
  std::string stored;  // the record as read from the project file
};

// A project item whose record belongs to another module: its name and its
// stored form, carried unchanged.
struct ItemRecord {
  std::string name;
  std::string stored;
};

struct Project {
  uint32_t format = 1;
  std::string name;
  std::vector<Map> maps;
  size_t active_map = 0;
  std::vector<TableFile> tables;
  uint32_t next_table_id = 1;
  std::vector<GpRecord> gp_history;
  std::vector<map::Layout> layouts;
  std::vector<ItemRecord> folders;
  std::vector<map::StyleItem> styles;
  std::vector<map::CustomRamp> ramps;
  std::vector<Task> tasks;
  std::string gp_env = R"({"extent":null,"cell_size":null})";  // stored form
  std::vector<ItemRecord> models;
  std::vector<Workspace> workspaces;
  bool link_views = false;
  std::optional<std::string> thumbnail;
  std::vector<Job> jobs;
  std::vector<OfflineArea> offline_areas;
  std::vector<map::Report> reports;
  std::vector<map::Presentation> presentations;
  std::vector<Notebook> notebooks;
  std::vector<DlModel> dl_models;
  std::vector<SharedItem> shared;
  std::vector<DataStore> data_stores;

  // Format 1, one empty map named "Map" that is active, table ids from 1.
  static Project create(std::string name);

  // Stores a table under the id of a table of the same name, else a fresh id.
  uint32_t add_table(TableFile table);

  // Reads project text (at most 512 MiB): format check, the whole record,
  // saved credentials restored (`remember`), local paths made absolute against
  // `folder`, then reload_sources. Errors are the texts the user sees.
  static std::expected<Project, std::string> from_json(std::string_view text, bool remember,
                                                       std::optional<std::string> folder);
  // Repairs what a hand-edited file may hold and opens the layers read in
  // place; never fails (problems become layer errors or notes).
  void reload_sources();
  // What reload_sources could not open, one text per layer or tile layer.
  std::vector<std::string> reload_notes;

  // The table named exactly, else ignoring ASCII case, else by its numeric id.
  static std::optional<size_t> find_table(const std::vector<TableFile>& tables,
                                          std::string_view text);
};

namespace project {

inline constexpr uint64_t kMaxProjectBytes = 536870912;  // 512 MiB

// The whole record as compact JSON, and its reader (no checks beyond shapes).
std::string serialize(const Project& p);
std::expected<Project, std::string> deserialize(std::string_view text);

// The project text for a file in `folder` (paths made relative, addresses
// without credentials) and the number of addresses saved without them.
std::expected<std::pair<std::string, size_t>, std::string> save_to_json(const Project& p,
                                                                       std::optional<std::string> folder);
std::expected<Project, std::string> open_file(const std::string& path);
// Writes atomically; a failure leaves the previous file whole.
std::expected<size_t, std::string> save_file(const Project& p, const std::string& path);


// One stored path text that may be rewritten in place; `explicit_only` takes
// it only when it begins with a dot folder ("./", "../" or a backslash form).
struct StoredPath {
  std::string* text = nullptr;
  bool explicit_only = false;
};

// Makes the relative paths among the entries absolute against the folder of
// the file they were read from; absolute paths and addresses stay as they are.
void resolve_path(std::string_view base_folder, const std::vector<StoredPath>& entries);

std::vector<std::string*> collect_source_addresses(Project& p);
std::vector<StoredPath> collect_local_paths(Project& p);
void resolve_local_paths(Project& p, std::string_view folder);
void restore_saved_addresses(Project& p, std::string_view text);

// The path names a project file (".tolv", ".tolvx"), ASCII case ignored.
bool is_project_path(std::string_view path);
// ... or a project package (".tolvpkg").
bool is_project_or_package_path(std::string_view path);
}  // namespace project

}  // namespace tolvane::engine

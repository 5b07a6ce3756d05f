// The whole saved state of one open project: its maps, standalone tables,
// geoprocessing history and the other project items. Copying a Project gives a
// complete, independent copy (datasets share their rows copy-on-write), which
// is what the undo snapshot is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "engine/model.hpp"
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
  std::vector<ItemRecord> layouts;
  std::vector<ItemRecord> folders;
  std::vector<ItemRecord> styles;
  std::vector<map::CustomRamp> ramps;
  std::vector<ItemRecord> tasks;
  std::vector<ItemRecord> models;
  std::vector<ItemRecord> workspaces;
  bool link_views = false;
  std::optional<std::string> thumbnail;
  std::vector<ItemRecord> jobs;
  std::vector<ItemRecord> offline_areas;
  std::vector<ItemRecord> reports;
  std::vector<ItemRecord> presentations;
  std::vector<ItemRecord> notebooks;
  std::vector<ItemRecord> dl_models;
  std::vector<ItemRecord> shared;
  std::vector<ItemRecord> data_stores;

  // Format 1, one empty map named "Map" that is active, table ids from 1.
  static Project create(std::string name);

  // The table named exactly, else ignoring ASCII case, else by its numeric id.
  static std::optional<size_t> find_table(const std::vector<TableFile>& tables,
                                          std::string_view text);
};

namespace project {

// One stored path text that may be rewritten in place; `explicit_only` takes
// it only when it begins with a dot folder ("./", "../" or a backslash form).
struct StoredPath {
  std::string* text = nullptr;
  bool explicit_only = false;
};

// Makes the relative paths among the entries absolute against the folder of
// the file they were read from; absolute paths and addresses stay as they are.
void resolve_path(std::string_view base_folder, const std::vector<StoredPath>& entries);

// The path names a project file (".tolv", ".tolvx"), ASCII case ignored.
bool is_project_path(std::string_view path);
// ... or a project package (".tolvpkg").
bool is_project_or_package_path(std::string_view path);
}  // namespace project

}  // namespace tolvane::engine

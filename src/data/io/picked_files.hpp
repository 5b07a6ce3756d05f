// Working out which of several files belong together before any reader
// runs: a Shapefile's .shp with its .shx, .dbf, .prj and .cpg, a MapInfo .mif
// with its .mid, a File Geodatabase's tables around its catalogue table. The
// members of an archive are grouped by these rules.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::data::io {

// One file of a request: its path, its bytes, and whether a group took it.
struct PickedFile {
  std::string path;
  std::string bytes;
  bool taken = false;
};

bool is_shp_path(std::string_view path);
bool is_mif_path(std::string_view path);
// The geodatabase catalogue table "a00000001.gdbtable", in any case.
bool is_gdb_catalog_path(std::string_view path);
// False for the sidecar kinds (shp, shx, dbf, prj, cpg, mid), which only
// travel with their main file; true otherwise, also without an extension.
bool is_primary_data_path(std::string_view path);
// The path without its dot and extension, ASCII-lowercased.
std::string sidecar_key(std::string_view path);
// The first untaken file with this three-letter extension and key, now taken.
PickedFile* take_sidecar(std::vector<PickedFile>& files, std::string_view key, std::string_view ext);
// A geodatabase member by its lowercased "folder/file" name; none when absent.
std::optional<std::string> read_picked_member(const std::vector<std::pair<std::string, const std::string*>>& members,
                                              std::string_view name);
// The bytes as text, or "{name} is not UTF-8 text".
std::expected<std::string_view, std::string> require_utf8(std::string_view bytes, std::string_view name);
// "{stem}.{ext}" for each member of a written set, in order.
std::vector<std::pair<std::string, std::string>> member_file_names(
    std::string_view stem, std::vector<std::pair<std::string, std::string>> members);

}  // namespace tolvane::data::io

// File Geodatabase folders: the system catalogue, and each feature class or
// table read into a dataset in longitude/latitude. Files come through a file
// reader, so the same code serves a folder on disk and files held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"

namespace tolvane::data::filegdb {

struct TableRead {
  Dataset dataset;
  std::vector<std::string> notes;
  uint64_t unreadable = 0;
};

struct CatalogEntry {
  std::string name;
  uint64_t object_id = 0;
  std::optional<double> file_format;
};

struct GeodatabaseRead {
  std::vector<TableRead> tables;
  std::vector<std::pair<std::string, std::string>> unreadable;  // (table, reason)
};

// The bytes of a file by name; none when it is missing.
using FileReader = std::function<std::expected<std::optional<std::string>, DataError>(const std::string& name)>;

bool is_gdb_path(std::string_view path);
bool is_gdb_folder(const std::filesystem::path& path);
std::string display_name(const std::filesystem::path& folder);
std::expected<std::optional<std::string>, DataError> read_folder_file(const std::filesystem::path& folder,
                                                                      const std::string& name);

// Nothing to read gives none.
// `wkid`: the catalogue's coordinate-system code for the table, when usable.
std::expected<std::optional<TableRead>, DataError> read_table(const std::string& name, std::string_view table,
                                                              std::string_view index,
                                                              std::optional<uint32_t> wkid = std::nullopt);
std::expected<std::vector<CatalogEntry>, DataError> read_catalog(std::string_view display, std::string_view table,
                                                                 std::string_view index);
std::expected<std::vector<std::string>, DataError> list_tables(const std::filesystem::path& folder);
std::expected<GeodatabaseRead, DataError> open(std::string_view display, const FileReader& files,
                                               const std::optional<std::string>& table);
std::expected<GeodatabaseRead, DataError> open_folder(const std::filesystem::path& folder,
                                                      const std::optional<std::string>& table);

}  // namespace tolvane::data::filegdb

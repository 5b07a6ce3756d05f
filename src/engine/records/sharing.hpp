// The records of shares, registered data stores, locator files and imagery
// workspaces.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "map/records/json_io.hpp"

namespace tolvane::engine {

// One share written by a Share As command.
struct SharedItem {
  uint32_t id = 0;
  std::string kind, name, source, path;
  double created = 0, updated = 0;  // seconds since 1970, UTC
  uint64_t bytes = 0;
  // Written in this session: a share that came with an opened project must be
  // shared again before it is updated in place. Never stored.
  bool in_session = false;
};

// A folder registered for shares; one read from a project is not written to.
struct DataStore {
  std::string name, path;
  bool in_session = false;  // never stored
};

// An ortho mapping ("ortho") or reality mapping ("reality") workspace.
struct Workspace {
  std::string name, kind;
  std::vector<std::string> images;
  std::optional<double> cell_size;  // degrees
  std::string method = "first";     // "first" or "mean"
};

// A place-search index of one layer, read from a locator file.
struct Locator {
  std::string name;
  std::vector<std::string> fields;
  std::vector<std::tuple<std::string, double, double>> entries;  // text, longitude, latitude
};

namespace records {

void write_shared_item(const SharedItem& s, std::string& out);
SharedItem read_shared_item(map::records::Reader& r);
nlohmann::json shared_item_json(const SharedItem& s);
void write_data_store(const DataStore& d, std::string& out);
DataStore read_data_store(map::records::Reader& r);
nlohmann::json data_store_json(const DataStore& d);
void write_workspace(const Workspace& w, std::string& out);
Workspace read_workspace(map::records::Reader& r);
nlohmann::json workspace_json(const Workspace& w);
Locator read_locator(map::records::Reader& r);
std::expected<Locator, std::string> locator_from_text(std::string_view text);

}  // namespace records
}  // namespace tolvane::engine

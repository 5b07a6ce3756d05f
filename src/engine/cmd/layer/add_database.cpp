// Database tables as layers: the "database" text read into a target (its
// password kept for the session only), the listing of tables with a
// geometry column, and layer.addDatabase, which opens each PostGIS table
// once per kind of geometry it holds and hands it to the in-place pipeline.
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/db/passwords.hpp"
#include "data/db/postgis/connection.hpp"
#include "data/db/postgis/table.hpp"
#include "data/db/refs.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/session.hpp"
#include "map/source/postgis_source.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;
namespace db = data::db;

constexpr size_t kMaxTables = 64;
constexpr size_t kMaxSkippedListed = 100;

std::optional<std::string> trimmed(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string t(data::text::trim(it->get_ref<const std::string&>()));
  if (t.empty()) return std::nullopt;
  return t;
}

const char* dimension_word(uint8_t d) { return d == 0 ? "points" : d == 1 ? "lines" : "polygons"; }

// A kind of database this build reads only through other programs.
std::optional<std::string> not_read_here(const db::DatabaseRef& target) {
  switch (target.kind) {
    case db::DatabaseRef::Kind::File: return "DuckDB databases aren't read in this build";
    case db::DatabaseRef::Kind::Mysql: return "MySQL and MariaDB tables aren't read in this build";
    case db::DatabaseRef::Kind::Sqlserver: return "SQL Server tables aren't read in this build";
    case db::DatabaseRef::Kind::Postgres: break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<db::DatabaseRef> database_param(const json& params) {
  auto text = trimmed(params, "database");
  if (!text) return std::nullopt;
  db::DatabaseRef target = db::resolve_connection(*text);
  if (target.kind == db::DatabaseRef::Kind::File) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(target.address, ec);
    if (!ec) target.address = absolute.string();
    return target;
  }
  auto it = params.find("password");
  if (it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    db::remember_session_password(target.address, it->get<std::string>());
  return target;
}

CommandResult database_tables(Session&, const json& params) {
  auto target = database_param(params);
  if (!target) return std::unexpected(std::string("database is required"));
  std::string name = db::connection_database_name(*target);
  if (auto why = not_read_here(*target)) return std::unexpected(fmt::format("{}: {}", name, *why));
  auto conn = db::postgis::connect(target->address, true, false);
  if (!conn) return std::unexpected(fmt::format("{}: {}", name, conn.error().fmt()));
  auto tables = db::postgis::list_spatial_tables(**conn);
  if (!tables) return std::unexpected(fmt::format("{}: {}", name, tables.error().fmt()));
  json labels = json::array();
  for (const auto& t : *tables) labels.push_back(db::postgis::table_label(t));
  return json{{"count", labels.size()}, {"layers", std::move(labels)}};
}

CommandResult add_database(Session& s, const json& params) {
  auto target = database_param(params);
  if (!target) return std::unexpected(std::string("database is required"));
  const std::string name = db::connection_database_name(*target);
  if (auto why = not_read_here(*target)) return std::unexpected(fmt::format("{}: {}", name, *why));
  const std::string address = db::connection_address(*target);
  const std::optional<std::string> crs = trimmed(params, "crs");

  auto conn = db::postgis::connect(target->address, true, false);
  if (!conn) return std::unexpected(fmt::format("{}: {}", name, conn.error().fmt()));
  std::vector<db::postgis::SpatialColumn> entries;
  size_t total_tables = 0;
  std::vector<std::string> skipped;
  if (auto layer = trimmed(params, "layer")) {
    auto one = db::postgis::find_table(**conn, *layer);
    if (!one) return std::unexpected(fmt::format("{}: {}", name, one.error().fmt()));
    entries.push_back(std::move(*one));
  } else {
    auto all = db::postgis::list_spatial_tables(**conn);
    if (!all) return std::unexpected(fmt::format("{}: {}", name, all.error().fmt()));
    if (all->empty()) return std::unexpected(fmt::format("{}: no tables with a geometry column", name));
    total_tables = all->size();
    for (size_t i = 0; i < all->size(); ++i) {
      if (i < kMaxTables) entries.push_back((*all)[i]);
      else skipped.push_back(db::postgis::table_label((*all)[i]));
    }
  }
  const bool several = entries.size() > 1;
  const bool map_was_empty = s.active_map().layers.empty();
  std::vector<uint32_t> ids;
  uint64_t features = 0;
  bool streamed = false;
  size_t empty = 0;

  for (const auto& entry : entries) {
    const std::string label = db::postgis::table_label(entry);
    auto one_table = [&]() -> std::expected<bool, std::string> {
      auto dims = db::postgis::column_dimensions(**conn, entry);
      if (!dims) return std::unexpected(dims.error().fmt());
      bool gave = false;
      for (uint8_t d : *dims) {
        auto table = db::postgis::open_table(*conn, entry, d, crs);
        if (!table) return std::unexpected(table.error().fmt());
        if (table->count && *table->count == 0) continue;
        auto source = std::make_shared<const map::PostgisSource>(std::move(*table));
        std::string layer_name = dims->size() >= 2 ? fmt::format("{} ({})", label, dimension_word(d)) : label;
        if (!several && dims->size() < 2)
          if (auto given = trimmed(params, "name")) layer_name = *given;
        json q = {{"name", layer_name}};
        if (params.is_object() && params.contains("stream")) q["stream"] = params["stream"];
        map::TableOrigin origin{address, label, d, crs};
        auto added = add_layers_from_source(s, q, address, source, &origin);
        if (!added) return std::unexpected(added.error());
        features += (*added)["features"].get<uint64_t>();
        streamed = streamed || (*added)["streamed"].get<bool>();
        for (const auto& id : (*added)["layers"]) ids.push_back(id.get<uint32_t>());
        gave = true;
      }
      return gave;
    }();
    if (!one_table) {
      if (!several) return std::unexpected(one_table.error());
      s.notify(data::diagnostics::sanitize(fmt::format("{}: {}: {}", name, label, one_table.error())), 0);
      continue;
    }
    if (!*one_table) ++empty;
  }
  if (ids.empty()) {
    if (!several && empty == 1) return std::unexpected(fmt::format("{}: the table is empty", name));
    if (empty > 0) return std::unexpected(fmt::format("{}: the tables with a geometry column are empty", name));
    return std::unexpected(fmt::format("{}: none of its tables could be added", name));
  }
  if (map_was_empty) {
    geom::Extent all;
    bool any = false;
    for (uint32_t id : ids) {
      const map::Layer* l = s.active_map().layer_by_id(id);
      if (!l) continue;
      geom::Extent e = l->extent();
      if (!e.is_valid()) continue;
      if (!any) all = e;
      else all.merge(e);
      any = true;
    }
    if (any && all.is_valid()) nav::navigate_active_map(s, all);
  }
  if (empty > 0) s.notify(data::diagnostics::sanitize(fmt::format("{}: {} empty tables were left out", name, empty)), 2);
  json out = {{"features", features}, {"layer", ids.front()}, {"layers", ids}, {"streamed", streamed}};
  if (!skipped.empty()) {
    s.notify(data::diagnostics::sanitize(fmt::format(
                 "{}: added the first 64 of {} tables; add others by name with \"layer\" (info.databaseTables lists them)",
                 name, total_tables)),
             2);
    json listed = json::array();
    for (size_t i = 0; i < skipped.size() && i < kMaxSkippedListed; ++i) listed.push_back(skipped[i]);
    out["skipped"] = std::move(listed);
    out["skippedCount"] = skipped.size();
    out["tables"] = total_tables;
  }
  return out;
}

}  // namespace tolvane::engine::cmd::layer

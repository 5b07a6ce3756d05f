// Opening a layer's source (Part of the layer reading): web addresses read in
// place or downloaded whole, database tables, bytes kept in the project, and
// files, with re-conversion of a vanished GDAL or DuckDB result.
#include "map/source/layer_source.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "data/formats/gpkg/source.hpp"
#include "data/text.hpp"

namespace tolvane::map {
namespace {

std::mutex g_openers_mutex;
std::shared_ptr<const SourceOpeners> g_openers = std::make_shared<SourceOpeners>();

std::atomic<uint64_t> g_loads{0};
std::mutex g_wake_mutex;
std::shared_ptr<std::function<void()>> g_wake;

std::shared_ptr<const SourceOpeners> openers() {
  std::lock_guard lock(g_openers_mutex);
  return g_openers;
}

struct Failure {
  std::string text;
  bool asks_for_connection = false;
};

using OpenOutcome = std::expected<SharedSource, Failure>;

OpenOutcome fail(std::string text) { return std::unexpected(Failure{std::move(text), false}); }

OpenOutcome from(std::expected<SharedSource, std::string> r) {
  if (r) return *r;
  return fail(std::move(r.error()));
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::string file_stem_or_layer(const std::string& path) {
  std::filesystem::path p(path);
  auto stem = p.stem().string();
  return stem.empty() ? std::string("layer") : stem;
}

std::string download_name(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  auto slash = address.rfind('/');
  return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

void start_remote_download(SourceLayer& s, const SourceOpeners& o, const std::string& address) {
  auto slot = std::make_shared<PendingOpen>();
  s.pending_open = slot;
  auto finish = [slot](OpenResult r) {
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->broken) slot->state = std::move(r);
    }
    layer_source::notify_loaded();
  };
  if (!o.fetch_whole) {
    finish(std::string("no fetcher installed"));
    return;
  }
  std::string name = download_name(address);
  auto table = s.table;
  auto reader = o.read_layer_from_bytes;
  o.fetch_whole(address, [finish, name, table, reader, address](auto bytes) {
    if (!bytes) {
      finish(fmt::format("{}: {}", address, bytes.error()));
      return;
    }
    if (!reader) {
      finish(fmt::format("{}: {}", address, "no reader for downloaded files"));
      return;
    }
    auto src = reader(name, *bytes, table);
    if (src) {
      finish(*src);
    } else {
      finish(fmt::format("{}: {}", address, src.error()));
    }
  });
}

// Steps for a web address read in place. Returns none when the call ends
// without a result to apply (an open still running).
std::optional<std::expected<void, std::string>> read_remote(SourceLayer& s, const SourceOpeners& o) {
  const std::string& address = *s.path;
  if (s.pending_open) {
    std::optional<OpenResult> taken;
    {
      std::lock_guard lock(s.pending_open->mutex);
      if (s.pending_open->broken || !s.pending_open->state) return std::expected<void, std::string>{};
      auto* err = std::get_if<std::string>(&*s.pending_open->state);
      if (err && err->find("can't be read in place") != std::string::npos) {
        s.pending_open->state.reset();
      } else {
        taken = std::move(*s.pending_open->state);
      }
    }
    if (!taken) {
      start_remote_download(s, o, address);
      return std::expected<void, std::string>{};
    }
    s.pending_open.reset();
    return layer_source::apply_open_result(s, std::move(*taken));
  }
  if (!o.open_remote_layer) return layer_source::apply_open_result(s, std::string("reading files by their web address isn't available"));
  auto opened = o.open_remote_layer(address);
  if (opened) return layer_source::apply_open_result(s, *opened);
  const std::string& e = opened.error();
  if (e.find("can't be read in place") != std::string::npos) {
    start_remote_download(s, o, address);
    return std::expected<void, std::string>{};
  }
  if (e.find("waiting for the file's bytes") != std::string::npos && o.when_ready) {
    auto slot = std::make_shared<PendingOpen>();
    s.pending_open = slot;
    o.when_ready(address, [slot](OpenResult r) {
      {
        std::lock_guard lock(slot->mutex);
        if (!slot->broken) slot->state = std::move(r);
      }
      layer_source::notify_loaded();
    });
    return std::expected<void, std::string>{};
  }
  return layer_source::apply_open_result(s, e);
}

OpenOutcome open_table(const SourceOpeners& o, TableKind kind, const TableOrigin& origin) {
  if (!o.open_table) return fail(fmt::format("{}: database tables can't be opened here", origin.database));
  auto r = o.open_table(kind, origin);
  if (r) return *r;
  const auto& e = r.error();
  return std::unexpected(
      Failure{e.connect_step ? layer_source::connection_error(e.text) : e.text, e.asks_for_connection});
}

OpenOutcome open_local(SourceLayer& s, const SourceOpeners& o) {
  const std::string& path = *s.path;
  OpenOutcome first = [&]() -> OpenOutcome {
    if (auto crs = layer_source::shapefile_crs_for_path(s.shapefile_crs, path)) {
      if (!o.open_shapefile) return fail(fmt::format("{}: shapefiles can't be opened here", path));
      return from(o.open_shapefile(path, file_stem_or_layer(path), *crs));
    }
    if (!o.open_file_layer) return fail(fmt::format("{}: files can't be opened here", path));
    return from(o.open_file_layer(path, s.table));
  }();
  if (first) return first;
  if (s.gdal && !exists(path)) {
    if (!o.convert_vector) return first;
    auto converted = o.convert_vector(*s.gdal);
    if (!converted) return fail(converted.error());
    if (!*converted) return fail(fmt::format("{}: the layer has no features", s.gdal->path));
    if (!o.open_file_layer) return first;
    auto opened = from(o.open_file_layer(**converted, std::nullopt));
    if (opened) s.path = **converted;
    return opened;
  }
  if (!s.gdal && s.duckdb && !exists(path)) {
    if (!o.rerun_duckdb_query) return first;
    auto file = o.rerun_duckdb_query(*s.duckdb);
    if (!file) return fail(file.error());
    if (!o.open_file_layer) return first;
    auto opened = from(o.open_file_layer(*file, std::nullopt));
    if (opened) s.path = *file;
    return opened;
  }
  return first;
}

}  // namespace

void install_source_openers(SourceOpeners o) {
  std::lock_guard lock(g_openers_mutex);
  g_openers = std::make_shared<const SourceOpeners>(std::move(o));
}

namespace layer_source {

std::expected<void, std::string> apply_open_result(SourceLayer& s, OpenResult result) {
  if (auto* src = std::get_if<SharedSource>(&result)) {
    s.source = std::move(*src);
    s.view_state = ViewState::Nothing;
    s.error.reset();
    return {};
  }
  s.error = std::get<std::string>(result);
  return std::unexpected(*s.error);
}

std::expected<void, std::string> read_layer(SourceLayer& s) {
  auto o = openers();
  if (s.path && o->is_remote_streamable_address && o->is_remote_streamable_address(*s.path)) {
    if (auto r = read_remote(s, *o)) return *r;
    return {};
  }
  OpenOutcome outcome = [&]() -> OpenOutcome {
    if (s.postgis) return open_table(*o, TableKind::Postgis, *s.postgis);
    if (s.mysql) return open_table(*o, TableKind::Mysql, *s.mysql);
    if (s.sqlserver) return open_table(*o, TableKind::SqlServer, *s.sqlserver);
    if (s.embedded) {
      if (!o->read_layer_from_bytes) return fail("layers kept in the project can't be read here");
      return from(o->read_layer_from_bytes(s.file_name.value_or("layer.parquet"), s.embedded, s.table));
    }
    if (!s.path) return fail(std::string(kNoSource));
    return open_local(s, *o);
  }();
  if (!outcome && outcome.error().text == kNoSource && !s.path && !s.postgis && !s.mysql && !s.sqlserver &&
      !s.embedded)
    return std::unexpected(std::string(kNoSource));  // not stored in `error`
  if (outcome) {
    s.source = std::move(*outcome);
    s.view_state = ViewState::Nothing;
    s.error.reset();
    s.needs_connection = false;
    return {};
  }
  s.needs_connection = outcome.error().asks_for_connection;
  s.error = outcome.error().text;
  return std::unexpected(*s.error);
}

void reset_source_state(SourceLayer& s) {
  s.loader = std::make_shared<ChunkLoader>();
  s.view_state = ViewState::Nothing;
  s.pending_view.reset();
  s.view_cache.reset();
  s.bytes_per_feature = 0;
  s.view_list.clear();
}

std::expected<void, std::string> reopen(SourceLayer& s) {
  s.source.reset();
  s.pending_open.reset();
  s.pending_view.reset();
  s.error.reset();
  s.needs_connection = false;
  reset_source_state(s);
  return read_layer(s);
}

SharedSource streaming_source(const SourceLayer& s) {
  return s.source && s.source->paints_completely() ? s.source : nullptr;
}

void wait_for_open(SourceLayer& s, std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  while (s.pending_open && !s.source && !s.error) {
    if (std::chrono::steady_clock::now() - start >= limit) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)read_layer(s);
  }
}

std::expected<WholeTable, std::string> read_whole_table(const SourceLayer& s) {
  if (!s.source) return std::unexpected(std::string("the layer's source isn't open"));
  auto o = openers();
  std::expected<WholeTable, std::string> read;
  if (o->read_whole_layer) {
    read = o->read_whole_layer(*s.source);
  } else {
    auto v = s.source->read_view(ViewQuery{std::nullopt, std::numeric_limits<uint64_t>::max()});
    if (!v) {
      read = std::unexpected(v.error());
    } else {
      SourceHeader h = s.source->header();
      data::Dataset ds(h.name, h.geometry_type, h.fields);
      ds.set_features(std::move(v->features));
      read = WholeTable{std::move(ds), 0};
    }
  }
  if (!read && !s.source->remote_file() && read.error().find("waiting for the file's bytes") != std::string::npos)
    return std::unexpected(
        std::string("the web app reads a file by its address a view at a time: download it to load it whole"));
  return read;
}

std::optional<data::Crs> shapefile_crs_for_path(const std::optional<data::Crs>& crs, std::string_view path) {
  if (!crs || path.size() < 4 || !data::text::iequals_ascii(path.substr(path.size() - 4), ".shp"))
    return std::nullopt;
  return crs;
}

std::string connection_error(std::string_view text) {
  return fmt::format("{} (connect again with Home \u203a Add \u203a Add Data \u203a Database\u2026, giving its password)",
                     text);
}

uint64_t loads_finished() { return g_loads.load(); }

void set_wake_up(std::function<void()> callback) {
  std::lock_guard lock(g_wake_mutex);
  g_wake = callback ? std::make_shared<std::function<void()>>(std::move(callback)) : nullptr;
}

void notify_loaded() {
  g_loads.fetch_add(1);
  std::shared_ptr<std::function<void()>> cb;
  {
    std::lock_guard lock(g_wake_mutex);
    cb = g_wake;
  }
  if (cb) (*cb)();
}

std::expected<SourceLayer, std::string> repair(const SourceLayer& current, const std::string& path,
                                               const std::optional<std::string>& table) {
  if (current.embedded || current.postgis || current.mysql || current.sqlserver)
    return std::unexpected(std::string("the layer reads a database or data kept in the project: there's no file to repair"));
  SourceLayer next;
  next.shapefile_crs = current.shapefile_crs;
  next.view_budget_bytes = current.view_budget_bytes;
  next.view_feature_limit = current.view_feature_limit;
  auto o = openers();

  if (current.gdal) {
    GdalOrigin origin{path, table.value_or(current.gdal->layer), current.gdal->family, current.gdal->crs};
    if (!o || !o->convert_vector) return std::unexpected(fmt::format("{}: {}", path, "the GDAL programs aren't available"));
    auto converted = o->convert_vector(origin);
    if (!converted) return std::unexpected(fmt::format("{}: {}", path, converted.error()));
    if (!*converted) return std::unexpected(fmt::format("{}: {} has no features", path, origin.layer));
    next.path = **converted;
    next.gdal = std::move(origin);
  } else if (current.duckdb) {
    if (current.duckdb->sql || !current.duckdb->table)
      return std::unexpected(std::string(
          "a layer from a DuckDB query is read again by running the query (Add Data From SQL), not repaired"));
    DuckdbOrigin origin = *current.duckdb;
    origin.database = path;
    if (table) origin.table = *table;
    if (!o || !o->rerun_duckdb_query) return std::unexpected(fmt::format("{}: {}", path, "DuckDB isn't available"));
    auto result = o->rerun_duckdb_query(origin);
    if (!result) return std::unexpected(fmt::format("{}: {}", path, result.error()));
    next.path = *result;
    next.duckdb = std::move(origin);
  } else {
    next.path = path;
    next.table = table ? table : current.table;
    const std::string lower = data::text::ascii_lower(path);
    if (lower.ends_with(".gpkg")) {
      // A listing that fails is left for the read below to report.
      if (auto c = data::gpkg::open_read_only(path))
        if (auto names = data::gpkg::table_names(*c)) {
          std::string all;
          for (size_t i = 0; i < names->size(); ++i) all += (i ? ", " : "") + (*names)[i];
          if (table && std::find(names->begin(), names->end(), *table) == names->end())
            return std::unexpected(fmt::format("{} has no table '{}' (it has {}): choose one (\"table\")", path,
                                               *table, all));
          if (!table && names->size() > 1 &&
              !(next.table && std::find(names->begin(), names->end(), *next.table) != names->end()))
            return std::unexpected(fmt::format("{} holds several tables ({}): choose one (\"table\")", path, all));
        }
    }
  }
  if (auto r = read_layer(next); !r) return std::unexpected(fmt::format("{}: {}", path, r.error()));
  return next;
}

}  // namespace layer_source
}  // namespace tolvane::map

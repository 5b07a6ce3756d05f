// The project file: the project record's reader and writer, opening and
// saving with the size limit, the format check, credentials kept out of saved
// files and linked local files saved relative to the project's folder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/model/graph.hpp"
#include "data/io/atomic_write.hpp"
#include "data/s3/saved_address.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/gp/env.hpp"
#include "engine/project.hpp"
#include "engine/records/dl_model.hpp"
#include "engine/records/notebook.hpp"
#include "engine/records/offline_area.hpp"
#include "engine/records/sharing.hpp"
#include "engine/sources/addresses.hpp"
#include "map/paths.hpp"
#include "map/records/layout_records.hpp"
#include "map/records/presentation_records.hpp"
#include "map/records/records.hpp"
#include "map/records/report_records.hpp"
#include "map/symbology/ramp_import.hpp"

namespace tolvane::engine {
namespace {

namespace rec = map::records;
using rec::FieldKind;
using rec::FieldSpec;

constexpr std::string_view kNewer = "this project was saved by a newer Tarnwick (format {}). Update Tarnwick to open it.";

constexpr FieldSpec kProjectFields[] = {
    {"format"},         {"name", FieldKind::Required}, {"maps", FieldKind::Required},
    {"active_map", FieldKind::Required}, {"tables"},   {"next_table_id"},
    {"gp_history"},     {"layouts"},                   {"folders"},
    {"styles"},         {"ramps"},                     {"tasks"},
    {"gp_env"},         {"models"},                    {"workspaces"},
    {"link_views"},     {"thumbnail", FieldKind::Optional}, {"jobs"},
    {"offline_areas"},  {"reports"},                   {"presentations"},
    {"notebooks"},      {"dl_models"},                 {"shared"},
    {"data_stores"}};

std::string kept(rec::Reader& r) {
  std::string out;
  rec::write_minified(r.raw(), out);
  return out;
}

// A list of records another part of the program owns, kept as read.
std::vector<ItemRecord> read_items(rec::Reader& r, std::string_view type) {
  std::vector<ItemRecord> out;
  r.list([&] {
    char c = r.peek();
    if (c != '{' && c != '[') r.invalid_type(type);
    ItemRecord item;
    item.stored = kept(r);
    if (c == '{') {
      auto j = nlohmann::json::parse(item.stored, nullptr, false);
      if (j.is_object())
        if (auto n = j.find("name"); n != j.end() && n->is_string()) item.name = n->get<std::string>();
    }
    out.push_back(std::move(item));
  });
  return out;
}

void write_items(const std::vector<ItemRecord>& items, std::string& out) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i].stored.empty() ? std::string_view("{}") : std::string_view(items[i].stored);
  }
  out += ']';
}

template <typename T, typename Write>
void write_list(const std::vector<T>& items, std::string& out, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(items[i], out);
  }
  out += ']';
}

TableFile read_table(rec::Reader& r) {
  FieldSpec fields[9];
  fields[0] = {"id", FieldKind::Required};
  for (size_t i = 0; i < 8; ++i) fields[i + 1] = rec::kDatasetFields[i];
  TableFile t;
  rec::DatasetParts parts;
  r.record("struct TableFile", fields, [&](size_t i) {
    if (i == 0) {
      t.id = r.u32();
    } else {
      rec::read_dataset_field(r, i - 1, parts);
    }
  });
  parts.ds.set_features(std::move(parts.features));
  t.name = parts.ds.name;
  t.source = parts.ds.source;
  t.dataset = std::move(parts.ds);
  return t;
}

void write_table(const TableFile& t, std::string& out) {
  rec::Obj o(out);
  o.u64("id", t.id);
  data::Dataset ds = t.dataset;
  ds.name = t.name;
  ds.source = t.source;
  rec::write_dataset_members(ds, false, o, out);
  o.end();
}

Project read_project(rec::Reader& r) {
  Project p;
  p.maps.clear();
  p.next_table_id = 0;
  r.record("struct Project", kProjectFields, [&](size_t i) {
    switch (i) {
      case 0: p.format = r.u32(); break;
      case 1: p.name = r.text(); break;
      case 2: r.list([&] { p.maps.push_back(rec::read_map(r)); }); break;
      case 3: p.active_map = static_cast<size_t>(r.unsigned_int(SIZE_MAX, "usize")); break;
      case 4: r.list([&] { p.tables.push_back(read_table(r)); }); break;
      case 5: p.next_table_id = r.u32(); break;
      case 6: {
        auto items = read_items(r, "struct GpRecord");
        for (auto& it : items) {
          GpRecord g;
          auto j = nlohmann::json::parse(it.stored, nullptr, false);
          if (j.is_object()) {
            if (auto t = j.find("tool"); t != j.end() && t->is_string()) g.tool = t->get<std::string>();
            if (auto ok = j.find("ok"); ok != j.end() && ok->is_boolean()) g.ok = ok->get<bool>();
          }
          g.stored = std::move(it.stored);
          p.gp_history.push_back(std::move(g));
        }
        break;
      }
      case 7: r.list([&] { p.layouts.push_back(rec::read_layout(r)); }); break;
      case 8:
        r.list([&] {
          ItemRecord f;
          f.name = r.text();
          rec::write_text(f.name, f.stored);
          p.folders.push_back(std::move(f));
        });
        break;
      case 9: r.list([&] { p.styles.push_back(rec::read_style_item(r)); }); break;
      case 10: {
        size_t at = r.pos();
        auto j = r.value();
        if (!j.is_array()) {
          r.fail_at(at, "invalid type: " + std::string(j.is_null() ? "null" : "value") + ", expected a sequence");
        }
        auto ramps = map::ramps::read_ramp_list(j);
        if (!ramps) r.fail_at(at, ramps.error());
        p.ramps = std::move(*ramps);
        break;
      }
      case 11: r.list([&] { p.tasks.push_back(records::read_task(r)); }); break;
      case 12: {
        char c = r.peek();
        if (c != '{' && c != '[') r.invalid_type("struct GpEnvironment");
        const size_t at = r.pos();
        p.gp_env = kept(r);
        if (auto e = cmd::gp::check_environment_record(p.gp_env)) r.fail_at(at, *e);
        break;
      }
      case 13:
        r.list([&] {
          const size_t at = r.pos();
          char c = r.peek();
          if (c != '{' && c != '[') r.invalid_type("struct Model");
          ItemRecord item;
          item.stored = kept(r);
          auto m = analysis::model::read_model(nlohmann::json::parse(item.stored, nullptr, false));
          if (!m) r.fail_at(at, m.error());
          item.name = m->name;
          p.models.push_back(std::move(item));
        });
        break;
      case 14: r.list([&] { p.workspaces.push_back(records::read_workspace(r)); }); break;
      case 15: p.link_views = r.boolean(); break;
      case 16: p.thumbnail = r.opt_text(); break;
      case 17: r.list([&] { p.jobs.push_back(records::read_job(r)); }); break;
      case 18: r.list([&] { p.offline_areas.push_back(records::read_offline_area(r)); }); break;
      case 19: r.list([&] { p.reports.push_back(rec::read_report(r)); }); break;
      case 20: r.list([&] { p.presentations.push_back(rec::read_presentation(r)); }); break;
      case 21: r.list([&] { p.notebooks.push_back(records::read_notebook(r)); }); break;
      case 22: r.list([&] { p.dl_models.push_back(records::read_dl_model(r)); }); break;
      case 23: r.list([&] { p.shared.push_back(records::read_shared_item(r)); }); break;
      case 24: r.list([&] { p.data_stores.push_back(records::read_data_store(r)); }); break;
    }
  });
  return p;
}

// ---- remembered credentials ----

struct SavedAddresses {
  size_t length = 0;
  uint64_t hash = 0;
  std::vector<std::optional<std::string>> addresses;
};

struct SavedAddressMemory {
  std::mutex mutex;
  std::vector<SavedAddresses> entries;
  uint64_t seed = std::random_device{}() | (uint64_t{std::random_device{}()} << 32);
};

SavedAddressMemory& memory() {
  static SavedAddressMemory m;
  return m;
}

uint64_t text_hash(std::string_view text) {
  // FNV-1a over the bytes, started from the process's seed.
  uint64_t h = 1469598103934665603ull ^ memory().seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The parent folder of the absolute form of a path (links not resolved).
std::optional<std::string> folder_of(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  auto parent = abs.lexically_normal().parent_path();
  if (parent.empty()) return std::nullopt;
  return parent.string();
}

}  // namespace

uint32_t Project::add_table(TableFile table) {
  uint32_t id = 0;
  for (const auto& t : tables)
    if (t.name == table.name) {
      id = t.id;
      break;
    }
  if (id == 0) {
    id = next_table_id == 0 ? 1 : next_table_id;
    for (;;) {
      bool taken = std::any_of(tables.begin(), tables.end(), [&](const TableFile& t) { return t.id == id; });
      if (!taken) break;
      ++id;
      if (id == 0) id = 1;
    }
    next_table_id = id + 1 == 0 ? 1 : id + 1;
  }
  std::erase_if(tables, [&](const TableFile& t) { return t.name == table.name; });
  table.id = id;
  tables.push_back(std::move(table));
  return id;
}

namespace project {

std::string serialize(const Project& p) {
  std::string out;
  out.reserve(128);
  rec::Obj o(out);
  o.u64("format", p.format);
  o.text("name", p.name);
  {
    std::string& s = o.key("maps");
    s += '[';
    for (size_t i = 0; i < p.maps.size(); ++i) {
      if (i) s += ',';
      rec::write_map(p.maps[i], s);
    }
    s += ']';
  }
  o.u64("active_map", p.active_map);
  {
    std::string& s = o.key("tables");
    s += '[';
    for (size_t i = 0; i < p.tables.size(); ++i) {
      if (i) s += ',';
      write_table(p.tables[i], s);
    }
    s += ']';
  }
  o.u64("next_table_id", p.next_table_id);
  {
    std::string& s = o.key("gp_history");
    s += '[';
    for (size_t i = 0; i < p.gp_history.size(); ++i) {
      if (i) s += ',';
      if (!p.gp_history[i].stored.empty()) {
        s += p.gp_history[i].stored;
      } else {
        rec::Obj g(s);
        g.text("tool", p.gp_history[i].tool);
        g.boolean("ok", p.gp_history[i].ok);
        g.end();
      }
    }
    s += ']';
  }
  {
    std::string& s = o.key("layouts");
    s += '[';
    for (size_t i = 0; i < p.layouts.size(); ++i) {
      if (i) s += ',';
      rec::write_layout(p.layouts[i], s);
    }
    s += ']';
  }
  {
    std::string& s = o.key("folders");
    s += '[';
    for (size_t i = 0; i < p.folders.size(); ++i) {
      if (i) s += ',';
      rec::write_text(p.folders[i].name, s);
    }
    s += ']';
  }
  write_list(p.styles, o.key("styles"), rec::write_style_item);
  {
    std::string& s = o.key("ramps");
    s += '[';
    for (size_t i = 0; i < p.ramps.size(); ++i) {
      if (i) s += ',';
      rec::write_json(p.ramps[i].write(), s);
    }
    s += ']';
  }
  write_list(p.tasks, o.key("tasks"), records::write_task);
  o.key("gp_env") += p.gp_env.empty() ? std::string_view("{\"extent\":null,\"cell_size\":null}")
                                       : std::string_view(p.gp_env);
  write_items(p.models, o.key("models"));
  write_list(p.workspaces, o.key("workspaces"), records::write_workspace);
  o.boolean("link_views", p.link_views);
  if (p.thumbnail) o.text("thumbnail", *p.thumbnail);
  write_list(p.jobs, o.key("jobs"), records::write_job);
  write_list(p.offline_areas, o.key("offline_areas"), records::write_offline_area);
  {
    std::string& s = o.key("reports");
    s += '[';
    for (size_t i = 0; i < p.reports.size(); ++i) {
      if (i) s += ',';
      rec::write_report(p.reports[i], s);
    }
    s += ']';
  }
  write_list(p.presentations, o.key("presentations"), rec::write_presentation);
  write_list(p.notebooks, o.key("notebooks"), records::write_notebook);
  write_list(p.dl_models, o.key("dl_models"), records::write_dl_model);
  write_list(p.shared, o.key("shared"), records::write_shared_item);
  write_list(p.data_stores, o.key("data_stores"), records::write_data_store);
  o.end();
  return out;
}

std::expected<Project, std::string> deserialize(std::string_view text) {
  Project p;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { p = read_project(r); })) return std::unexpected(*e);
  return p;
}

std::vector<std::string*> collect_source_addresses(Project& p) {
  std::vector<std::string*> out;
  for (auto& m : p.maps)
    for (auto* a : m.address_texts()) out.push_back(a);
  for (auto& t : p.tables)
    if (t.source) out.push_back(&*t.source);
  return out;
}

std::vector<StoredPath> collect_local_paths(Project& p) {
  std::vector<StoredPath> out;
  for (auto& m : p.maps)
    for (const auto& ref : m.local_archive_addresses()) out.push_back({ref.text, ref.tag == 2});
  for (auto& t : p.tables)
    if (t.source && map::paths::is_local_path(*t.source)) out.push_back({&*t.source, true});
  return out;
}

void resolve_local_paths(Project& p, std::string_view folder) {
  resolve_path(folder, collect_local_paths(p));
  // A table's dataset keeps its own copy of the source text.
  for (auto& t : p.tables) t.dataset.source = t.source;
}

// Which saved storage connection reads a bucket is decided again when the
// sources are opened: an address read from a file never names a live login.
// A source waiting with an unknown endpoint goes back to its plain address.
static void clear_s3_choices(Project& p) {
  for (std::string* a : collect_source_addresses(p)) {
    std::string_view prefix;
    std::string_view rest = *a;
    if (auto wrapped = sources::split_wrapped_address(*a)) std::tie(prefix, rest) = *wrapped;
    auto saved = data::s3_address::parse_saved(rest);
    if (!saved || !*saved || (*saved)->key.empty()) continue;
    std::string cleared;
    if ((*saved)->key == data::s3_address::kZeroKey) {
      cleared = std::string((*saved)->target);
    } else if (auto unbound = data::s3_address::format_saved("", (*saved)->name, (*saved)->target)) {
      cleared = std::move(*unbound);
    } else {
      continue;
    }
    *a = std::string(prefix) + cleared;
  }
}

void restore_saved_addresses(Project& p, std::string_view text) {
  std::vector<std::optional<std::string>> remembered;
  {
    auto& mem = memory();
    uint64_t h = text_hash(text);
    std::lock_guard lock(mem.mutex);
    for (const auto& e : mem.entries)
      if (e.length == text.size() && e.hash == h) {
        remembered = e.addresses;
        break;
      }
  }
  if (remembered.empty()) return;
  auto addresses = collect_source_addresses(p);
  for (size_t i = 0; i < addresses.size() && i < remembered.size(); ++i) {
    if (!remembered[i]) continue;
    auto bare = sources::address_without_credentials(*remembered[i]);
    if (bare && *bare == *addresses[i]) *addresses[i] = *remembered[i];
  }
}

std::expected<std::pair<std::string, size_t>, std::string> save_to_json(const Project& original,
                                                                       std::optional<std::string> folder) {
  Project p = original;  // the caller's project is never touched
  for (const auto& m : p.maps)
    if (auto e = check_no_pending_downloads(m)) return std::unexpected(*e);
  std::vector<std::optional<std::string>> kept_addresses;
  size_t replaced = 0;
  for (auto* a : collect_source_addresses(p)) {
    auto bare = sources::address_without_credentials(*a);
    if (bare) {
      kept_addresses.push_back(*a);
      *a = std::move(*bare);
      ++replaced;
    } else {
      kept_addresses.push_back(std::nullopt);
    }
  }
  if (folder && data::utf8::is_valid(*folder)) {
    for (const auto& e : collect_local_paths(p)) {
      std::string_view t = *e.text;
      std::string_view path = t.starts_with("file://") ? t.substr(7) : t;
      if (!map::paths::is_absolute_local_path(path)) continue;
      auto rel = map::paths::relative_to(*folder, path);
      if (rel && map::paths::is_local_path(*rel)) *e.text = std::move(*rel);
    }
    for (auto& t : p.tables) t.dataset.source = t.source;
  }
  std::string text = serialize(p);
  if (text.size() > kMaxProjectBytes)
    return std::unexpected(fmt::format("the project is too large to save (maximum {} MiB)", kMaxProjectBytes >> 20));
  if (replaced > 0) {
    auto& mem = memory();
    uint64_t h = text_hash(text);
    std::lock_guard lock(mem.mutex);
    std::erase_if(mem.entries, [&](const SavedAddresses& e) { return e.length == text.size() && e.hash == h; });
    if (mem.entries.size() >= 32) mem.entries.erase(mem.entries.begin());
    mem.entries.push_back({text.size(), h, std::move(kept_addresses)});
  }
  return std::pair{std::move(text), replaced};
}

std::expected<Project, std::string> open_file(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path, ec.message()));
  if (size > kMaxProjectBytes) return std::unexpected(std::string("the project file is too large"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size) || in.bad())
    return std::unexpected(fmt::format("{}: {}", path, "the file could not be read whole"));
  return Project::from_json(text, true, folder_of(path));
}

std::expected<size_t, std::string> save_file(const Project& p, const std::string& path) {
  auto json = save_to_json(p, folder_of(path));
  if (!json) return std::unexpected(json.error());
  auto w = data::io::write_atomically(std::filesystem::path(path), json->first);
  if (!w) return std::unexpected(fmt::format("could not save {}: {}", path, w.error().message));
  return json->second;
}

}  // namespace project

std::expected<Project, std::string> Project::from_json(std::string_view text, bool remember,
                                                       std::optional<std::string> folder) {
  if (text.size() > project::kMaxProjectBytes) return std::unexpected(std::string("the project file is too large"));
  // The format number alone first, so a newer file is refused before its records are read.
  {
    std::optional<uint32_t> format;
    static constexpr FieldSpec kFormat[] = {{"format", FieldKind::Optional}};
    auto e = rec::read_document(text, [&](rec::Reader& r) {
      r.record("struct ProjectFormat", kFormat, [&](size_t) {
        if (!r.take_null()) format = r.u32();
      });
    });
    if (!e && format && *format > 1) return std::unexpected(fmt::format(fmt::runtime(kNewer), *format));
  }
  auto read = project::deserialize(text);
  if (!read) {
    if (read.error().find("unknown variant") != std::string::npos)
      return std::unexpected(fmt::format(
          "this project may have been saved by a newer Tarnwick: {}. Update Tarnwick to open it.", read.error()));
    return std::unexpected(fmt::format("not a Tarnwick project: {}", read.error()));
  }
  Project p = std::move(*read);
  for (const auto& m : p.maps)
    if (project::check_no_pending_downloads(m))
      return std::unexpected(std::string("a project file cannot contain runtime Ambrel download reservations"));
  if (p.format > 1) return std::unexpected(fmt::format(fmt::runtime(kNewer), p.format));
  if (remember) project::restore_saved_addresses(p, text);
  project::clear_s3_choices(p);
  if (folder && data::utf8::is_valid(*folder)) project::resolve_local_paths(p, *folder);
  p.reload_sources();
  return p;
}

}  // namespace tolvane::engine

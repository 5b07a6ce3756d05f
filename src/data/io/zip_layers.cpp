#include "data/io/zip_layers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "data/crs/projection.hpp"
#include "data/formats/cityjson/read.hpp"
#include "data/formats/filegdb/read.hpp"
#include "data/formats/mif/read.hpp"
#include "data/formats/shapefile/read.hpp"
#include "data/formats/zip/read.hpp"
#include "data/io/import.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::io {
namespace {

constexpr std::string_view kCatalogue = "a00000001.gdbtable";

struct Entry {
  std::string name;
  std::string bytes;
  std::string kind;  // lowercased extension, empty for none
  bool taken = false;
};

std::string last_part(std::string_view name) {
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string sidecar_key(const Entry& e) {
  std::string_view n = e.name;
  if (!e.kind.empty()) n.remove_suffix(e.kind.size() + 1);
  return text::ascii_lower(n);
}

std::string joined(const std::vector<std::string>& notes) {
  std::string out;
  for (size_t i = 0; i < notes.size(); ++i) out += (i ? "; " : "") + notes[i];
  return out;
}

std::string limit_note(std::string_view what) {
  return fmt::format("{} (past the {}-layer limit)", what, MAX_ARCHIVE_LAYERS);
}

std::expected<std::vector<ImportedLayer>, DataError> read_nested(std::string_view archive_name, std::string_view bytes,
                                                                 const std::optional<Crs>& crs, int depth);

// The first untaken entry of this kind with the same sidecar key.
Entry* take(std::vector<Entry>& entries, std::string_view kind, const std::string& key) {
  for (auto& e : entries) {
    if (e.taken || e.kind != kind || sidecar_key(e) != key) continue;
    e.taken = true;
    return &e;
  }
  return nullptr;
}

std::expected<std::vector<ImportedLayer>, DataError> read_nested(std::string_view archive_name, std::string_view bytes,
                                                                 const std::optional<Crs>& crs, int depth) {
  if (bytes.size() > MAX_IMPORT_BYTES)
    return std::unexpected(DataError::message(fmt::format("file is too large ({} bytes)", bytes.size())));
  if (crs) {
    auto p = crs->projection();
    if (!p) return std::unexpected(DataError::message(p.error()));
  }
  auto members = zip::read_members(bytes, wanted_archive_entry, zip::kMaxBudget);
  if (!members) return std::unexpected(DataError::message(fmt::format("{}: {}", archive_name, members.error())));
  std::vector<Entry> entries;
  entries.reserve(members->size());
  for (auto& m : *members) {
    std::string kind = extension_of(m.name).value_or("");
    Entry e{std::move(m.name), std::move(m.bytes), std::move(kind), false};
    entries.push_back(std::move(e));
  }
  members->clear();

  std::vector<ImportedLayer> layers;
  std::vector<std::string> notes;
  auto fits = [&] { return layers.size() < MAX_ARCHIVE_LAYERS; };
  auto add = [&](ImportedLayer l, std::string_view member) {
    l.dataset.source = fmt::format("{}/{}", archive_name, member);
    layers.push_back(std::move(l));
  };
  auto sorted_names = [&](auto&& pick) {
    std::vector<size_t> out;
    for (size_t i = 0; i < entries.size(); ++i)
      if (pick(entries[i])) out.push_back(i);
    std::sort(out.begin(), out.end(), [&](size_t a, size_t b) { return entries[a].name < entries[b].name; });
    return out;
  };

  // File Geodatabases, one per catalogue table.
  auto catalogues = sorted_names([](const Entry& e) {
    return e.kind == "gdbtable" && text::iequals_ascii(last_part(e.name), kCatalogue);
  });
  for (size_t c : catalogues) {
    const std::string catalogue_name = entries[c].name;
    std::string folder = catalogue_name.size() >= kCatalogue.size() + 1
                             ? catalogue_name.substr(0, catalogue_name.size() - kCatalogue.size() - 1)
                             : std::string();
    if (!utf8::is_valid(folder)) folder = catalogue_name;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (folder.empty()) {
      notes.push_back(fmt::format("{}: a geodatabase needs its own folder", catalogue_name));
      continue;
    }
    const std::string lower_folder = text::ascii_lower(folder);
    std::vector<std::pair<std::string, const std::string*>> files;
    for (auto& e : entries) {
      std::string lower = text::ascii_lower(e.name);
      if (e.taken || !lower.starts_with(lower_folder + "/")) continue;
      e.taken = true;
      files.emplace_back(lower.substr(lower_folder.size() + 1), &e.bytes);
    }
    filegdb::FileReader reader = [&](const std::string& name) -> std::expected<std::optional<std::string>, DataError> {
      std::string want = text::ascii_lower(name);
      for (const auto& [n, b] : files)
        if (n == want) return std::optional<std::string>(*b);
      return std::optional<std::string>();
    };
    auto gdb = filegdb::open(lower_folder, reader, std::nullopt);
    if (!gdb) {
      notes.push_back(gdb.error().fmt());
      continue;
    }
    for (auto& t : gdb->tables) {
      if (!fits()) {
        notes.push_back(limit_note(lower_folder));
        break;
      }
      ImportedLayer l;
      l.dataset = std::move(t.dataset);
      l.notes = std::move(t.notes);
      l.skipped = t.unreadable;
      add(std::move(l), folder);
    }
    for (const auto& [table, reason] : gdb->unreadable)
      notes.push_back(fmt::format("{}/{} ({})", lower_folder, table, reason));
  }

  // Shapefile sets.
  for (size_t s : sorted_names([](const Entry& e) { return e.kind == "shp"; })) {
    if (!fits()) break;
    if (entries[s].taken) continue;
    const std::string key = sidecar_key(entries[s]);
    Entry* shp = take(entries, "shp", key);
    Entry* shx = take(entries, "shx", key);
    Entry* prj = take(entries, "prj", key);
    Entry* cpg = take(entries, "cpg", key);
    Entry* dbf = take(entries, "dbf", key);
    const std::string name = entries[s].name;
    if (!dbf) {
      notes.push_back(fmt::format("{} (no .dbf beside it)", name));
      continue;
    }
    shapefile::ShapefileSet set;
    set.shp = shp ? std::string_view(shp->bytes) : std::string_view();
    set.dbf = dbf->bytes;
    if (shx) set.shx = std::string_view(shx->bytes);
    if (prj) set.prj = utf8_lossy(prj->bytes);
    if (cpg) set.cpg = cpg->bytes.substr(0, 1025);
    set.name = layer_name_of(name);
    set.crs = crs;
    auto layer = shapefile::read(set);
    if (!layer) {
      notes.push_back(fmt::format("{} ({})", name, layer.error().fmt()));
      continue;
    }
    add(std::move(*layer), name);
  }

  // MapInfo MIF files with their MID.
  for (size_t m : sorted_names([](const Entry& e) { return e.kind == "mif"; })) {
    if (!fits()) break;
    if (entries[m].taken) continue;
    const std::string key = sidecar_key(entries[m]);
    Entry* mif = take(entries, "mif", key);
    Entry* mid = take(entries, "mid", key);
    const std::string name = entries[m].name;
    auto layer = mif::read(mif ? std::string_view(mif->bytes) : std::string_view(),
                           mid ? std::optional<std::string_view>(mid->bytes) : std::nullopt, layer_name_of(name));
    if (!layer) {
      notes.push_back(fmt::format("{} ({})", name, layer.error().fmt()));
      continue;
    }
    add(std::move(*layer), name);
  }

  // Everything else, by name.
  for (size_t i : sorted_names([](const Entry& e) {
         return !e.taken && e.kind != "shp" && e.kind != "shx" && e.kind != "dbf" && e.kind != "prj" &&
                e.kind != "cpg" && e.kind != "mid";
       })) {
    Entry& e = entries[i];
    if (e.taken) continue;
    e.taken = true;
    if (!fits()) {
      notes.push_back(limit_note(e.name));
      continue;
    }
    const std::string base = last_part(e.name);
    if (e.kind == "zip") {
      if (depth + 1 >= kMaxArchiveNesting) {
        notes.push_back(fmt::format("{} (archives nested too deeply)", e.name));
        continue;
      }
      auto inner = read_nested(fmt::format("{}/{}", archive_name, e.name), e.bytes, crs, depth + 1);
      if (!inner) {
        notes.push_back(fmt::format("{} ({})", e.name, inner.error().fmt()));
        continue;
      }
      for (auto& l : *inner) {
        if (!fits()) {
          notes.push_back(limit_note(e.name));
          break;
        }
        layers.push_back(std::move(l));
      }
      continue;
    }
    if (is_cityjson(base, e.bytes)) {
      // The model's own system, when it names one we know, beats the given one.
      auto model = cityjson::read_city_model(base, e.bytes, crs, true);
      if (!model) {
        notes.push_back(fmt::format("{} ({})", e.name, model.error().fmt()));
        continue;
      }
      for (auto& l : *model) {
        if (!fits()) {
          notes.push_back(fmt::format("{}: {} (past the {}-layer limit)", e.name, l.dataset.name, MAX_ARCHIVE_LAYERS));
          continue;
        }
        add(std::move(l), e.name);
      }
      continue;
    }
    auto layer = read_layer_bytes(base, e.bytes);
    if (!layer) {
      notes.push_back(fmt::format("{} ({})", e.name, layer.error().fmt()));
      continue;
    }
    add(std::move(*layer), e.name);
  }

  if (layers.empty())
    return std::unexpected(DataError::message(
        fmt::format("{}: no Shapefile or other vector data in the archive could be read{}", archive_name,
                    notes.empty() ? std::string() : ": " + joined(notes))));
  if (!notes.empty()) layers.front().notes.push_back(fmt::format("{}: skipped {}", archive_name, joined(notes)));
  return layers;
}

}  // namespace

bool wanted_archive_entry(std::string_view name) {
  size_t at = 0;
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(at, slash - at);
    if (part == "__MACOSX" || (part.size() >= 2 && part.starts_with("._"))) return false;
    at = slash + 1;
  }
  auto kind = extension_of(name);
  if (!kind) return false;
  if (*kind == "pbf") return text::ascii_lower(name).ends_with(".osm.pbf");
  static constexpr std::string_view kWanted[] = {
      "gdbtable", "gdbtablx", "shp",  "shx",        "dbf",     "prj",  "cpg",  "mid",  "geojson", "json",
      "csv",      "tsv",      "zip",  "kml",        "kmz",     "gpx",  "gpkg", "parquet", "geoparquet", "fgb",
      "xlsx",     "xlsm",     "xlsb", "xls",        "ods",     "rss",  "atom", "georss", "landxml", "xml",
      "gml",      "dxf",      "mif",  "topojson",   "las",     "laz"};
  return std::find(std::begin(kWanted), std::end(kWanted), *kind) != std::end(kWanted);
}

std::expected<std::vector<ImportedLayer>, DataError> read_zip_layers(std::string_view archive_name,
                                                                     std::string_view bytes,
                                                                     const std::optional<Crs>& crs) {
  return read_nested(archive_name, bytes, crs, 0);
}

}  // namespace tolvane::data::io

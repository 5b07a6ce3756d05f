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
#include "data/io/picked_files.hpp"
#include "data/io/text_decoding.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::io {
namespace {

constexpr std::string_view kCatalogue = "a00000001.gdbtable";

std::string last_part(std::string_view name) {
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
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
  std::vector<PickedFile> entries;
  entries.reserve(members->size());
  for (auto& m : *members) entries.push_back(PickedFile{std::move(m.name), std::move(m.bytes), false});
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
    std::sort(out.begin(), out.end(), [&](size_t a, size_t b) { return entries[a].path < entries[b].path; });
    return out;
  };

  // File Geodatabases, one per catalogue table.
  auto catalogues = sorted_names([](const PickedFile& e) {
    return is_gdb_catalog_path(e.path);
  });
  for (size_t c : catalogues) {
    const std::string catalogue_name = entries[c].path;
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
      std::string lower = text::ascii_lower(e.path);
      if (e.taken || !lower.starts_with(lower_folder + "/")) continue;
      e.taken = true;
      files.emplace_back(lower.substr(lower_folder.size() + 1), &e.bytes);
    }
    filegdb::FileReader reader = [&](const std::string& name) -> std::expected<std::optional<std::string>, DataError> {
      return read_picked_member(files, name);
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
  for (size_t s : sorted_names([](const PickedFile& e) { return is_shp_path(e.path); })) {
    if (!fits()) break;
    if (entries[s].taken) continue;
    const std::string key = sidecar_key(entries[s].path);
    PickedFile* shp = take_sidecar(entries, key, "shp");
    PickedFile* shx = take_sidecar(entries, key, "shx");
    PickedFile* prj = take_sidecar(entries, key, "prj");
    PickedFile* cpg = take_sidecar(entries, key, "cpg");
    PickedFile* dbf = take_sidecar(entries, key, "dbf");
    const std::string name = entries[s].path;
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
  for (size_t m : sorted_names([](const PickedFile& e) { return is_mif_path(e.path); })) {
    if (!fits()) break;
    if (entries[m].taken) continue;
    const std::string key = sidecar_key(entries[m].path);
    PickedFile* mif = take_sidecar(entries, key, "mif");
    PickedFile* mid = take_sidecar(entries, key, "mid");
    const std::string name = entries[m].path;
    auto layer = mif::read(mif ? std::string_view(mif->bytes) : std::string_view(),
                           mid ? std::optional<std::string_view>(mid->bytes) : std::nullopt, layer_name_of(name));
    if (!layer) {
      notes.push_back(fmt::format("{} ({})", name, layer.error().fmt()));
      continue;
    }
    add(std::move(*layer), name);
  }

  // Everything else, by name.
  for (size_t i : sorted_names([](const PickedFile& e) {
         return !e.taken && is_primary_data_path(e.path);
       })) {
    PickedFile& e = entries[i];
    if (e.taken) continue;
    e.taken = true;
    if (!fits()) {
      notes.push_back(limit_note(e.path));
      continue;
    }
    const std::string base = last_part(e.path);
    if (extension_of(e.path) == "zip") {
      if (depth + 1 >= kMaxArchiveNesting) {
        notes.push_back(fmt::format("{} (archives nested too deeply)", e.path));
        continue;
      }
      auto inner = read_nested(fmt::format("{}/{}", archive_name, e.path), e.bytes, crs, depth + 1);
      if (!inner) {
        notes.push_back(fmt::format("{} ({})", e.path, inner.error().fmt()));
        continue;
      }
      for (auto& l : *inner) {
        if (!fits()) {
          notes.push_back(limit_note(e.path));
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
        notes.push_back(fmt::format("{} ({})", e.path, model.error().fmt()));
        continue;
      }
      for (auto& l : *model) {
        if (!fits()) {
          notes.push_back(fmt::format("{}: {} (past the {}-layer limit)", e.path, l.dataset.name, MAX_ARCHIVE_LAYERS));
          continue;
        }
        add(std::move(l), e.path);
      }
      continue;
    }
    auto layer = read_layer_bytes(base, e.bytes);
    if (!layer) {
      notes.push_back(fmt::format("{} ({})", e.path, layer.error().fmt()));
      continue;
    }
    add(std::move(*layer), e.path);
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

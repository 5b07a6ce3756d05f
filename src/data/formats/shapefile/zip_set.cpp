#include "data/formats/shapefile/zip_set.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/formats/shapefile/read.hpp"
#include "data/formats/zip/read.hpp"
#include "data/io/import.hpp"
#include "data/text.hpp"

namespace tolvane::data::shapefile {
namespace {

// The member's name without its extension, in lower case.
std::string sidecar_key(std::string_view name, size_t ext_length) {
  return text::ascii_lower(name.substr(0, name.size() - ext_length - 1));
}

}  // namespace

std::expected<std::vector<io::ImportedLayer>, DataError> read_zip_sets(std::string_view archive) {
  auto members = zip::read_members(
      archive,
      [](std::string_view name) {
        auto ext = io::extension_of(name);
        return ext && (*ext == "shp" || *ext == "shx" || *ext == "dbf" || *ext == "prj" || *ext == "cpg");
      },
      zip::kMaxBudget);
  if (!members) return std::unexpected(DataError::message(members.error()));
  std::vector<size_t> shps;
  for (size_t i = 0; i < members->size(); ++i)
    if (io::extension_of((*members)[i].name) == "shp") shps.push_back(i);
  std::sort(shps.begin(), shps.end(), [&](size_t a, size_t b) { return (*members)[a].name < (*members)[b].name; });
  std::vector<io::ImportedLayer> out;
  std::vector<std::string> missing;
  std::vector<bool> taken(members->size(), false);
  for (size_t s : shps) {
    const auto& shp = (*members)[s];
    const std::string key = sidecar_key(shp.name, 3);
    auto take = [&](std::string_view ext) -> const zip::Member* {
      for (size_t i = 0; i < members->size(); ++i) {
        const auto& m = (*members)[i];
        if (taken[i] || i == s || text::ascii_lower(io::extension_of(m.name).value_or("")) != ext) continue;
        if (sidecar_key(m.name, 3) != key) continue;
        taken[i] = true;
        return &m;
      }
      return nullptr;
    };
    const zip::Member* dbf = take("dbf");
    const zip::Member* shx = take("shx");
    const zip::Member* prj = take("prj");
    const zip::Member* cpg = take("cpg");
    if (!dbf) {
      missing.push_back(shp.name + " (no .dbf beside it)");
      continue;
    }
    ShapefileSet set;
    set.shp = shp.bytes;
    set.dbf = dbf->bytes;
    if (shx) set.shx = std::string_view(shx->bytes);
    if (prj && prj->bytes.size() <= 1'048'576 && csv::is_valid_utf8(prj->bytes)) set.prj = prj->bytes;
    if (cpg) set.cpg = cpg->bytes.substr(0, 1025);
    set.name = io::layer_name_of(shp.name);
    auto layer = read(set);
    if (!layer) return std::unexpected(DataError::message(fmt::format("{}: {}", shp.name, layer.error().fmt())));
    out.push_back(std::move(*layer));
  }
  if (out.empty() && !missing.empty())
    return std::unexpected(DataError::message(fmt::format("Shapefile: {}", missing.front())));
  for (const auto& m : missing)
    if (!out.empty()) out.front().notes.push_back(fmt::format("Shapefile: {}", m));
  return out;
}

}  // namespace tolvane::data::shapefile

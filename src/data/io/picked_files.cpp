#include "data/io/picked_files.hpp"

#include <fmt/format.h>

#include "data/formats/csv/records.hpp"
#include "data/io/import.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::io {
namespace {

bool has_ext(std::string_view path, std::string_view want) {
  auto ext = extension_of(path);
  return ext && *ext == want;
}

}  // namespace

bool is_shp_path(std::string_view path) { return has_ext(path, "shp"); }
bool is_mif_path(std::string_view path) { return has_ext(path, "mif"); }

bool is_gdb_catalog_path(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return has_ext(path, "gdbtable") && text::iequals_ascii(last, "a00000001.gdbtable");
}

bool is_primary_data_path(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return true;
  for (std::string_view side : {"shp", "shx", "dbf", "prj", "cpg", "mid"})
    if (*ext == side) return false;
  return true;
}

std::string sidecar_key(std::string_view path) {
  auto ext = extension_of(path);
  std::string_view cut = path;
  if (ext && ext->size() + 1 <= path.size()) {
    std::string_view head = path.substr(0, path.size() - ext->size() - 1);
    // A cut inside a multi-byte character keeps the whole path.
    if (utf8::is_valid(head)) cut = head;
  }
  return text::ascii_lower(cut);
}

PickedFile* take_sidecar(std::vector<PickedFile>& files, std::string_view key, std::string_view ext) {
  for (auto& f : files) {
    if (f.taken) continue;
    auto e = extension_of(f.path);
    if (!e || e->size() != 3 || !text::iequals_ascii(*e, ext)) continue;
    if (sidecar_key(f.path) != key) continue;
    f.taken = true;
    return &f;
  }
  return nullptr;
}

std::optional<std::string> read_picked_member(const std::vector<std::pair<std::string, const std::string*>>& members,
                                              std::string_view name) {
  const std::string want = text::ascii_lower(name);
  for (const auto& [n, b] : members)
    if (n == want) return *b;
  return std::nullopt;
}

std::expected<std::string_view, std::string> require_utf8(std::string_view bytes, std::string_view name) {
  if (!csv::is_valid_utf8(bytes)) return std::unexpected(fmt::format("{} is not UTF-8 text", name));
  return bytes;
}

std::vector<std::pair<std::string, std::string>> member_file_names(
    std::string_view stem, std::vector<std::pair<std::string, std::string>> members) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(members.size());
  for (auto& [ext, bytes] : members) out.emplace_back(fmt::format("{}.{}", stem, ext), std::move(bytes));
  return out;
}

}  // namespace tolvane::data::io

#include "data/formats/zarr/store.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include <fmt/format.h>

#include "data/formats/zarr/metadata.hpp"
#include "data/formats/zarr/variables.hpp"
#include "data/json/cursor.hpp"
#include "data/text.hpp"

namespace tolvane::data::zarr {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSelections = 32;
constexpr size_t kMaxEntriesPerFolder = 10'000;
constexpr size_t kMaxEntries = 40'000;
constexpr size_t kMaxDepth = 3;

// A plain file (not a folder, not a link).
bool is_plain_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_plain_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

bool consolidated(const std::vector<Document>& docs) {
  for (const auto& d : docs) {
    if (d.name == ".zmetadata") return true;
    if (d.name == "zarr.json") {
      auto v = json::parse(std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size()));
      if (!v || !v->is_object()) continue;
      auto it = v->find("consolidated_metadata");
      if (it != v->end() && it->is_object()) return true;
    }
  }
  return false;
}

}  // namespace

ZarrAddress parse_store_address(std::string_view text) {
  ZarrAddress out;
  std::string_view s = data::text::trim(text);
  size_t open = s.find('[');
  if (open == std::string_view::npos) {
    out.variable = std::string(s);
    return out;
  }
  out.variable = std::string(s.substr(0, open));
  std::string_view rest = s.substr(open + 1);
  while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
  size_t pieces = 0;
  while (pieces < kMaxSelections) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    ++pieces;
    if (auto item = selection_item(piece)) out.selections.push_back(std::move(*item));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

std::string store_address_text(const ZarrAddress& a) {
  if (a.selections.empty()) return a.variable;
  std::string out = a.variable + "[";
  for (size_t i = 0; i < a.selections.size(); ++i) {
    if (i) out += ",";
    out += fmt::format("{}={}", a.selections[i].first, a.selections[i].second);
  }
  return out + "]";
}

bool is_store_folder(const std::string& path) {
  if (!is_plain_folder(path)) return false;
  for (const char* name : {"zarr.json", ".zmetadata", ".zarray", ".zgroup"})
    if (is_plain_file(join(path, name))) return true;
  return false;
}

std::expected<void, std::string> read_metadata_file(std::vector<Document>& docs, const std::string& name,
                                                    const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes)
    return std::unexpected(fmt::format("{} is too large", path));
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buf, buf + in.gcount());
    // A file that grows while read still stays within the document limit.
    if (bytes.size() > kMaxDocumentBytes) return std::unexpected(fmt::format("{} is too large", path));
  }
  if (in.bad()) return {};
  docs.push_back({name, std::move(bytes)});
  return {};
}

std::expected<Store, std::string> open_store(const std::string& folder) {
  std::vector<Document> docs;
  for (const char* name : {"zarr.json", ".zmetadata", ".zarray", ".zattrs", ".zgroup"}) {
    const std::string p = join(folder, name);
    if (!is_plain_file(p)) continue;
    if (auto r = read_metadata_file(docs, name, p); !r) return std::unexpected(r.error());
  }
  if (!consolidated(docs)) {
    std::vector<std::tuple<std::string, std::string, size_t>> stack{{folder, std::string(), 0}};
    size_t seen = 0;
    bool stop = false;
    while (!stack.empty() && !stop) {
      auto [dir, rel, depth] = std::move(stack.back());
      stack.pop_back();
      std::error_code ec;
      fs::directory_iterator it(dir, ec), end;
      if (ec) continue;
      size_t here = 0;
      for (; it != end && !stop; it.increment(ec)) {
        if (ec) break;
        if (++here > kMaxEntriesPerFolder) break;
        if (++seen > kMaxEntries) {
          stop = true;
          break;
        }
        if (depth > kMaxDepth) continue;
        const std::string sub = it->path().string();
        if (!is_plain_folder(sub)) continue;
        const std::string name = it->path().filename().string();
        const std::string sub_rel = rel.empty() ? name : rel + "/" + name;
        for (const char* meta : {".zarray", ".zattrs", "zarr.json"}) {
          const std::string p = join(sub, meta);
          if (!is_plain_file(p)) continue;
          if (auto r = read_metadata_file(docs, sub_rel + "/" + meta, p); !r) return std::unexpected(r.error());
        }
        if (is_plain_file(join(sub, ".zgroup")) || is_plain_file(join(sub, "zarr.json")))
          stack.emplace_back(sub, sub_rel, depth + 1);
      }
    }
  }
  return read_metadata(docs);
}

}  // namespace tolvane::data::zarr

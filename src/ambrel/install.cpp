#include "ambrel/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ambrel/runner.hpp"
#include "ambrel/text.hpp"
#include "data/utf8.hpp"
#include "tiles/remote/downloads.hpp"

namespace tolvane::ambrel {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

constexpr std::string_view kDefaultRelease = "https://api.github.com/repos/tolvane/ambrel/releases/latest";
constexpr auto kRequestLimit = std::chrono::seconds(600);

bool windows_target() { return target_name().find("windows") != std::string_view::npos; }

std::string archive_extension() { return windows_target() ? "zip" : "tar.gz"; }

std::expected<std::string, std::string> get_text(const std::string& address) {
  auto got = tiles::remote::download_limited(address, kMaxDescription, kRequestLimit);
  if (!got) return std::unexpected(fmt::format("{}: {}", address, got.error()));
  std::string text(got->begin(), got->end());
  if (!data::utf8::is_valid(text)) return std::unexpected(fmt::format("{}: the answer isn't UTF-8 text", address));
  return text;
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct ArchiveWriter {
  archive* a = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(a); }
};

std::string archive_error(archive* a) {
  const char* e = archive_error_string(a);
  return e ? std::string(e) : std::string("the archive can't be unpacked");
}

// Entry names stay inside the staging folder: no absolute names, no "..".
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

}  // namespace

std::string release_address() {
  if (const char* v = std::getenv("TOLVANE_AMBREL_RELEASE_URL"); v && *v) return v;
  return std::string(kDefaultRelease);
}

std::string_view target_name() {
#if defined(__x86_64__)
  return "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
  return "aarch64-unknown-linux-gnu";
#else
  return "unknown-linux-gnu";
#endif
}

std::optional<std::string> find_asset_url(const json& assets, std::string_view name) {
  if (!assets.is_array()) return std::nullopt;
  for (const auto& a : assets) {
    if (!a.is_object()) continue;
    auto n = a.find("name");
    if (n == a.end() || !n->is_string() || n->get_ref<const std::string&>() != name) continue;
    auto url = a.find("browser_download_url");
    if (url == a.end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
  }
  return std::nullopt;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

std::expected<void, std::string> unpack_archive(std::string_view bytes, const fs::path& folder) {
  ArchiveReader in;
  if (windows_target()) {
    archive_read_support_format_zip(in.a);
  } else {
    archive_read_support_filter_gzip(in.a);
    archive_read_support_format_tar(in.a);
  }
  if (archive_read_open_memory(in.a, bytes.data(), bytes.size()) != ARCHIVE_OK) return std::unexpected(archive_error(in.a));
  ArchiveWriter out;
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(archive_error(in.a));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (!safe_entry_name(name))
      return std::unexpected(fmt::format("{}: the archive names a file outside its own folder", name));
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;  // devices, pipes: never needed
    archive_entry_set_pathname(entry, (folder / name).c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      if (!safe_entry_name(link))
        return std::unexpected(fmt::format("{}: the archive names a file outside its own folder", link));
      archive_entry_set_hardlink(entry, (folder / link).c_str());
    }
    if (archive_write_header(out.a, entry) != ARCHIVE_OK) return std::unexpected(archive_error(out.a));
    if (archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      while (true) {
        int rr = archive_read_data_block(in.a, &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        if (rr != ARCHIVE_OK) return std::unexpected(archive_error(in.a));
        if (archive_write_data_block(out.a, block, size, offset) != ARCHIVE_OK)
          return std::unexpected(archive_error(out.a));
      }
    }
    if (archive_write_finish_entry(out.a) != ARCHIVE_OK) return std::unexpected(archive_error(out.a));
  }
  if (archive_write_close(out.a) != ARCHIVE_OK) return std::unexpected(archive_error(out.a));
  return {};
}

std::optional<fs::path> find_unpacked_runner(const fs::path& folder, std::string_view name, unsigned depth) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  for (const auto& e : entries) {
    auto st = e.symlink_status(ec);
    if (!ec && fs::is_regular_file(st) && e.path().filename() == name) return e.path();
  }
  if (depth == 0) return std::nullopt;
  for (const auto& e : entries) {
    auto st = e.symlink_status(ec);
    if (ec || !fs::is_directory(st)) continue;
    if (auto found = find_unpacked_runner(e.path(), name, depth - 1)) return found;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> put_runner_in_place(const fs::path& folder, std::string_view name,
                                                         const fs::path& found) {
  fs::path target = folder / name;
  fs::path old = folder / fmt::format("{}.old", name);
  std::error_code ec;
  fs::remove(old, ec);
  bool moved_aside = false;
  if (auto st = fs::symlink_status(target, ec); !ec && fs::exists(st)) {
    fs::rename(target, old, ec);
    moved_aside = !ec;
  }
  fs::rename(found, target, ec);
  if (ec) {
    std::string error = ec.message();
    if (moved_aside) fs::rename(old, target, ec);
    return std::unexpected(fmt::format("{}: {}", target.string(), error));
  }
  fs::remove(old, ec);
  return target;
}

std::expected<std::string, std::string> install_runner(const DownloadProgress& progress) {
  auto folder = install_folder();
  if (!folder) return std::unexpected(std::string("can't find a folder to install the Ambrel runner in"));
  const std::string address = release_address();
  auto description = get_text(address);
  if (!description) return std::unexpected(std::move(description.error()));
  json release;
  try {
    release = json::parse(*description);
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("unexpected release information: {}", e.what()));
  }
  std::string tag = "latest";
  json assets = json::array();
  if (release.is_object()) {
    if (auto t = release.find("tag_name"); t != release.end() && t->is_string()) tag = t->get<std::string>();
    if (auto a = release.find("assets"); a != release.end() && a->is_array()) assets = *a;
  }
  const std::string target(target_name());
  const std::string asset = fmt::format("ambrel-{}-{}.{}", tag, target, archive_extension());
  auto archive_url = find_asset_url(assets, asset);
  if (!archive_url) return std::unexpected(fmt::format("release {} has no runner for {}", tag, target));
  auto checksum_url = find_asset_url(assets, asset + ".sha256");
  if (!checksum_url) return std::unexpected(fmt::format("release {} has no checksum for {}", tag, asset));

  auto checksum_text = get_text(*checksum_url);
  if (!checksum_text) return std::unexpected(std::move(checksum_text.error()));
  std::string_view rest = trim_unicode(*checksum_text);
  size_t word_end = 0;
  while (word_end < rest.size()) {
    auto d = data::utf8::decode(rest, word_end);
    if (data::utf8::is_white_space(d.cp)) break;
    word_end += d.len;
  }
  std::string published(rest.substr(0, word_end));
  for (char& c : published)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool hex = published.size() == 64;
  for (char c : published)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) hex = false;
  if (!hex) return std::unexpected(fmt::format("{}: unreadable checksum", asset));

  auto archive = tiles::remote::download_limited(*archive_url, kMaxArchive, kRequestLimit);
  if (!archive) {
    if (archive.error() == fmt::format("larger than {} bytes", kMaxArchive))
      return std::unexpected(fmt::format("{} is unexpectedly large", asset));
    return std::unexpected(fmt::format("{}: {}", *archive_url, archive.error()));
  }
  if (progress) progress(archive->size(), archive->size());
  std::string_view bytes(reinterpret_cast<const char*>(archive->data()), archive->size());
  if (sha256_hex(bytes) != published)
    return std::unexpected(fmt::format("{}: the download doesn't match its published checksum", asset));

  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder->string(), ec.message()));
  fs::path staging = *folder / fmt::format(".download-{}", static_cast<long>(::getpid()));
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec) || ec)
    return std::unexpected(fmt::format("{}: {}", staging.string(), ec ? ec.message() : std::string("already there")));
  auto placed = [&]() -> std::expected<fs::path, std::string> {
    if (auto u = unpack_archive(bytes, staging); !u) return std::unexpected(std::move(u.error()));
    auto found = find_unpacked_runner(staging, kRunnerFile);
    if (!found) return std::unexpected(fmt::format("{} has no {}", asset, kRunnerFile));
    return put_runner_in_place(*folder, kRunnerFile, *found);
  }();
  fs::remove_all(staging, ec);
  if (!placed) return std::unexpected(std::move(placed.error()));
  if (!probe_runner(*placed)) return std::unexpected(fmt::format("the installed {} runner doesn't start", tag));
  return placed->string();
}

std::expected<void, std::string> uninstall_runner() {
  auto folder = install_folder();
  if (!folder) return std::unexpected(std::string("can't find the Ambrel install folder"));
  fs::path runner = *folder / kRunnerFile;
  std::error_code ec;
  auto st = fs::symlink_status(runner, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st))
    return std::unexpected(std::string("the Ambrel runner isn't installed"));
  if (!fs::remove(runner, ec) || ec)
    return std::unexpected(fmt::format("{}: {}", runner.string(), ec ? ec.message() : std::string("not removed")));
  fs::remove(*folder / fmt::format("{}.old", kRunnerFile), ec);
  fs::remove(*folder, ec);  // only when nothing else is left in it
  return {};
}

bool is_installed_runner(std::string_view path) {
  auto folder = install_folder();
  if (!folder) return false;
  return (fs::path(path).lexically_normal()) == (*folder / kRunnerFile).lexically_normal();
}

}  // namespace tolvane::ambrel

#include "ambrel/runner.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ambrel/process.hpp"
#include "ambrel/text.hpp"
#include "data/paths/user_folder.hpp"

namespace tolvane::ambrel {
namespace fs = std::filesystem;
namespace {

struct NotSearched {};
struct NoneFound {};
using CacheState = std::variant<NotSearched, NoneFound, AmbrelRunner>;

std::mutex g_chosen_mutex;
std::optional<std::string> g_chosen;
std::mutex g_cache_mutex;
CacheState g_cache;

std::optional<fs::path> program_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

std::optional<AmbrelRunner> search() {
  std::vector<fs::path> candidates;
  {
    std::lock_guard lock(g_chosen_mutex);
    if (g_chosen) candidates.emplace_back(*g_chosen);
  }
  if (const char* named = std::getenv(kRunnerVariable)) candidates.emplace_back(named);
  if (auto folder = install_folder()) candidates.push_back(*folder / kRunnerFile);
  if (auto beside = program_folder()) {
    candidates.push_back(*beside / kRunnerFile);
    candidates.push_back(*beside / kRunnerFolder / kRunnerFile);
  }
  if (const char* path = std::getenv("PATH")) {
    auto more = path_candidates(path);
    candidates.insert(candidates.end(), more.begin(), more.end());
  }
  for (const auto& c : candidates)
    if (auto version = probe_runner(c)) return AmbrelRunner{c.string(), std::move(*version)};
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> install_folder() {
  auto base = data::paths::user_folder(data::paths::FolderKind::AppData);
  if (!base) return std::nullopt;
  return *base / "ambrel";
}

std::vector<fs::path> path_candidates(std::string_view value) {
  std::vector<fs::path> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(':', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view entry = value.substr(start, end - start);
    // Relative entries would make the runner depend on the current folder.
    if (!entry.empty() && entry.front() == '/') out.push_back(fs::path(entry) / kRunnerFile);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> probe_runner(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  auto answer = run_with_time_limit(ChildCommand{path, {"version"}, std::nullopt}, kVersionSeconds);
  if (!answer || answer->exit_code != 0) return std::nullopt;
  std::string text = lossy_utf8(answer->out);
  std::string trimmed(trim_unicode(text));
  if (!trimmed.starts_with("ambrel-cli")) return std::nullopt;
  return trimmed;
}

std::optional<AmbrelRunner> find_runner() {
  {
    std::lock_guard lock(g_cache_mutex);
    if (std::holds_alternative<NoneFound>(g_cache)) return std::nullopt;
    if (auto* r = std::get_if<AmbrelRunner>(&g_cache)) return *r;
  }
  auto found = search();
  std::lock_guard lock(g_cache_mutex);
  if (std::holds_alternative<NotSearched>(g_cache)) {
    if (found) g_cache = *found;
    else g_cache = NoneFound{};
    return found;
  }
  if (auto* r = std::get_if<AmbrelRunner>(&g_cache)) return *r;
  return std::nullopt;
}

std::expected<std::optional<AmbrelRunner>, std::string> check_runner(const std::optional<std::string>& path) {
  if (path && !probe_runner(*path)) return std::unexpected(fmt::format("{} is not a Ambrel runner", *path));
  {
    std::lock_guard lock(g_chosen_mutex);
    g_chosen = path;
  }
  {
    std::lock_guard lock(g_cache_mutex);
    g_cache = NotSearched{};
  }
  return find_runner();
}

std::expected<std::vector<nlohmann::json>, std::string> read_manifests() {
  auto runner = find_runner();
  if (!runner) return std::unexpected(std::string("the Ambrel runner isn't installed"));
  auto answer = run_with_time_limit(ChildCommand{runner->path, {"manifests"}, std::nullopt}, kManifestSeconds);
  if (!answer) return std::unexpected(fmt::format("{}: no answer to `manifests`", runner->path));
  if (answer->exit_code != 0) {
    std::string err = lossy_utf8(answer->err);
    return std::unexpected(fmt::format("{}: {}", runner->path, trim_unicode(err)));
  }
  auto manifests = manifests_from_answer(answer->out);
  if (!manifests) return std::unexpected(fmt::format("{}: unexpected manifests output", runner->path));
  return std::move(*manifests);
}

std::optional<std::vector<nlohmann::json>> manifests_from_answer(std::string_view out) {
  auto doc = nlohmann::json::parse(out, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<nlohmann::json> manifests;
  manifests.reserve(doc.size());
  for (auto& m : doc) manifests.push_back(std::move(m));
  return manifests;
}

std::expected<std::vector<std::string>, std::string> invoke_runner(const std::string& tool_id,
                                                                   const std::vector<std::string>& args,
                                                                   const fs::path& folder) {
  auto runner = find_runner();
  if (!runner) return std::unexpected(std::string("the Ambrel runner isn't installed"));
  ChildCommand cmd{runner->path, {tool_id}, folder};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto answer = run_to_end(cmd);
  if (!answer) return std::unexpected(fmt::format("{}: {}", runner->path, answer.error()));
  if (answer->exit_code != 0) {
    std::string err = lossy_utf8(answer->err);
    std::string_view trimmed = trim_unicode(err);
    if (trimmed.empty()) return std::unexpected(std::string("the tool stopped unexpectedly"));
    auto lines = split_lines(trimmed);
    std::string joined;
    for (size_t i = 0; i < lines.size() && i < kErrorLines; ++i) {
      if (i) joined += '\n';
      joined += lines[i];
    }
    return std::unexpected(std::move(joined));
  }
  return split_lines(lossy_utf8(answer->out));
}

}  // namespace tolvane::ambrel

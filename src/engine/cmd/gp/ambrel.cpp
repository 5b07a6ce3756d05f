// The commands around the Ambrel runner: its status, installing, locating and
// removing it. Each successful change makes the registry list the runner's
// tools afresh on the next query.
#include <fmt/format.h>

#include "ambrel/catalogue.hpp"
#include "ambrel/install.hpp"
#include "ambrel/runner.hpp"
#include "analysis/registry.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::gp {
namespace {

using nlohmann::json;

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

CommandResult checked(const std::optional<std::string>& path) {
  auto r = ambrel::check_runner(path);
  if (!r) return std::unexpected(std::move(r.error()));
  analysis::refresh_provider(ambrel::kProvider);
  return ambrel_status();
}

}  // namespace

json ambrel_status() {
  auto runner = ambrel::find_runner();
  json status = json::object();
  status["supported"] = true;
  status["web"] = false;
  status["available"] = runner.has_value();
  status["installed"] = runner ? ambrel::is_installed_runner(runner->path) : false;
  status["path"] = runner ? json(runner->path) : json(nullptr);
  status["version"] = runner ? json(runner->version) : json(nullptr);
  status["tools"] = analysis::provider_tools(ambrel::kProvider).size();
  status["download"] = ambrel::kReleasePage;
  return status;
}

std::expected<std::string, std::string> install_ambrel_runner() { return ambrel::install_runner(nullptr); }

bool is_ambrel_tool(const analysis::ToolSpec& tool) {
  auto runner = analysis::tool_runner(tool);
  return runner && runner->provider == ambrel::kProvider;
}

CommandResult ambrel(Session&, const json&) { return ambrel_status(); }

CommandResult install_ambrel(Session&, const json&) {
  auto path = install_ambrel_runner();
  if (!path) return std::unexpected(std::move(path.error()));
  auto status = checked(*path);
  if (!status) return status;
  return json{{"path", *path}, {"status", std::move(*status)}};
}

CommandResult set_ambrel(Session&, const json& params) {
  std::optional<std::string> path;
  if (params.is_object())
    if (auto it = params.find("path"); it != params.end() && it->is_string()) {
      auto t = trim_ascii_space(it->get_ref<const std::string&>());
      if (!t.empty()) path = std::string(t);
    }
  return checked(path);
}

CommandResult uninstall_ambrel(Session&, const json&) {
  if (auto r = ambrel::uninstall_runner(); !r) return std::unexpected(std::move(r.error()));
  return checked(std::nullopt);
}

}  // namespace tolvane::engine::cmd::gp

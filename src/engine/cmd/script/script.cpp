#include "engine/cmd/script/script.hpp"

#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::script {
namespace {

using nlohmann::json;

// Where the first white-space character starts, and its length.
std::pair<size_t, size_t> first_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = data::utf8::decode(s, i);
    size_t len = d.len ? d.len : 1;
    if (data::utf8::is_white_space(d.cp)) return {i, len};
    i += len;
  }
  return {std::string_view::npos, 0};
}

}  // namespace

std::expected<std::vector<ScriptLine>, std::string> parse_script(std::string_view text) {
  std::vector<ScriptLine> out;
  size_t start = 0;
  for (uint64_t n = 1; n <= kMaxLines && start <= text.size(); ++n) {
    size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view line = data::text::trim(raw);
    if (!line.empty() && line[0] != '#') {
      auto [at, len] = first_space(line);
      std::string_view id = line.substr(0, at);
      std::string_view rest = at == std::string_view::npos ? std::string_view() : data::text::trim(line.substr(at + len));
      while (!id.empty() && id.back() == '=') id.remove_suffix(1);
      json params;
      if (!rest.empty()) {
        try {
          params = json::parse(rest);
        } catch (const json::exception& e) {  // syntax, or a number past the double range
          return std::unexpected(fmt::format("line {}: {}", n, e.what()));
        }
      }
      if (id.starts_with("script.") || id.starts_with("ui.") || id == "notebook.run")
        return std::unexpected(fmt::format("line {}: '{}' can't run in a script", n, id));
      out.push_back({std::string(id), std::move(params), n});
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

CommandResult run(Session& s, const json& params) {
  if (!params.is_object() || !params.contains("script") || !params["script"].is_string())
    return std::unexpected(std::string("script is required"));
  auto lines = parse_script(params["script"].get_ref<const std::string&>());
  if (!lines) return std::unexpected(lines.error());
  json ran = json::array();
  for (auto& entry : *lines) {
    const CommandSpec* spec = s.find_spec(entry.id);
    if (!spec || !spec->run) return std::unexpected(fmt::format("line {}: unknown command '{}'", entry.line, entry.id));
    if (entry.params.is_object() && entry.params.contains("layer"))
      if (auto id = s.resolve_layer(json{{"layer", entry.params["layer"]}})) s.active_layer = *id;
    if (spec->enabled)
      if (auto reason = spec->enabled(s))
        return std::unexpected(fmt::format("line {}: {}: {}", entry.line, entry.id, *reason));
    if (auto refused = s.guard_in_place_edit(entry.id, spec->mutates, spec->label, s.active_layer))
      return std::unexpected(fmt::format("line {}: {}", entry.line, *refused));
    auto r = spec->run(s, entry.params);
    if (!r) return std::unexpected(fmt::format("line {}: {}: {}", entry.line, entry.id, r.error()));
    ran.push_back(json{{"line", entry.line}, {"command", entry.id}, {"result", std::move(*r)}});
  }
  return json{{"ran", std::move(ran)}};
}

}  // namespace tolvane::engine::cmd::script

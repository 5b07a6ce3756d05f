#include "engine/cmd/items/touches_files.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "analysis/registry.hpp"
#include "data/text.hpp"

namespace tolvane::engine::cmd::items {
namespace {

using nlohmann::json;

bool has_save_file(const analysis::ToolSpec& t) {
  for (const auto& p : t.params)
    if (p.kind.tag == analysis::ParamKind::Tag::SaveFile) return true;
  return false;
}

bool has_any_key(const json& v, size_t depth) {
  static constexpr std::array<std::string_view, 14> kKeys = {"path", "folder", "dir",        "file",     "url",
                                                             "uri",  "source", "output",     "connection",
                                                             "database", "data", "text", "poster", "locator"};
  if (v.is_object()) {
    if (depth >= 16) return true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string key = data::text::ascii_lower(it.key());
      for (auto k : kKeys)
        if (key == k) return true;
      if (has_any_key(it.value(), depth + 1)) return true;
    }
    return false;
  }
  if (v.is_array()) {
    if (depth >= 16) return true;
    for (const auto& e : v)
      if (has_any_key(e, depth + 1)) return true;
    return false;
  }
  if (v.is_string()) return looks_like_path(v.get_ref<const std::string&>());
  return false;
}

// A plain output layer name of a built-in tool is no file.
json file_check_params(std::string_view id, const json& params) {
  if (id != "gp.run" || !params.is_object()) return params;
  auto tool_it = params.find("tool");
  if (tool_it == params.end() || !tool_it->is_string()) return params;
  const analysis::ToolSpec* tool = analysis::find_tool(tool_it->get_ref<const std::string&>());
  if (!tool || has_save_file(*tool) || analysis::tool_runner(*tool)) return params;
  auto p = params.find("params");
  if (p == params.end() || !p->is_object()) return params;
  auto out = p->find("output");
  if (out == p->end() || !out->is_string()) return params;
  std::string_view t = data::text::trim(out->get_ref<const std::string&>());
  if (t.empty() || t.find_first_of("./:\\") != std::string_view::npos || looks_like_path(t)) return params;
  json copy = params;
  copy["params"].erase("output");
  return copy;
}

}  // namespace

bool looks_like_path(std::string_view text) {
  std::string_view t = data::text::trim(text);
  if (t.find("://") != std::string_view::npos) return true;
  if (!t.empty() && (t[0] == '/' || t[0] == '\\' || t[0] == '~')) return true;
  if (t.size() >= 2 && (t.starts_with("./") || t.starts_with(".\\"))) return true;
  if (t.find("../") != std::string_view::npos || t.find("..\\") != std::string_view::npos) return true;
  if (t.size() >= 2 && t[1] == ':' && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'))) return true;
  return false;
}

bool step_touches_files(std::string_view id_in, const json& params) {
  const std::string id = data::text::ascii_lower(id_in);
  for (std::string_view family :
       {"script.", "notebook.", "model.", "project.", "task.", "share.", "offline.", "cache.", "locator."})
    if (id.starts_with(family)) return true;
  std::string_view action;
  if (auto dot = id.find('.'); dot != std::string::npos) {
    action = std::string_view(id).substr(dot + 1);
    if (auto second = action.find('.'); second != std::string_view::npos) action = action.substr(0, second);
  }
  for (std::string_view a : {"import", "export", "open", "save", "add", "package", "upload", "download"})
    if (action.starts_with(a)) return true;
  if (id == "raster.mosaic") return true;
  if (id == "gp.run" && params.is_object())
    if (auto t = params.find("tool"); t != params.end() && t->is_string())
      if (const auto* tool = analysis::find_tool(t->get_ref<const std::string&>()); tool && has_save_file(*tool))
        return true;
  return has_any_key(file_check_params(id_in, params), 0);
}

}  // namespace tolvane::engine::cmd::items

#include "analysis/check_params.hpp"

#include <fmt/format.h>

#include "analysis/builtin_table.hpp"
#include "analysis/params.hpp"
#include "analysis/text.hpp"

namespace tolvane::analysis {

namespace {

std::optional<nlohmann::json> parsed_default(const ParamSpec& p) {
  if (p.default_json.empty()) return std::nullopt;
  auto j = nlohmann::json::parse(p.default_json, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The offending value as compact JSON, cut after 80 characters.
std::string shown(const nlohmann::json& v) {
  std::string text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == 80) return text.substr(0, i) + "\u2026";
    ++chars;
  }
  return text;
}

std::string joined(const std::vector<std::string>& xs) {
  std::string out;
  for (const auto& x : xs) {
    if (!out.empty()) out += ", ";
    out += x;
  }
  return out;
}

}  // namespace

std::expected<nlohmann::json, std::string> check_params(const ToolSpec& tool,
                                                        const nlohmann::json& params) {
  nlohmann::json obj = params.is_object() ? params : nlohmann::json::object();
  const bool builtin = is_builtin(tool);
  if (builtin && tool.id == "joinField") normalize_join_field_params(obj);
  for (const auto& p : tool.params) {
    if (!obj.contains(p.name))
      if (auto d = parsed_default(p)) obj[p.name] = *d;
    const bool present = obj.contains(p.name);
    if (p.required) {
      if (!present || obj[p.name].is_null() ||
          (obj[p.name].is_string() && obj[p.name].get_ref<const std::string&>().empty()))
        return std::unexpected(fmt::format("{}: '{}' is required", tool.label, p.label));
    }
    if (!builtin || !present) continue;
    auto& v = obj[p.name];
    if (p.kind.tag == ParamKind::Tag::Choice) {
      if (v.is_null() || v.is_array() || v.is_object()) {
        if (v.is_null()) continue;
      } else {
        std::string text = v.is_string() ? std::string(trim(v.get_ref<const std::string&>())) : v.dump();
        if (text.empty()) {
          if (auto d = parsed_default(p)) v = *d;
          continue;
        }
        bool matched = false;
        for (const auto& c : p.kind.choices)
          if (ascii_iequal(c, text)) {
            v = c;
            matched = true;
            break;
          }
        if (matched) continue;
      }
      return std::unexpected(fmt::format("{}: '{}' must be one of {} (not {})", tool.label, p.label,
                                         joined(p.kind.choices), shown(v)));
    }
    if (p.kind.tag == ParamKind::Tag::Bool) {
      if (v.is_boolean()) continue;
      std::string_view text;
      if (v.is_string()) text = trim(v.get_ref<const std::string&>());
      if (v.is_null() || (v.is_string() && text.empty())) {
        auto d = parsed_default(p);
        v = d ? *d : nlohmann::json(nullptr);
        continue;
      }
      if (v.is_string() && ascii_iequal(text, "true")) {
        v = true;
        continue;
      }
      if (v.is_string() && ascii_iequal(text, "false")) {
        v = false;
        continue;
      }
      return std::unexpected(
          fmt::format("{}: '{}' must be true or false (not {})", tool.label, p.label, shown(v)));
    }
  }
  return obj;
}

}  // namespace tolvane::analysis

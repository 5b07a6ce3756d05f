#include "engine/redaction.hpp"

#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/source/credentials.hpp"

namespace tolvane::engine::redaction {

bool is_secret_parameter(std::string_view name) {
  return data::credentials::is_secret_parameter(name);
}

std::string sanitize(std::string_view text) { return data::diagnostics::sanitize(text); }

std::string redact_secrets(std::string_view text) { return data::diagnostics::redact_secrets(text); }

std::string redact_text(std::string_view text) { return data::diagnostics::sanitize(text); }

nlohmann::json redact_json_texts(const nlohmann::json& value) {
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact_json_texts(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : value.items()) {
      bool hide = is_secret_parameter(k) && !v.is_null() && !v.is_boolean();
      out[redact_text(k)] = hide ? nlohmann::json("") : redact_json_texts(v);
    }
    return out;
  }
  return value;
}

}  // namespace tolvane::engine::redaction

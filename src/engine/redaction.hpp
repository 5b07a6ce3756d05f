// The engine's one door to the data layer's secret handling: the diagnostics
// sanitiser, the secret-name test and the redaction of free texts and JSON
// texts. Everything the engine shows, logs or keeps passes through here.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::engine::redaction {

// Secret-bearing values hidden, addresses stripped of user names and queries'
// secrets, texts over 16384 bytes replaced; a clean text comes back unchanged.
std::string sanitize(std::string_view text);
// Only what could be a secret taken out: for errors shown to the person who
// gave the command, whose advice must stay readable.
std::string redact_secrets(std::string_view text);
// The name (ASCII case ignored) names a password, secret, token, key and the like.
bool is_secret_parameter(std::string_view name);
// A free text with credentials taken out (addresses, key=value secrets).
std::string redact_text(std::string_view text);
// A copy whose texts passed redact_text and whose secret-named members are emptied.
nlohmann::json redact_json_texts(const nlohmann::json& value);

}  // namespace tolvane::engine::redaction

// The one door through which item files are read: a document given as base64
// "data", inline "text" or a file "path", with the size limits every reader
// shares; a ZIP document gives the project or map file inside it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::engine::cmd::items {

inline constexpr uint64_t kMaxDocumentBytes = 536'870'912;  // 512 MiB
inline constexpr uint64_t kMaxBase64Bytes = 715'827'880;    // decodes to at most 512 MiB

std::expected<std::string, std::string> read_document(const nlohmann::json& params);
// The text of the first project (".tolv", ".tolvx") or map (".tolvmap") file
// inside a ZIP document.
std::expected<std::string, std::string> read_package_document(std::string_view bytes);
// Standard base64 with "=" padding; nothing for any other character.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tolvane::engine::cmd::items

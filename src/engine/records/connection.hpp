// Saved data-source connections as the preferences keep them, and the keys
// of a saved S3 connection as the secret store keeps them. Neither record
// ever holds a password: passwords and keys live only in the secret store.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::engine {

struct Connection {
  std::string id, name, group;
  std::string kind;  // postgres, mysql, sqlserver, service, wms, wmts, wfs, wcs, ogcapi, arcgis, csw, stac, s3
  std::string address;
  std::map<std::string, std::string> options;
  bool saved_keys = false;  // the connection's keys are in the secret store
  bool remembered = false;  // its password is in the secret store
};

namespace records {

std::expected<Connection, std::string> connection_from_json(const nlohmann::json& j);
nlohmann::json connection_json(const Connection& c);

// The keys a login asked to remember for an S3 connection: the value of the
// secret-store entry "connection/{id}". Never written to any file.
struct SavedS3Keys {
  std::optional<std::string> endpoint;
  std::string access_key_id;
  std::string secret_access_key;
};

inline constexpr size_t kMaxSavedS3KeysText = 8192;

// The stored text, or none when it would be over 8192 bytes.
std::optional<std::string> saved_s3_keys_text(const SavedS3Keys& k);
// Reads a stored text; the error is for the caller's own checks and is never
// shown, since it may quote part of the text.
std::expected<SavedS3Keys, std::string> saved_s3_keys_from_text(std::string_view text);

enum class SavedKeysOutcome : uint8_t { Usable, Unusable };
// Whether stored keys can be used for a connection whose endpoint (already
// read by the endpoint reader) is `endpoint`: the text must read, be at most
// 8192 bytes, name the same endpoint and hold well-formed keys.
SavedKeysOutcome check_saved_s3_keys(std::string_view text, const std::optional<std::string>& endpoint,
                                     SavedS3Keys* keys);

}  // namespace records
}  // namespace tolvane::engine

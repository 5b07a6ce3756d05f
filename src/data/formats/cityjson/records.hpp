// The records a CityJSON document is read into. The document is read once;
// each city object (and the appearance) is kept as its raw JSON text and read
// on its own later, so a large model never holds every object as a tree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/json/cursor.hpp"

namespace tolvane::data::cityjson {

using Triple = std::array<double, 3>;

struct Transform {
  Triple scale{};
  Triple translate{};
};

struct Doc {
  std::optional<std::string> type;
  std::optional<nlohmann::json> version;
  std::optional<Transform> transform;
  std::vector<Triple> vertices;
  // Ids in ascending byte order; each a view into the document's text.
  std::optional<std::map<std::string, std::string_view>> city_objects;
  std::optional<nlohmann::json> metadata;
  std::optional<std::string_view> appearance;
};

struct RawGeometry {
  std::string type;
  std::optional<nlohmann::json> lod;
  nlohmann::json boundaries;  // null when absent
  std::optional<nlohmann::json> semantics;
};

struct RawObject {
  std::string type;
  std::optional<nlohmann::json> attributes;
  std::vector<RawGeometry> geometry;
  std::vector<std::string> parents;
  bool address = false;
};

struct Appearance {
  uint64_t materials = 0;
  uint64_t textures = 0;
};

// Each reading gives the record or the JSON reader's error (message with line
// and column in the text that was read).
std::expected<Doc, json::JsonError> read_doc(std::string_view text);
std::expected<RawObject, json::JsonError> read_object(std::string_view raw);
std::expected<Appearance, json::JsonError> read_appearance(std::string_view raw);
// The "type" of a whole document, every other member skipped.
std::expected<std::optional<std::string>, json::JsonError> read_head(std::string_view text);

// Records of web-service answers, read by the same member rules: a
// feature's "id" kept as its raw JSON text, and an answer's error object.
struct ServiceId {
  std::optional<std::string_view> id;  // a view into the text that was read
};
struct ServiceError {
  std::optional<std::string> message;
  std::optional<int64_t> code;
};
std::expected<ServiceId, json::JsonError> read_service_id(std::string_view text);
std::expected<ServiceError, json::JsonError> read_service_error(std::string_view text);

}  // namespace tolvane::data::cityjson

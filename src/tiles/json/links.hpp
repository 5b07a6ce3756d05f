// Links of JSON "links" arrays (catalogues, STAC items).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace tolvane::tiles::json {

// The value itself when it is a link object whose "rel" is exactly `rel`.
std::optional<nlohmann::json> find_link_by_rel(std::string_view rel, const nlohmann::json& value);

}  // namespace tolvane::tiles::json

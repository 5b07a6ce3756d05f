#include "tiles/json/links.hpp"

#include <nlohmann/json.hpp>

namespace tolvane::tiles::json {

std::optional<nlohmann::json> find_link_by_rel(std::string_view rel, const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("rel");
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>() != rel) return std::nullopt;
  return value;
}

}  // namespace tolvane::tiles::json

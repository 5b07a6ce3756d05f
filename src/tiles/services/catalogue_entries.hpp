// One entry of the Source Cooperative product list, and the Overture Maps
// release a STAC catalogue link points at.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::tiles {

namespace source_coop {

struct SourceCoopProduct {
  std::string account, product, title, description;
  std::vector<std::string> tags;
};

// The trimmed name when it is 1..100 ASCII letters, digits, "-", "." or "_" not starting with ".".
std::expected<std::string, std::string> check_name(std::string_view name);
std::optional<SourceCoopProduct> read_product(const nlohmann::json& entry);

}  // namespace source_coop

namespace overture {

inline constexpr std::string_view kStacBase = "https://stac.overturemaps.org";
std::optional<std::string> release_from_link(const nlohmann::json& link);

}  // namespace overture

}  // namespace tolvane::tiles

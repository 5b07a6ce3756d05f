#include "data/json/members.hpp"

namespace tolvane::data::json {

nlohmann::json collect_member_arrays(std::span<const nlohmann::json> values, std::string_view key) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : values) {
    if (!v.is_object()) continue;
    auto it = v.find(key);
    if (it == v.end() || !it->is_array()) continue;
    for (const auto& e : *it) out.push_back(e);
  }
  return out;
}

}  // namespace tolvane::data::json

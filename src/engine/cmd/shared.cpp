#include "engine/cmd/shared.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/utf8.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd {

std::expected<map::Layer*, std::string> target_layer(Session& s, const nlohmann::json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  map::Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  return l;
}

std::string unique_name(std::string_view candidate, size_t limit, const std::function<bool(std::string_view)>& taken) {
  const std::string base(data::utf8::first_chars(candidate, limit));
  std::string name = base;
  for (uint64_t k = 2; taken(name); ++k) {
    std::string suffix = fmt::format(" {}", k);
    size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
    name = std::string(data::utf8::first_chars(base, keep)) + suffix;
  }
  return name;
}

}  // namespace tolvane::engine::cmd

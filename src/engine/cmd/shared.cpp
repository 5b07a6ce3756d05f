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

std::string utc_date(int64_t seconds) {
  // Days since 1970 rounded down, then the civil date of that day.
  int64_t z = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0) + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

}  // namespace tolvane::engine::cmd

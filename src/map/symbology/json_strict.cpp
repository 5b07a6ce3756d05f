#include "map/symbology/json_strict.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane::map::json_strict {

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  bool dup_found = false;
  auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start) {
      keys.emplace_back();
    } else if (ev == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (ev == E::key && !keys.empty()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (!keys.back().insert(k).second && !dup_found) {
        dup_found = true;
        duplicate = k;
      }
    }
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), cb, false);
  if (j.is_discarded()) {
    // Parse again with exceptions to get the reader's own message.
    try {
      auto again = nlohmann::json::parse(text.begin(), text.end());
      (void)again;
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range
      return std::unexpected(std::string(e.what()));
    }
    return std::unexpected(std::string("the text is not JSON"));
  }
  if (dup_found) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
  return j;
}

std::string describe(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", j.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", j.get<double>());
    case nlohmann::json::value_t::string:
      return fmt::format("string \"{}\"", j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& j, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(j), expected);
}

}  // namespace tolvane::map::json_strict

// Small routines more than one command family needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::map {
struct Layer;
}

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cmd {

// The layer "layer" names (or the active layer) in the active map, for writing.
std::expected<map::Layer*, std::string> target_layer(Session& s, const nlohmann::json& params);

// `candidate` cut to `limit` characters, or, while `taken` says a name is in
// use, the same with " 2", " 3" … put after a cut that keeps the whole within
// the limit.
std::string unique_name(std::string_view candidate, size_t limit, const std::function<bool(std::string_view)>& taken);

// The UTC calendar date of Unix seconds as "YYYY-MM-DD" (proleptic Gregorian,
// the year at least four digits).
std::string utc_date(int64_t seconds);

}  // namespace tolvane::engine::cmd
